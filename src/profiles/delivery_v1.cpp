/*
 * Evaluates the delivery profile. It finds delivery claims, which are accepted Selections with
 * outcome Selected whose used evaluations bind to exactly one request, and keeps the latest sound
 * claim per request. It then runs D1 to D5 and D7 on each kept claim, with D0 summarising the
 * choice and D6 delegated to the core-tier check. One DeliveryIndex, built from the receipt and
 * the profile log, serves discovery and every clause. The index and each Claim hold pointers into
 * receipt.records and into the index's own maps, so the receipt must outlive the index and the
 * index must outlive the claims. Each per-claim verdict is an Item, and combine folds the Items
 * into one clause result per clause.
 */
#include "profiles/delivery_v1.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/quoted.h"
#include "profiles/profile_log.h"
#include "record/activity_payloads.h"
#include "record/evolution_payloads.h"

namespace quillane {
namespace {

// Replaces the generic failure text on the first clause when no claim survives discovery and
// choice.
constexpr std::string_view kNoClaim =
    "no delivery claim: no accepted Selected selection whose used evaluations bind to requirements of exactly one "
    "request";

// Adds the separator before an item only once the output is non-empty; for example {"a", "b"} with
// "; " gives "a; b", and an empty list gives an empty string.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The target of the record's first Cause ref.
std::optional<RecordId> first_cause(const Record& record) {
  // Only the first Cause counts. A record with none yields nothing, so a Requirement with no Cause
  // binds to no request.
  for (const Ref& ref : record.refs)
    if (ref.type == RefType::Cause) return ref.target;
  return std::nullopt;
}

// Only the plain Passed alternative counts as passing; every other alternative of the outcome
// variant does not.
bool passed(const EvaluationOutcomeV2& outcome) {
  const auto* plain = std::get_if<PlainOutcomeV2>(&outcome);
  return plain != nullptr && *plain == PlainOutcomeV2::Passed;
}

// What the clauses read of an extended evaluation (not its criterion).
struct EvaluationV2 {
  // The candidate this evaluation judges; D3 compares it with the claim's single chosen id.
  RecordId candidate{};
  EvaluationOutcomeV2 outcome;
  bool hashes = false;  // evaluator.procedure_hash and evaluator.input_hash
  Basis basis = Basis::Recomputed;
  std::vector<ArtifactRef> evidence;
  std::vector<RecordId> requirements;  // ascending
};

// Both pointers are borrowed: record points into the receipt, and v2 points into DeliveryIndex's
// std::map, whose nodes stay in place as later entries are inserted.
struct UsedEvaluation {
  const Record* record = nullptr;
  const EvaluationV2* v2 = nullptr;  // null: the v1 shape, counted but not read
};

using ArtifactKey = std::pair<std::string, std::string>;  // (scheme, digest); names are ignored

// The log indexed once for every claim: an evaluation may be used by many
// Selections, and a request's requirements and a thread's Results are read
// for every claim made under them.
class DeliveryIndex {
 public:
  // Indexes only accepted records, in one pass. Each Requirement is filed under the target of its
  // first Cause, and one without a Cause is dropped. For each decodable Result, the (scheme,
  // digest) of every artifact is filed under the Result's thread.
  DeliveryIndex(const Receipt& receipt, const ProfileLog& log) : log_(log) {
    for (const Record& record : receipt.records) {
      if (!log.state.accepted(record.id)) continue;
      if (record.kind == Kind::Requirement) {
        if (auto request = first_cause(record)) requirements_[*request].push_back(&record);
      } else if (record.kind == Kind::Result) {
        auto data = decode_result_data(record.payload_json());
        if (data && data->artifacts)
          for (const ArtifactRef& a : *data->artifacts) result_artifacts_[record.thread].emplace(a.scheme, a.digest);
      }
    }
  }

  // The extended form of an evaluation, decoded once; null for the v1 shape.
  const EvaluationV2* v2(const Record& evaluation) {
    // try_emplace caches by record id, so each evaluation is decoded at most once. A failed decode
    // leaves an empty entry, and later calls return null without decoding again.
    auto [it, fresh] = evaluations_.try_emplace(evaluation.id);
    if (!fresh) return it->second ? &it->second->first : nullptr;
    auto data = decode_evaluation_data_v2(evaluation.payload_json());
    if (!data) return nullptr;
    // hashes is true only when both procedure_hash and input_hash are present.
    EvaluationV2 v{data->candidate,      data->outcome, data->evaluator.procedure_hash && data->evaluator.input_hash,
                   data->basis,          std::move(data->evidence), std::move(data->requirements)};
    // The requests its requirements bind to: none, one, or several.
    std::optional<RecordId> request;
    bool several = false;
    // Example: requirements A and B are caused by request R and C by request S. After A, request
    // is R; B keeps it; C differs, so several becomes true. Requirements that are not accepted, or
    // have no Cause, are skipped; if none remain, request stays empty.
    for (const RecordId& id : v.requirements)
      if (const Record* requirement = log_.accepted(id, Kind::Requirement))
        if (auto r = first_cause(*requirement)) {
          several = several || (request && *request != *r);
          request = r;
        }
    it->second.emplace(std::move(v), Binding{request, several});
    return &it->second->first;
  }

  // The requests the evaluation's requirements bind to, as far as a claim
  // needs them: `several` when more than one.
  struct Binding {
    std::optional<RecordId> request;
    bool several = false;
  };
  // Reads only what v2 cached, so it must follow a v2 call for the same record. An unseen
  // evaluation, or one in the v1 shape, gives an empty Binding that names no request.
  Binding binding(const Record& evaluation) const {
    auto it = evaluations_.find(evaluation.id);
    return it != evaluations_.end() && it->second ? it->second->second : Binding{};
  }

  // The accepted Requirements whose first Cause is the request, in log order.
  const std::vector<const Record*>& requirements_of(const RecordId& request) const {
    // A function-local empty vector lets an unknown request be answered by reference without
    // inserting into the map.
    static const std::vector<const Record*> kNone;
    auto it = requirements_.find(request);
    return it == requirements_.end() ? kNone : it->second;
  }

  // The artifacts of the accepted Results of a thread.
  bool result_artifact(const Digest& thread, const ArtifactKey& key) const {
    auto it = result_artifacts_.find(thread);
    return it != result_artifacts_.end() && it->second.contains(key);
  }

  const ProfileLog& log() const { return log_; }

 private:
  const ProfileLog& log_;
  // Keyed by evaluation id; an empty optional marks an evaluation that did not decode in the
  // extended shape.
  std::map<RecordId, std::optional<std::pair<EvaluationV2, Binding>>> evaluations_;
  std::map<RecordId, std::vector<const Record*>> requirements_;
  std::map<Digest, std::set<ArtifactKey>> result_artifacts_;
};

// An accepted Selected selection whose used evaluations bind to the
// requirements of exactly one request.
struct Claim {
  // The Selection record in the receipt: its id labels the claim and its time orders claims.
  const Record* selection = nullptr;
  RecordId request{};
  // The candidate ids of the Selected outcome; D3 and D4 need exactly one.
  std::vector<RecordId> chosen;
  // Every accepted Evaluation the Selection uses, in ref order, v1 shape included.
  std::vector<UsedEvaluation> evaluations;

  std::string label() const { return short_id(selection->id); }
  // Counts the entries with no extended form; v2_count is the remainder.
  std::size_t v1_count() const {
    return std::count_if(evaluations.begin(), evaluations.end(), [](const UsedEvaluation& e) { return !e.v2; });
  }
  std::size_t v2_count() const { return evaluations.size() - v1_count(); }
};

// Handles each accepted, decodable Selection with a Selected outcome by walking its Use refs and
// keeping only targets that are accepted Evaluations. The bindings are merged: several is set by
// one evaluation bound to several requests, or by two evaluations bound to different requests. The
// claim is dropped when several is set or when no evaluation binds at all. v1-shaped evaluations
// stay in the claim but never contribute a request.
std::vector<Claim> discover_claims(const Receipt& receipt, DeliveryIndex& index) {
  std::vector<Claim> claims;
  for (const Record& record : receipt.records) {
    if (record.kind != Kind::Selection || !index.log().state.accepted(record.id)) continue;
    auto selection = decode_selection_data(record.payload_json());
    if (!selection || !selection->outcome.selected) continue;
    Claim claim{&record, {}, std::move(*selection->outcome.selected), {}};
    std::optional<RecordId> request;
    bool several = false;
    for (const Ref& ref : record.refs) {
      if (ref.type != RefType::Use) continue;
      const Record* evaluation = index.log().accepted(ref.target, Kind::Evaluation);
      if (evaluation == nullptr) continue;
      // v2 must run before binding, because binding reads the cache that v2 fills.
      claim.evaluations.push_back({evaluation, index.v2(*evaluation)});
      const DeliveryIndex::Binding b = index.binding(*evaluation);
      several = several || b.several || (b.request && request && *b.request != *request);
      if (b.request) request = b.request;
    }
    if (several || !request) continue;
    claim.request = *request;
    claims.push_back(std::move(claim));
  }
  return claims;
}

// A Selection is sound here only when it is absent from all three report sets.
bool sound(const Report& report, const RecordId& selection) {
  return !report.standing.unsound.contains(selection) && !report.tainted.contains(selection) &&
         !report.retracted.contains(selection);
}

struct Choice {
  std::vector<Claim> evaluated;      // by Selection time
  std::vector<RecordId> superseded;  // request by request, by time within one
};

// Per request, the latest sound claim (or the latest, when none is sound);
// the others are superseded.
Choice choose_claims(std::vector<Claim> claims, const Report& report) {
  // Groups claims by request; iterating the map visits requests in ascending order, which fixes
  // the order of the superseded ids.
  std::map<RecordId, std::vector<Claim>> by_request;
  for (Claim& claim : claims) by_request[claim.request].push_back(std::move(claim));
  Choice choice;
  for (auto& [request, group] : by_request) {
    // The stable sort keeps log order among Selections with equal time.
    std::stable_sort(group.begin(), group.end(),
                     [](const Claim& a, const Claim& b) { return a.selection->time < b.selection->time; });
    // Scans from the latest claim back to the first sound one, and keeps the latest when none is
    // sound. Example: times 1, 2, 3 with only 2 sound: index 1 is chosen, and the claims at 1 and
    // 3 are superseded, so a later unsound claim is superseded too.
    std::size_t chosen = group.size() - 1;
    for (std::size_t i = group.size(); i-- > 0;) {
      if (sound(report, group[i].selection->id)) {
        chosen = i;
        break;
      }
    }
    for (std::size_t i = 0; i < group.size(); ++i)
      if (i != chosen) choice.superseded.push_back(group[i].selection->id);
    choice.evaluated.push_back(std::move(group[chosen]));
  }
  // Orders the evaluated claims by Selection time across all requests.
  std::stable_sort(choice.evaluated.begin(), choice.evaluated.end(),
                   [](const Claim& a, const Claim& b) { return a.selection->time < b.selection->time; });
  return choice;
}

// One claim's verdict on one clause.
struct Item {
  bool passed = true;
  std::string detail;
};

// Always passes, because it is only called once at least one claim was chosen. The detail lists
// each evaluated claim, then any superseded Selections.
ClauseResult d0(const Choice& choice) {
  std::vector<std::string> labels;
  for (const Claim& claim : choice.evaluated)
    labels.push_back("claim " + claim.label() + " for request " + short_id(claim.request));
  std::string detail = join(labels, "; ");
  if (!choice.superseded.empty()) {
    std::vector<std::string> superseded;
    for (const RecordId& id : choice.superseded) superseded.push_back(short_id(id));
    detail += "; superseded: " + join(superseded, ", ");
  }
  return {"D0", true, std::move(detail)};
}

// The accepted, unretracted Requirements under the claim's request that
// decode as required, in log order.
std::vector<const Record*> required_requirements(const Claim& claim, const DeliveryIndex& index,
                                                 const Report& report) {
  // Leaves out retracted Requirements and those that fail to decode or are not required, so D1
  // does not demand them and D2 does not consider them.
  std::vector<const Record*> out;
  for (const Record* record : index.requirements_of(claim.request)) {
    if (report.retracted.contains(record->id)) continue;
    auto data = decode_requirement_data(record->payload_json());
    if (data && data->required) out.push_back(record);
  }
  return out;
}

// Builds the set of requirement ids named by v2 evaluations that are unretracted and passed, then
// reports by key each required requirement outside that set. v1-shaped evaluations cover nothing.
// Example: with A and B required, one passed evaluation naming A and one failed evaluation naming
// B, only B is reported.
Item d1(const Claim& claim, const std::vector<const Record*>& required, const Report& report) {
  std::set<RecordId> covered;
  for (const UsedEvaluation& e : claim.evaluations)
    if (e.v2 && !report.retracted.contains(e.record->id) && passed(e.v2->outcome))
      covered.insert(e.v2->requirements.begin(), e.v2->requirements.end());
  std::vector<std::string> uncovered;
  for (const Record* requirement : required) {
    if (covered.contains(requirement->id)) continue;
    auto data = decode_requirement_data(requirement->payload_json());
    uncovered.push_back(data ? data->key : std::string());
  }
  if (uncovered.empty())
    return {true, claim.label() + ": " + std::to_string(required.size()) + " required requirement(s) covered"};
  return {false, claim.label() + ": uncovered " + join(uncovered, ", ")};
}

// Considers only v2 evaluations that did not pass, and names those that refer to at least one
// required requirement. A failing evaluation that speaks only of non-required requirements leaves
// the clause passing.
Item d2(const Claim& claim, const std::vector<const Record*>& required) {
  std::set<RecordId> required_ids;
  for (const Record* requirement : required) required_ids.insert(requirement->id);
  std::vector<std::string> entries;
  for (const UsedEvaluation& e : claim.evaluations) {
    if (!e.v2 || passed(e.v2->outcome)) continue;
    const bool speaks = std::any_of(e.v2->requirements.begin(), e.v2->requirements.end(),
                                    [&](const RecordId& id) { return required_ids.contains(id); });
    if (speaks) entries.push_back(short_id(e.record->id) + " " + label(e.v2->outcome));
  }
  if (entries.empty()) return {true, claim.label() + ": every used evaluation of a required requirement passed"};
  return {false, claim.label() + ": non-passing " + join(entries, ", ")};
}

// The chosen candidate's record when the claim chooses exactly one that is
// a Candidate in the log.
const Record* single_candidate(const Claim& claim, const ProfileLog& log) {
  // Needs exactly one chosen id. The log lookup is by that id alone, and the record found must
  // have kind Candidate.
  if (claim.chosen.size() != 1) return nullptr;
  const Record* candidate = log.find(claim.chosen.front());
  return candidate != nullptr && candidate->kind == Kind::Candidate ? candidate : nullptr;
}

// The artifacts on the record for a claim: the candidate's own and those of
// every accepted Result in the candidate's thread.
class OnRecord {
 public:
  // With no candidate nothing is on the record, and contains is false for every key. The
  // candidate's own artifacts are read only when its payload decodes and lists artifacts.
  OnRecord(const Record* candidate, const DeliveryIndex& index) : candidate_(candidate), index_(index) {
    if (!candidate) return;
    auto data = decode_candidate_data(candidate->payload_json());
    if (data && data->artifacts)
      for (const ArtifactRef& a : *data->artifacts) own_.emplace(a.scheme, a.digest);
  }
  bool contains(const ArtifactKey& key) const {
    // Matches on (scheme, digest), so evidence whose name differs from the artifact's still
    // matches.
    return candidate_ && (own_.contains(key) || index_.result_artifact(candidate_->thread, key));
  }

 private:
  const Record* candidate_;
  const DeliveryIndex& index_;
  std::set<ArtifactKey> own_;
};

// Collects every issue rather than stopping at the first. When the claim does not choose exactly
// one candidate, candidate stays null. Each v2 evaluation is then also reported as judging another
// candidate, and each of its evidence references as not on the record. v1-shaped evaluations add a
// single counted issue, since they carry no evidence set.
Item d3(const Claim& claim, const DeliveryIndex& index) {
  std::vector<std::string> issues;
  const Record* candidate = nullptr;
  if (claim.chosen.size() != 1)
    issues.push_back("chooses " + std::to_string(claim.chosen.size()) + " candidates");
  else
    candidate = single_candidate(claim, index.log());
  const OnRecord on_record(candidate, index);
  if (const std::size_t v1 = claim.v1_count())
    issues.push_back(std::to_string(v1) + " evaluation(s) without an evidence set (v1 shape)");
  for (const UsedEvaluation& e : claim.evaluations) {
    if (!e.v2) continue;
    const std::string id = short_id(e.record->id);
    if (claim.chosen.size() != 1 || e.v2->candidate != claim.chosen.front())
      issues.push_back(id + " judges another candidate");
    if (e.v2->evidence.empty()) issues.push_back(id + " has no evidence");
    for (const ArtifactRef& a : e.v2->evidence)
      if (!on_record.contains({a.scheme, a.digest}))
        issues.push_back(id + " cites " + a.scheme + ":" + a.digest + " which is not on the record");
  }
  if (issues.empty())
    return {true, claim.label() + ": " + std::to_string(claim.v2_count()) +
                      " evaluation(s) bound to the chosen candidate, evidence on the record"};
  return {false, claim.label() + ": " + join(issues, "; ")};
}

// Compares the author id of every used evaluation, v1 shape included, with the author of the
// single candidate. It fails outright when there is no single Candidate record.
Item d4(const Claim& claim, const ProfileLog& log) {
  const Record* candidate = single_candidate(claim, log);
  if (candidate == nullptr) return {false, claim.label() + ": no single claimed candidate"};
  const std::string& producer = candidate->author.id;
  std::vector<std::string> own;
  for (const UsedEvaluation& e : claim.evaluations)
    if (e.record->author.id == producer) own.push_back(short_id(e.record->id));
  if (own.empty()) return {true, claim.label() + ": producer " + quoted_form(producer) + ", every evaluator distinct"};
  return {false, claim.label() + ": producer " + quoted_form(producer) + " authored evaluation(s) " + join(own, ", ")};
}

// All v1 evaluations together make one issue, and each v2 evaluation missing either hash adds
// another. The weakest basis reads declared if any v2 evaluation declares its basis, recomputed
// otherwise, and none when there is no v2 evaluation.
Item d5(const Claim& claim) {
  std::vector<std::string> issues;
  if (const std::size_t v1 = claim.v1_count())
    issues.push_back(std::to_string(v1) + " evaluation(s) carry no decider binding (v1 shape)");
  bool any_declared = false;
  for (const UsedEvaluation& e : claim.evaluations) {
    if (!e.v2) continue;
    if (!e.v2->hashes)
      issues.push_back(short_id(e.record->id) + " lacks procedure_hash or input_hash");
    any_declared = any_declared || e.v2->basis == Basis::Declared;
  }
  const bool none = claim.v2_count() == 0;
  const std::string weakest = none ? "none" : any_declared ? "declared" : "recomputed";
  // With no v2 evaluation and no other issue, the clause still fails, with this text.
  if (none && issues.empty()) issues.push_back("no evaluation used");
  if (issues.empty()) return {true, claim.label() + ": weakest basis " + weakest};
  return {false, claim.label() + ": " + join(issues, "; ") + "; weakest basis " + weakest};
}

// Fails with the name of each report set that holds the Selection. Because choose_claims prefers
// sound Selections, this fails only for a request where no claim was sound.
Item d7(const Claim& claim, const Report& report) {
  const RecordId& id = claim.selection->id;
  std::vector<std::string> words;
  if (report.standing.unsound.contains(id)) words.emplace_back("unsound");
  if (report.tainted.contains(id)) words.emplace_back("tainted");
  if (report.retracted.contains(id)) words.emplace_back("retracted");
  if (words.empty()) return {true, claim.label() + ": sound, untainted"};
  return {false, claim.label() + ": " + join(words, ", ")};
}

// A per-claim clause: passes when it passes for every claim.
ClauseResult combine(std::string id, const std::vector<Item>& items) {
  // Passes only when every item passed (an empty list passes), and joins all details, passing or
  // not, with "; ".
  bool all = true;
  std::vector<std::string> details;
  for (const Item& item : items) {
    all = all && item.passed;
    details.push_back(item.detail);
  }
  return {std::move(id), all, join(details, "; ")};
}

}  // namespace

ProfileTable delivery_v1_table() {
  return ProfileTable{
      std::string(kDeliveryV1Id),
      1,
      {
          {"D0",
           "At least one delivery claim exists: an accepted Selection with outcome Selected whose Used evaluations "
           "bind to requirements of exactly one Request. For each request the latest sound claim is evaluated; "
           "earlier ones are reported superseded."},
          {"D1",
           "Every accepted, unretracted Requirement with required true under the claim's request, as of the receipt "
           "head, has at least one evaluation among the claim's Used evaluations that references it with outcome "
           "passed."},
          {"D2",
           "No evaluation among the claim's Used evaluations that references a required requirement has an outcome "
           "other than passed."},
          {"D3",
           "The claim chooses exactly one candidate; every evaluation it uses judges that candidate, carries a "
           "non-empty evidence set, and every evidence reference appears in the candidate's artifacts or in the "
           "artifacts of an accepted Result in the same thread."},
          {"D4", "The author of every evaluation the claim uses is a different actor from the author of the claimed "
                 "candidate."},
          {"D5",
           "Every evaluation the claim uses carries evaluator.id, evaluator.procedure_hash, evaluator.input_hash, "
           "and a declared basis; the weakest basis in the claim is reported."},
          {"D6",
           "The receipt conforms to quillane-core-v1 (or a stronger tier), and if it declares that profile the "
           "declaration names the evaluated table."},
          {"D7", "The claim's Selection is sound, untainted, and unretracted at the receipt head."},
      },
  };
}

ProfileResult evaluate_delivery_v1(const Receipt& receipt, const Report& report) {
  const ProfileTable table = delivery_v1_table();
  auto log = profile_log(receipt, report);
  // If the profile log cannot be built, every clause fails with its message.
  if (!log) return finish_profile(table, all_clauses_failed(table, log.error().message));

  DeliveryIndex index(receipt, *log);
  const Choice choice = choose_claims(discover_claims(receipt, index), report);
  // Every clause fails when no claim survives, and the first clause's detail is replaced by
  // kNoClaim.
  if (choice.evaluated.empty()) {
    std::vector<ClauseResult> clauses = all_clauses_failed(table, "no claim to evaluate");
    clauses.front().detail = std::string(kNoClaim);
    return finish_profile(table, std::move(clauses));
  }

  std::vector<Item> i1, i2, i3, i4, i5, i7;
  for (const Claim& claim : choice.evaluated) {
    // Computed once per claim and shared by D1 and D2.
    const std::vector<const Record*> required = required_requirements(claim, index, report);
    i1.push_back(d1(claim, required, report));
    i2.push_back(d2(claim, required));
    i3.push_back(d3(claim, index));
    i4.push_back(d4(claim, *log));
    i5.push_back(d5(claim));
    i7.push_back(d7(claim, report));
  }
  // The results follow the table's order, D0 to D7, with D6 taken from the core-tier check on the
  // whole receipt.
  return finish_profile(table, {d0(choice), combine("D1", i1), combine("D2", i2), combine("D3", i3),
                                combine("D4", i4), combine("D5", i5), core_tier_clause("D6", receipt, report),
                                combine("D7", i7)});
}

}  // namespace quillane
