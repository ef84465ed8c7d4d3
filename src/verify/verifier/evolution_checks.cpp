// Checks of the evolution kinds: requests, requirements, candidates,
// evaluations and selections.
#include <algorithm>
#include <set>

#include "record/schemas.h"
#include "record/artifact_ref.h"
#include "state/approval_digests.h"
#include "verify/verifier/kind_checks.h"

namespace quillane {
namespace {

// Collects the targets of one reference type in reference order, which the common checks make
// ascending.
std::vector<RecordId> targets_of(const Record& record, RefType type) {
  std::vector<RecordId> out;
  for (const Ref& ref : record.refs)
    if (ref.type == type) out.push_back(ref.target);
  return out;
}

// Returns the lowest target of that type, given ascending references. The selection checks use it
// for the Replace target, and check_replacement allows at most one of those.
std::optional<RecordId> first_target(const Record& record, RefType type) {
  for (const Ref& ref : record.refs)
    if (ref.type == type) return ref.target;
  return std::nullopt;
}

// Uppercase hex is rejected, so each hash has only one accepted spelling.
bool lower_hex_of_length(const std::string& text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An accepted Candidate in the record's space named by a payload id.
bool names_accepted_candidate(const CheckInput& in, const RecordId& id) {
  return prior_of_kind(in, id, Kind::Candidate) != nullptr && in.state.accepted(id);
}

Judgement check_source_binding(const SourceBinding& source) {
  // Sha1 trees and commits are 40 hex digits, and those of any other algorithm are 64. The commit
  // is optional but is checked when present.
  const std::size_t length = source.git.algo == SourceAlgo::Sha1 ? 40 : 64;
  if (!lower_hex_of_length(source.git.tree, length)) return ReasonCode::SourceBindingInvalid;
  if (source.git.commit && !lower_hex_of_length(*source.git.commit, length)) return ReasonCode::SourceBindingInvalid;
  // The binding mode must agree with the manifest hash: a present hash means Manifest, an absent
  // one means Reported, and any mismatch is rejected.
  const BindingMode expected = source.manifest_hash ? BindingMode::Manifest : BindingMode::Reported;
  if (source.binding != expected) return ReasonCode::SourceBindingInvalid;
  return Judgement::accept();
}

Judgement check_continuation(const CheckInput& in, const CandidateData& c, const std::vector<const Record*>& causes) {
  // A continuation needs a parent and exactly one Cause, which must be an accepted Selection that
  // chose that parent. With reject_compromised_continuation set, the Selection must also still be
  // live.
  if (causes.size() != 1 || !c.parent) return ReasonCode::LineageInvalid;
  const Record& selection = *causes[0];
  if (selection.kind != Kind::Selection || !in.state.accepted(selection.id)) return ReasonCode::LineageInvalid;
  if (in.rules.reject_compromised_continuation && !in.state.live(selection.id)) return ReasonCode::LineageInvalid;
  const Facts<SelectionFacts> chosen(in.state.facts, selection);
  if (!chosen) return ReasonCode::InvalidPayload;
  const auto& selected = chosen->selected;
  // A Selection with no selected list cannot justify any continuation.
  if (!selected || std::find(selected->begin(), selected->end(), *c.parent) == selected->end())
    return ReasonCode::LineageInvalid;
  return Judgement::accept();
}

Judgement check_lineage(const CheckInput& in, const CandidateData& c, const std::vector<const Record*>& causes) {
  switch (c.basis) {
    // A root has no parent and at most one Cause; that Cause, if present, must be an accepted
    // Request.
    case CandidateBasis::Root:
      if (c.parent || causes.size() > 1) return ReasonCode::LineageInvalid;
      if (causes.size() == 1 && (causes[0]->kind != Kind::Request || !in.state.accepted(causes[0]->id)))
        return ReasonCode::LineageInvalid;
      return Judgement::accept();
    case CandidateBasis::Continuation: return check_continuation(in, c, causes);
    // A derivation has no parent and at least one Cause, each of which must be an accepted
    // Candidate or Evaluation.
    case CandidateBasis::Derivation:
      if (c.parent || causes.empty()) return ReasonCode::LineageInvalid;
      for (const Record* cause : causes)
        if (!in.state.accepted(cause->id) || (cause->kind != Kind::Candidate && cause->kind != Kind::Evaluation))
          return ReasonCode::LineageInvalid;
      return Judgement::accept();
  }
  // Reached only for a basis value outside the three handled cases.
  return ReasonCode::LineageInvalid;
}

// The candidate, Use and requirement checks shared by the v2 and attested shapes.
Judgement check_evaluation_v2(const CheckInput& in, const EvaluationDataV2& e, bool attested) {
  // check_signature has already run, so when the author has pinned keys the signing key is one of
  // them. Requiring pinned keys here means an attested evaluation cannot pass on an unpinned
  // signature.
  if (attested) {
    if (!in.record.author.signature) return ReasonCode::SignatureMissing;
    if (!in.rules.author_keys.contains(in.record.author.id)) return ReasonCode::SignatureInvalid;
  }
  if (!names_accepted_candidate(in, e.candidate)) return ReasonCode::PayloadRefUnresolved;
  if (!has_use_ref(in.record.refs, e.candidate)) return ReasonCode::EvaluationInvalid;
  if (e.evaluator.id.empty()) return ReasonCode::EvaluationInvalid;
  if (!artifact_refs_well_formed(e.evidence)) return ReasonCode::ArtifactRefInvalid;
  // Requirement ids must be strictly ascending, which also forbids listing one twice.
  for (std::size_t i = 1; i < e.requirements.size(); ++i)
    if (!(e.requirements[i - 1] < e.requirements[i])) return ReasonCode::EvaluationInvalid;
  // Each id must be an accepted Requirement in this space that the record also names with a Use
  // reference.
  for (const RecordId& id : e.requirements)
    if (!prior_of_kind(in, id, Kind::Requirement) || !in.state.accepted(id) || !has_use_ref(in.record.refs, id))
      return ReasonCode::EvaluationInvalid;
  return Judgement::accept();
}

// Counts the accepted Evaluations the Selection uses; each must judge a
// considered candidate.
Judgement count_used_evaluations(const CheckInput& in, const std::set<RecordId>& considered, std::size_t& count) {
  // Use references to missing, non-Evaluation or unaccepted records are skipped rather than
  // rejected. Only a decoded Evaluation of a candidate outside the considered set fails. The count
  // is only added to, so the caller starts it at zero.
  for (const Ref& ref : in.record.refs) {
    if (ref.type != RefType::Use) continue;
    const Record* target = in.prior.find(ref.target);
    if (!target || target->kind != Kind::Evaluation || !in.state.accepted(ref.target)) continue;
    const Facts<EvaluationFacts> evaluation(in.state.facts, *target);
    if (!evaluation) return ReasonCode::InvalidPayload;
    if (!considered.contains(evaluation->candidate)) return ReasonCode::SelectionInvalid;
    ++count;
  }
  return Judgement::accept();
}

Judgement check_chosen(const CheckInput& in, const std::vector<RecordId>& chosen, const std::set<RecordId>& considered,
                       std::size_t evaluations) {
  const std::set<RecordId> unique(chosen.begin(), chosen.end());
  // Example: chosen [A, A] gives a set of size one against a list of two, so it is rejected.
  if (chosen.empty() || unique.size() != chosen.size()) return ReasonCode::SelectionInvalid;
  for (const RecordId& id : chosen)
    if (!considered.contains(id)) return ReasonCode::SelectionInvalid;
  // Under a Manifest minimum, each chosen candidate must itself be bound by manifest, not merely
  // reported.
  if (in.rules.min_binding == BindingMode::Manifest) {
    for (const RecordId& id : chosen) {
      const Record* candidate = in.prior.find(id);
      if (!candidate) return ReasonCode::SelectionInvalid;
      const Facts<CandidateFacts> facts(in.state.facts, *candidate);
      if (!facts) return ReasonCode::InvalidPayload;
      if (facts->binding != BindingMode::Manifest) return ReasonCode::SelectionInvalid;
    }
  }
  if (in.rules.selection_requires_evaluation && evaluations == 0) return ReasonCode::SelectionInvalid;
  return Judgement::accept();
}

// Finds the live exact Approval of this Selection and adds it to `expected`.
Judgement check_selection_approval(const CheckInput& in, const SelectionData& s, std::set<RecordId>& expected) {
  // The digest is computed from the author, the replaced Selection if there is one, and this
  // payload, so only an Approval of this exact Selection matches.
  auto digest = selection_approval_digest(in.record.author.id, first_target(in.record, RefType::Replace), s);
  if (!digest) return ReasonCode::InvalidPayload;
  auto it = in.state.valid_approvals.find(*digest);
  if (it == in.state.valid_approvals.end()) return ReasonCode::ApprovalMissing;
  const RecordId& approval_id = it->second;
  // The Approval must be both named by a Require reference and live.
  if (!has_require_ref(in.record.refs, approval_id) || !in.state.live(approval_id)) return ReasonCode::ApprovalMissing;
  const Record* approval = in.prior.find(approval_id);
  if (!approval) return ReasonCode::ApprovalMissing;
  const Facts<ApprovalData> data(in.state.facts, *approval);
  if (!data) return ReasonCode::InvalidPayload;
  // An Approval with no actor, or with a different actor, does not count. Expiry is exclusive, so
  // a record timed exactly at the expiry is too late.
  if (!data->actor_id || *data->actor_id != in.record.author.id) return ReasonCode::ApprovalMissing;
  if (data->expiry && in.record.time >= *data->expiry) return ReasonCode::ApprovalExpired;
  // Recording the Approval here lets check_selection require the Require set to equal the chosen
  // candidates plus this Approval.
  expected.insert(approval_id);
  return Judgement::accept();
}

Judgement check_reaffirmation(const CheckInput& in, const SelectionData& s) {
  const auto replaced_id = first_target(in.record, RefType::Replace);
  // Only a Selection that replaces another is a reaffirmation; a first Selection passes.
  if (!replaced_id) return Judgement::accept();
  const Record* replaced = in.prior.find(*replaced_id);
  if (!replaced) return ReasonCode::ReaffirmationInvalid;
  const Facts<SelectionFacts> before(in.state.facts, *replaced);
  if (!before) return ReasonCode::InvalidPayload;
  // The replacement must keep the same objective, compared against the SHA-256 digest kept for the
  // replaced Selection.
  if (before->objective_digest != sha256(s.objective)) return ReasonCode::ReaffirmationInvalid;
  // An empty actor set lets any author reaffirm.
  if (!in.rules.reaffirmation_actors.empty() && !in.rules.reaffirmation_actors.contains(in.record.author.id))
    return ReasonCode::ReaffirmationInvalid;
  return Judgement::accept();
}

}  // namespace

Judgement check_request(const CheckInput& in) {
  const auto* request = payload_as<RequestData>(in);
  if (!request) return ReasonCode::InvalidPayload;
  // Each Cause must be an accepted prior Request in the same thread. Unresolved, wrong-kind and
  // unaccepted causes each get their own reason code.
  const auto causes = targets_of(in.record, RefType::Cause);
  for (const RecordId& id : causes) {
    const Record* cause = in.prior.find(id);
    if (!cause) return ReasonCode::RefUnresolved;
    if (cause->kind != Kind::Request || cause->thread != in.record.thread) return ReasonCode::InvalidPayload;
    if (!in.state.accepted(id)) return ReasonCode::RequestMissing;
  }
  // Causes and parent_request_id must agree. With causes there is exactly one, and it equals the
  // parent id; without causes there must be no parent id.
  if (!causes.empty()) {
    if (!request->parent_request_id || causes.size() != 1 || causes[0] != *request->parent_request_id)
      return ReasonCode::InvalidPayload;
  } else if (request->parent_request_id) {
    return ReasonCode::InvalidPayload;
  }
  return Judgement::accept();
}

Judgement check_requirement(const CheckInput& in) {
  const auto* requirement = payload_as<RequirementData>(in);
  if (!requirement) return ReasonCode::InvalidPayload;
  if (requirement->key.empty() || requirement->description.empty()) return ReasonCode::RequirementInvalid;
  const AuthorType author = in.record.author.type;
  // User-authored requirements must come from a User author, and all others from a Provider or
  // System author.
  const bool role_ok = requirement->provenance == Provenance::UserAuthored
                           ? author == AuthorType::User
                           : author == AuthorType::Provider || author == AuthorType::System;
  if (!role_ok) return ReasonCode::AuthorRoleInvalid;
  const auto causes = targets_of(in.record, RefType::Cause);
  // There must be exactly one Cause: the accepted Request, in the same thread and space, that the
  // requirement belongs to.
  if (causes.size() != 1) return ReasonCode::RequirementInvalid;
  const Record* request = in.prior.find(causes[0]);
  if (!request || request->kind != Kind::Request || !in.state.accepted(causes[0]) ||
      request->thread != in.record.thread || request->space != in.record.space)
    return ReasonCode::RequirementInvalid;
  // Keys are unique per Request, so a requirement whose key is already recorded for that Request
  // is rejected.
  auto keys = in.state.requirement_keys.find(causes[0]);
  if (keys != in.state.requirement_keys.end() && keys->second.contains(requirement->key))
    return ReasonCode::RequirementInvalid;
  return Judgement::accept();
}

Judgement check_candidate(const CheckInput& in) {
  const auto* c = payload_as<CandidateData>(in);
  if (!c) return ReasonCode::InvalidPayload;
  // Source binding and artifact form are checked before lineage, so a malformed candidate fails
  // with those reasons first.
  QL_JUDGE(check_source_binding(c->source));
  if (c->artifacts && !artifact_refs_well_formed(*c->artifacts)) return ReasonCode::ArtifactRefInvalid;
  // A named parent must be an accepted Candidate in this space; check_lineage then decides whether
  // the basis allows a parent at all.
  if (c->parent && !names_accepted_candidate(in, *c->parent)) return ReasonCode::PayloadRefUnresolved;
  std::vector<const Record*> causes;
  for (const RecordId& id : targets_of(in.record, RefType::Cause)) {
    const Record* cause = in.prior.find(id);
    if (!cause) return ReasonCode::RefUnresolved;
    causes.push_back(cause);
  }
  return check_lineage(in, *c, causes);
}

Judgement check_evaluation(const CheckInput& in) {
  // The v1 shape needs only an accepted candidate that is named both in the payload and by a Use
  // reference.
  if (const auto* v1 = payload_as<EvaluationData>(in)) {
    if (!names_accepted_candidate(in, v1->candidate)) return ReasonCode::PayloadRefUnresolved;
    if (!has_use_ref(in.record.refs, v1->candidate)) return ReasonCode::EvaluationInvalid;
    return Judgement::accept();
  }
  // The v2 shape is treated as attested only when the record's schema is the attested evaluation
  // schema.
  if (const auto* v2 = payload_as<EvaluationDataV2>(in)) return check_evaluation_v2(in, *v2, in.record.schema == schema_id(Schema::AttestedEvaluation));
  return ReasonCode::InvalidPayload;
}

Judgement check_selection(const CheckInput& in) {
  const auto* s = payload_as<SelectionData>(in);
  if (!s) return ReasonCode::InvalidPayload;
  const std::set<RecordId> considered(s->considered.begin(), s->considered.end());
  // The considered candidates must be non-empty, no more than max_considered in number, and
  // distinct.
  if (s->considered.empty() || s->considered.size() > in.rules.max_considered ||
      considered.size() != s->considered.size())
    return ReasonCode::SelectionInvalid;
  for (const RecordId& id : s->considered)
    if (!names_accepted_candidate(in, id)) return ReasonCode::PayloadRefUnresolved;
  std::size_t evaluations = 0;
  QL_JUDGE(count_used_evaluations(in, considered, evaluations));
  std::set<RecordId> expected;
  // Without a selected outcome, no candidate enters the expected Require set.
  if (const auto& chosen = s->outcome.selected) {
    QL_JUDGE(check_chosen(in, *chosen, considered, evaluations));
    expected.insert(chosen->begin(), chosen->end());
  }
  if (in.rules.selection_requires_approval) QL_JUDGE(check_selection_approval(in, *s, expected));
  const auto required = targets_of(in.record, RefType::Require);
  // The Require references must equal the expected set exactly. With chosen {A} and approval P,
  // Require references {A, P} pass, while omitting P or adding any other Require fails.
  if (std::set<RecordId>(required.begin(), required.end()) != expected) return ReasonCode::SelectionInvalid;
  // Reaffirmation runs last, after every other selection rule has passed.
  return check_reaffirmation(in, *s);
}

}  // namespace quillane
