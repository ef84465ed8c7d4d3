/*
 * Decodes payload bytes by schema id and turns any decoded payload into a Json value tree.
 * schema_for_id maps the id to its row, and the row index picks a decoder from kDecoders.
 * kDecoders is built at compile time from each row's payload type, so rows sharing a structure,
 * such as the three Result schemas, share one decoder. payload_json dispatches on the Payload
 * variant's alternative through PayloadJson.
 */
#include "record/payload.h"

#include <array>
#include <type_traits>
#include <utility>

namespace quillane {
namespace {

// A function that decodes bytes into structure T or fails; the decoder_of overloads are chosen by
// tag type, so a row's payload type resolves to its function at compile time.
template <typename T>
using Decode = Result<T> (*)(std::string_view);

// The decoder of each payload structure.
constexpr Decode<RequestData> decoder_of(std::type_identity<RequestData>) { return decode_request_data; }
constexpr Decode<ActionData> decoder_of(std::type_identity<ActionData>) { return decode_action_data; }
constexpr Decode<ResponseData> decoder_of(std::type_identity<ResponseData>) { return decode_response_data; }
constexpr Decode<ResultData> decoder_of(std::type_identity<ResultData>) { return decode_result_data; }
constexpr Decode<SummaryData> decoder_of(std::type_identity<SummaryData>) { return decode_summary_data; }
constexpr Decode<CapabilityData> decoder_of(std::type_identity<CapabilityData>) { return decode_capability_data; }
constexpr Decode<ApprovalData> decoder_of(std::type_identity<ApprovalData>) { return decode_approval_data; }
constexpr Decode<RefusalData> decoder_of(std::type_identity<RefusalData>) { return decode_refusal_data; }
constexpr Decode<UsageData> decoder_of(std::type_identity<UsageData>) { return decode_usage_data; }
constexpr Decode<VerdictData> decoder_of(std::type_identity<VerdictData>) { return decode_verdict_data; }
constexpr Decode<PlanData> decoder_of(std::type_identity<PlanData>) { return decode_plan_data; }
constexpr Decode<RetractionData> decoder_of(std::type_identity<RetractionData>) { return decode_retraction_data; }
constexpr Decode<CandidateData> decoder_of(std::type_identity<CandidateData>) { return decode_candidate_data; }
constexpr Decode<EvaluationData> decoder_of(std::type_identity<EvaluationData>) { return decode_evaluation_data; }
constexpr Decode<SelectionData> decoder_of(std::type_identity<SelectionData>) { return decode_selection_data; }
constexpr Decode<RequirementData> decoder_of(std::type_identity<RequirementData>) { return decode_requirement_data; }
constexpr Decode<EvaluationDataV2> decoder_of(std::type_identity<EvaluationDataV2>) {
  return decode_evaluation_data_v2;
}

// Visitor for std::visit, with one overload per Payload alternative; a structure added to the
// table without an overload here makes payload_json fail to compile.
struct PayloadJson {
  Json operator()(const RequestData& p) const { return request_data_json(p); }
  Json operator()(const ActionData& p) const { return action_data_json(p); }
  Json operator()(const ResponseData& p) const { return response_data_json(p); }
  Json operator()(const ResultData& p) const { return result_data_json(p); }
  Json operator()(const SummaryData& p) const { return summary_data_json(p); }
  Json operator()(const CapabilityData& p) const { return capability_data_json(p); }
  Json operator()(const ApprovalData& p) const { return approval_data_json(p); }
  Json operator()(const RefusalData& p) const { return refusal_data_json(p); }
  Json operator()(const UsageData& p) const { return usage_data_json(p); }
  Json operator()(const VerdictData& p) const { return verdict_data_json(p); }
  Json operator()(const PlanData& p) const { return plan_data_json(p); }
  Json operator()(const RetractionData& p) const { return retraction_data_json(p); }
  Json operator()(const CandidateData& p) const { return candidate_data_json(p); }
  Json operator()(const EvaluationData& p) const { return evaluation_data_json(p); }
  Json operator()(const SelectionData& p) const { return selection_data_json(p); }
  Json operator()(const RequirementData& p) const { return requirement_data_json(p); }
  Json operator()(const EvaluationDataV2& p) const { return evaluation_data_v2_json(p); }
};

using Decoder = Result<Payload> (*)(std::string_view);
using Rows = std::remove_const_t<decltype(kSchemaRows)>;

// Adapts a typed decoder to the common Decoder signature: a failure passes its error through, and
// a success is moved into T's Payload alternative.
template <typename T>
Result<Payload> decode_as(std::string_view bytes) {
  auto decoded = decoder_of(std::type_identity<T>{})(bytes);
  if (!decoded) return std::move(decoded).error();
  return Payload(std::move(decoded).value());
}

// The decoder of each row's payload structure, in table order.
template <std::size_t... I>
constexpr std::array<Decoder, kSchemaCount> decoders(std::index_sequence<I...>) {
  return {&decode_as<typename std::tuple_element_t<I, Rows>::Payload>...};
}

// A row whose structure has no decoder_of overload stops compilation here.
constexpr auto kDecoders = decoders(std::make_index_sequence<kSchemaCount>{});

}  // namespace

std::optional<Result<Payload>> decode_payload(const Digest& schema, std::string_view bytes) {
  const auto found = schema_for_id(schema);
  // An unknown id gives nullopt rather than an error, so callers can tell "not a table schema"
  // apart from "bytes do not decode".
  if (!found) return std::nullopt;
  return kDecoders[static_cast<std::size_t>(*found)](bytes);
}

// The variant keeps the structure, not the schema, so a ResultData from
// quillane.result.external_receipt.v1 gives the same Json as one from quillane.result.v1.
Json payload_json(const Payload& payload) { return std::visit(PayloadJson{}, payload); }

}  // namespace quillane
