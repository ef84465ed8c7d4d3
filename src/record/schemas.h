// The twenty schemas a record's payload may have. Each is one row of
// kSchemaRows: its name (a schema id is the SHA-256 of the name's UTF-8
// bytes), the only kind that may carry it, its base evidence class, the first
// receipt epoch that admits it, and its payload structure. Everything that
// needs a fact about a schema reads it here: adding one is an enumerator, a
// row and, for a new payload shape, a structure that declares its fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "base/digest.h"
#include "base/enum_names.h"
#include "record/activity_payloads.h"
#include "record/enums.h"
#include "record/evolution_payloads.h"

namespace quillane {

// In table order, which is also the order schema_name_for_id tries them in.
enum class Schema : std::uint8_t {
  Request, Action, Response, Result, ExternalReceiptResult, EffectConfirmationResult, Capability, Approval,
  Summary, Refusal, Usage, Verdict, Plan, Retraction, Candidate, Evaluation, Selection, Requirement,
  EvaluationV2, AttestedEvaluation,
};

// Receipt format epochs, oldest first; an epoch admits the schemas of its own
// rows and of every older epoch's.
enum class Epoch : std::uint8_t { V0_3, V0_4 };

template <>
struct EnumNames<Epoch> {
  static constexpr std::array<std::string_view, 2> names = {"0.3", "0.4"};
};

struct SchemaInfo {
  Schema schema;
  std::string_view name;
  Kind kind;
  Evidence base_evidence;
  Epoch admitted_from;
};

// A row: the facts, and the payload structure as a type.
template <typename P>
struct SchemaRow : SchemaInfo {
  using Payload = P;
};

inline constexpr std::tuple kSchemaRows{
    SchemaRow<RequestData>{{Schema::Request, "quillane.request.v1", Kind::Request, Evidence::Reported, Epoch::V0_3}},
    SchemaRow<ActionData>{{Schema::Action, "quillane.action.v1", Kind::Action, Evidence::Reported, Epoch::V0_3}},
    SchemaRow<ResponseData>{{Schema::Response, "quillane.response.v1", Kind::Response, Evidence::Reported,
                             Epoch::V0_3}},
    SchemaRow<ResultData>{{Schema::Result, "quillane.result.v1", Kind::Result, Evidence::Reported, Epoch::V0_3}},
    SchemaRow<ResultData>{{Schema::ExternalReceiptResult, "quillane.result.external_receipt.v1", Kind::Result,
                           Evidence::Verified, Epoch::V0_3}},
    SchemaRow<ResultData>{{Schema::EffectConfirmationResult, "quillane.result.effect_confirmation.v1", Kind::Result,
                           Evidence::Reported, Epoch::V0_3}},
    SchemaRow<CapabilityData>{{Schema::Capability, "quillane.capability.v1", Kind::Capability, Evidence::Reported,
                               Epoch::V0_3}},
    SchemaRow<ApprovalData>{{Schema::Approval, "quillane.approval.v1", Kind::Approval, Evidence::Reported,
                             Epoch::V0_3}},
    SchemaRow<SummaryData>{{Schema::Summary, "quillane.summary.v1", Kind::Summary, Evidence::Inferred, Epoch::V0_3}},
    SchemaRow<RefusalData>{{Schema::Refusal, "quillane.refusal.v1", Kind::Refusal, Evidence::Reported, Epoch::V0_3}},
    SchemaRow<UsageData>{{Schema::Usage, "quillane.usage.v1", Kind::Usage, Evidence::Reported, Epoch::V0_3}},
    SchemaRow<VerdictData>{{Schema::Verdict, "quillane.verdict.v1", Kind::Verdict, Evidence::Deterministic,
                            Epoch::V0_3}},
    SchemaRow<PlanData>{{Schema::Plan, "quillane.plan.v1", Kind::Plan, Evidence::Inferred, Epoch::V0_3}},
    SchemaRow<RetractionData>{{Schema::Retraction, "quillane.retraction.v1", Kind::Retraction, Evidence::Reported,
                               Epoch::V0_3}},
    SchemaRow<CandidateData>{{Schema::Candidate, "quillane.candidate.v1", Kind::Candidate, Evidence::Reported,
                              Epoch::V0_3}},
    SchemaRow<EvaluationData>{{Schema::Evaluation, "quillane.evaluation.v1", Kind::Evaluation, Evidence::Reported,
                               Epoch::V0_3}},
    SchemaRow<SelectionData>{{Schema::Selection, "quillane.selection.v1", Kind::Selection, Evidence::Inferred,
                              Epoch::V0_3}},
    SchemaRow<RequirementData>{{Schema::Requirement, "quillane.requirement.v1", Kind::Requirement, Evidence::Reported,
                                Epoch::V0_4}},
    SchemaRow<EvaluationDataV2>{{Schema::EvaluationV2, "quillane.evaluation.v2", Kind::Evaluation, Evidence::Reported,
                                 Epoch::V0_4}},
    SchemaRow<EvaluationDataV2>{{Schema::AttestedEvaluation, "quillane.evaluation.attested.v1", Kind::Evaluation,
                                 Evidence::Verified, Epoch::V0_4}},
};

inline constexpr std::size_t kSchemaCount = std::tuple_size_v<decltype(kSchemaRows)>;

// The facts of every row, without the payload type, for lookups at run time.
inline constexpr std::array<SchemaInfo, kSchemaCount> kSchemas =
    std::apply([](const auto&... row) { return std::array<SchemaInfo, kSchemaCount>{row...}; }, kSchemaRows);

namespace schema_table_detail {

constexpr bool rows_follow_enumeration() {
  for (std::size_t i = 0; i < kSchemas.size(); ++i)
    if (static_cast<std::size_t>(kSchemas[i].schema) != i) return false;
  return true;
}

constexpr bool names_are_distinct() {
  for (std::size_t i = 0; i < kSchemas.size(); ++i)
    for (std::size_t j = i + 1; j < kSchemas.size(); ++j)
      if (kSchemas[i].name == kSchemas[j].name) return false;
  return true;
}

// Every distinct payload structure of the table, in order of first use.
template <typename Acc, typename... Rest>
struct Distinct {
  using type = Acc;
};
template <typename... Ts, typename U, typename... Rest>
struct Distinct<std::variant<Ts...>, U, Rest...>
    : Distinct<std::conditional_t<(std::is_same_v<U, Ts> || ...), std::variant<Ts...>, std::variant<Ts..., U>>,
               Rest...> {};
template <typename Rows>
struct PayloadOf;
template <typename... Rows>
struct PayloadOf<std::tuple<Rows...>> : Distinct<std::variant<>, typename Rows::Payload...> {};

}  // namespace schema_table_detail

// Row i describes enumerator i.
static_assert(schema_table_detail::rows_follow_enumeration());
static_assert(schema_table_detail::names_are_distinct());

// A decoded payload of any schema.
using Payload = schema_table_detail::PayloadOf<std::remove_const_t<decltype(kSchemaRows)>>::type;

// The payload structure of a schema, as a type.
template <Schema S>
using PayloadOf = typename std::tuple_element_t<static_cast<std::size_t>(S),
                                                std::remove_const_t<decltype(kSchemaRows)>>::Payload;

constexpr const SchemaInfo& schema_info(Schema schema) { return kSchemas[static_cast<std::size_t>(schema)]; }

// SHA-256 of a name's UTF-8 bytes.
inline Digest schema_id(std::string_view name) { return sha256_utf8(name); }
// The id of a table schema, computed once.
const Digest& schema_id(Schema schema);

// The table schema whose id equals `id`, or nothing.
std::optional<Schema> schema_for_id(const Digest& id);
// The table name whose id equals `id`, or nothing.
std::optional<std::string_view> schema_name_for_id(const Digest& id);

}  // namespace quillane
