// The few facts of accepted records that later checks read, decoded once,
// when the record is applied. A payload may be large and many records may
// read it (every task of a Plan its Result's Action, every Action its
// Request, every Selection the Evaluations it uses), so the checks take
// these facts from the state; for a record the state keeps none of (a
// state built by hand) they decode its payload as ever.
#pragma once

#include <map>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/digest.h"
#include "record/activity_payloads.h"
#include "record/evolution_payloads.h"
#include "record/record.h"

namespace quillane {

struct RequestFacts {
  Digest scope{};
  bool operator==(const RequestFacts&) const = default;
};

struct ActionFacts {
  RecordId request_id{};
  ExecMode exec_mode = ExecMode::Internal;
  bool operator==(const ActionFacts&) const = default;
};

struct ResultFacts {
  RecordId action_id{};
  bool operator==(const ResultFacts&) const = default;
};

// What a replacing Summary must keep.
struct SummaryFacts {
  SummaryType summary_type = SummaryType::Procedure;
  Digest subject{};
  Digest scope{};
  bool operator==(const SummaryFacts&) const = default;
};

struct PlanFacts {
  RecordId request_id{};
  bool operator==(const PlanFacts&) const = default;
};

struct CandidateFacts {
  BindingMode binding = BindingMode::Reported;
  bool operator==(const CandidateFacts&) const = default;
};

// The candidate an Evaluation of any of the three schemas judges.
struct EvaluationFacts {
  RecordId candidate{};
  bool operator==(const EvaluationFacts&) const = default;
};

struct SelectionFacts {
  Digest objective_digest{};  // SHA-256 of the objective: a reaffirmation must repeat it
  std::optional<std::vector<RecordId>> selected;
  bool operator==(const SelectionFacts&) const = default;
};

// Approvals and Capabilities are kept whole: every field of them is read.
using KeptFacts = std::variant<RequestFacts, ActionFacts, ResultFacts, SummaryFacts, ApprovalData, CapabilityData,
                               PlanFacts, CandidateFacts, EvaluationFacts, SelectionFacts>;

class RecordFacts {
 public:
  // The facts of type T kept for the record, or null.
  template <typename T>
  const T* find(const RecordId& id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : std::get_if<T>(&it->second);
  }
  void keep(const RecordId& id, KeptFacts facts) { by_id_.insert_or_assign(id, std::move(facts)); }
  bool operator==(const RecordFacts&) const = default;

 private:
  std::map<RecordId, KeptFacts> by_id_;
};

// The facts of a decoded payload.
RequestFacts facts_of(const RequestData& data);
ActionFacts facts_of(const ActionData& data);
ResultFacts facts_of(const ResultData& data);
SummaryFacts facts_of(const SummaryData& data);
PlanFacts facts_of(const PlanData& data);
CandidateFacts facts_of(const CandidateData& data);
SelectionFacts facts_of(const SelectionData& data);

// The facts of a payload of the given schema; nothing when it does not
// decode as T's structure (for an Evaluation: as its schema's structure).
template <typename T>
std::optional<T> decode_facts(const Digest& schema, std::string_view payload);
template <> std::optional<RequestFacts> decode_facts(const Digest&, std::string_view);
template <> std::optional<ActionFacts> decode_facts(const Digest&, std::string_view);
template <> std::optional<ResultFacts> decode_facts(const Digest&, std::string_view);
template <> std::optional<SummaryFacts> decode_facts(const Digest&, std::string_view);
template <> std::optional<ApprovalData> decode_facts(const Digest&, std::string_view);
template <> std::optional<CapabilityData> decode_facts(const Digest&, std::string_view);
template <> std::optional<PlanFacts> decode_facts(const Digest&, std::string_view);
template <> std::optional<CandidateFacts> decode_facts(const Digest&, std::string_view);
template <> std::optional<EvaluationFacts> decode_facts(const Digest&, std::string_view);
template <> std::optional<SelectionFacts> decode_facts(const Digest&, std::string_view);

template <typename T>
std::optional<T> decode_facts(const Record& record) {
  return decode_facts<T>(record.schema, record.payload_json());
}

// Facts of a record: those kept, or else decoded from its payload.
template <typename T>
class Facts {
 public:
  Facts(const RecordFacts& kept, const Record& record) : Facts(&kept, record.id, record.schema, record.payload_json()) {}
  // `kept` may be null: the facts are then decoded.
  Facts(const RecordFacts* kept, const RecordId& id, const Digest& schema, std::string_view payload)
      : kept_(kept ? kept->find<T>(id) : nullptr) {
    if (!kept_) decoded_ = decode_facts<T>(schema, payload);
  }
  Facts(const Facts&) = delete;
  Facts& operator=(const Facts&) = delete;

  // Null when the payload does not decode.
  const T* get() const { return kept_ ? kept_ : decoded_ ? &*decoded_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  const T* operator->() const { return get(); }

 private:
  const T* kept_;
  std::optional<T> decoded_;
};

}  // namespace quillane
