/*
 * Extracts the small fact structures kept for accepted records, either from an already decoded
 * payload through facts_of or from payload bytes through the decode_facts specialisations. Every
 * specialisation except the Evaluation one ignores the schema id. Each one turns a decode error
 * into nullopt, so callers see only facts or nothing.
 */
#include "state/record_facts.h"

namespace quillane {
namespace {

// The return type follows facts_of for Data, so this one helper serves every facts structure; the
// error of a failed decode is dropped.
template <typename Data>
auto facts_of_decoded(Result<Data> decoded) -> std::optional<decltype(facts_of(*decoded))> {
  if (!decoded) return std::nullopt;
  return facts_of(*decoded);
}

// Used for Approvals and Capabilities, whose whole decoded structure is the fact kept.
template <typename Data>
std::optional<Data> whole(Result<Data> decoded) {
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

}  // namespace

RequestFacts facts_of(const RequestData& data) { return {data.scope}; }
ActionFacts facts_of(const ActionData& data) { return {data.request_id, data.exec_mode}; }
ResultFacts facts_of(const ResultData& data) { return {data.action_id}; }
SummaryFacts facts_of(const SummaryData& data) { return {data.summary_type, data.subject, data.scope}; }
PlanFacts facts_of(const PlanData& data) { return {data.request_id}; }
CandidateFacts facts_of(const CandidateData& data) { return {data.source.binding}; }
// The objective is kept only as its SHA-256, so a later reaffirmation is compared by digest
// without holding the full text.
SelectionFacts facts_of(const SelectionData& data) { return {sha256(data.objective), data.outcome.selected}; }

template <>
std::optional<RequestFacts> decode_facts(const Digest&, std::string_view payload) {
  return facts_of_decoded(decode_request_data(payload));
}
template <>
std::optional<ActionFacts> decode_facts(const Digest&, std::string_view payload) {
  return facts_of_decoded(decode_action_data(payload));
}
template <>
std::optional<ResultFacts> decode_facts(const Digest&, std::string_view payload) {
  return facts_of_decoded(decode_result_data(payload));
}
template <>
std::optional<SummaryFacts> decode_facts(const Digest&, std::string_view payload) {
  return facts_of_decoded(decode_summary_data(payload));
}
template <>
std::optional<ApprovalData> decode_facts(const Digest&, std::string_view payload) {
  return whole(decode_approval_data(payload));
}
template <>
std::optional<CapabilityData> decode_facts(const Digest&, std::string_view payload) {
  return whole(decode_capability_data(payload));
}
template <>
std::optional<PlanFacts> decode_facts(const Digest&, std::string_view payload) {
  return facts_of_decoded(decode_plan_data(payload));
}
template <>
std::optional<CandidateFacts> decode_facts(const Digest&, std::string_view payload) {
  return facts_of_decoded(decode_candidate_data(payload));
}
// The only specialisation that passes the schema id on: evaluation_summary receives it together
// with the bytes, and only the judged candidate is kept.
template <>
std::optional<EvaluationFacts> decode_facts(const Digest& schema, std::string_view payload) {
  auto summary = evaluation_summary(schema, payload);
  if (!summary) return std::nullopt;
  return EvaluationFacts{summary->candidate};
}
template <>
std::optional<SelectionFacts> decode_facts(const Digest&, std::string_view payload) {
  return facts_of_decoded(decode_selection_data(payload));
}

}  // namespace quillane
