/*
 * Runs the full acceptance check on one record against the records before it, the verifier rules
 * and the state built so far. check_record_with_known_id applies the common checks in a fixed
 * order: identity, reference order, space, schema and kind, author role, signature, references,
 * replacement and evidence. It then decodes the payload canonically and passes it to
 * check_kind_specific. The first failing step's reason code is returned, so each later step may
 * assume the earlier ones held. Verdict records skip this path entirely.
 */
#include "verify/verifier/check_record.h"

#include <algorithm>
#include <vector>

#include "base/jcs_writer.h"
#include "record/evidence.h"
#include "record/identity.h"
#include "record/payload.h"
#include "record/signing.h"
#include "verify/verifier/kind_checks.h"
#include "verify/verifier/replay.h"

namespace quillane {
namespace {

// Strict order rejects duplicate references as well as misordered ones; zero or one reference
// always passes.
bool refs_strictly_ascending(const std::vector<Ref>& refs) {
  for (std::size_t i = 1; i < refs.size(); ++i)
    if (!(refs[i - 1] < refs[i])) return false;
  return true;
}

// Two conditions apply: the author type must be one the kind allows, and the rules must bind this
// author id to exactly that type, so an author missing from the rules fails.
Judgement check_author_role(const Record& record, const VerifierRules& rules) {
  const auto allowed = allowed_author_types(record.kind);
  if (std::find(allowed.begin(), allowed.end(), record.author.type) == allowed.end())
    return ReasonCode::AuthorRoleInvalid;
  auto bound = rules.author_roles.find(record.author.id);
  if (bound == rules.author_roles.end() || bound->second != record.author.type) return ReasonCode::AuthorRoleInvalid;
  return Judgement::accept();
}

// An unsigned record passes only when its kind does not require a signature and no keys are pinned
// for the author. A signed record needs a key recovered from the signature, and when keys are
// pinned that key must be one of them. An author with no pinned keys is accepted on the recovered
// key alone.
Judgement check_signature(const Record& record, const VerifierRules& rules) {
  const auto pinned = rules.author_keys.find(record.author.id);
  const bool has_pinned = pinned != rules.author_keys.end();
  if (!record.author.signature) {
    if (rules.signature_required_kinds.contains(record.kind) || has_pinned) return ReasonCode::SignatureMissing;
    return Judgement::accept();
  }
  auto key = verified_key(record);
  if (!key) return ReasonCode::SignatureInvalid;
  if (has_pinned && !pinned->second.contains(*key)) return ReasonCode::SignatureInvalid;
  return Judgement::accept();
}

// Every reference must resolve to a prior record in the same space. A Require reference also needs
// a live target, so a Use to a retracted record passes while a Require to it fails.
Judgement check_references(const Record& record, const Prior& prior, const State& state) {
  for (const Ref& ref : record.refs) {
    const Record* target = prior.find(ref.target);
    if (target == nullptr) return ReasonCode::RefUnresolved;
    if (target->space != record.space) return ReasonCode::RefCrossSpace;
    if (ref.type == RefType::Require && !state.live(ref.target)) return ReasonCode::RefUnresolved;
  }
  return Judgement::accept();
}

bool may_replace(Kind kind) {
  return kind == Kind::Summary || kind == Kind::Approval || kind == Kind::Capability || kind == Kind::Plan ||
         kind == Kind::Selection;
}

// The replaced record's payload, and the facts the state keeps (if any).
struct Replaced {
  // The state's kept facts; null when there are none, as in check_replacement_compatibility.
  const RecordFacts* kept;
  RecordId id;
  Digest schema;
  std::string_view payload;
};

// Both payloads must decode as `T`; what identifies the replaced thing is
// then compared, the replaced record's side from its kept facts if any.
template <typename T, typename Same>
Judgement compatible(const Record& record, const Replaced& replaced, Same same) {
  const std::optional<T> now = decode_facts<T>(record);
  const Facts<T> before(replaced.kept, replaced.id, replaced.schema, replaced.payload);
  if (!now || !before) return ReasonCode::InvalidPayload;
  // A mismatch in the identifying fields is ReplacementInvalid, which is kept separate from a
  // payload that fails to decode.
  return same(*now, *before.get()) ? Judgement::accept() : Judgement(ReasonCode::ReplacementInvalid);
}

Judgement replacement_compatibility(const Record& record, const Replaced& replaced) {
  const auto equal = [](const auto& a, const auto& b) { return a == b; };
  switch (record.kind) {
    case Kind::Summary: return compatible<SummaryFacts>(record, replaced, equal);
    case Kind::Approval:
      // When both Approvals name a target action, their scope and target must match. Otherwise
      // both must carry an action class and agree on it, on scope and on actor.
      return compatible<ApprovalData>(record, replaced, [](const auto& a, const auto& b) {
        if (a.target_action && b.target_action) return a.scope == b.scope && a.target_action == b.target_action;
        return a.action_class && b.action_class && a.action_class == b.action_class && a.scope == b.scope &&
               a.actor_id == b.actor_id;
      });
    case Kind::Capability:
      return compatible<CapabilityData>(record, replaced, [](const auto& a, const auto& b) {
        return a.actor_id == b.actor_id && a.action_class == b.action_class && a.scope == b.scope;
      });
    case Kind::Plan: return compatible<PlanFacts>(record, replaced, equal);
    // Within check_replacement, only Selection reaches this default, because may_replace admits
    // just five kinds. Any two decodable Selections are compatible.
    default: return compatible<SelectionFacts>(record, replaced, [](const auto&, const auto&) { return true; });
  }
}

// Only one Replace reference is allowed, and a second one is InvalidPayload. The record's kind
// must be one that may_replace admits, and the target must be an accepted prior record of the same
// kind.
Judgement check_replacement(const Record& record, const Prior& prior, const State& state) {
  const Ref* replace = nullptr;
  for (const Ref& ref : record.refs) {
    if (ref.type != RefType::Replace) continue;
    if (replace != nullptr) return ReasonCode::InvalidPayload;
    replace = &ref;
  }
  if (replace == nullptr) return Judgement::accept();
  if (!may_replace(record.kind)) return ReasonCode::ReplacementInvalid;
  const Record* target = prior.find(replace->target);
  if (target == nullptr || !state.accepted(replace->target) || target->kind != record.kind)
    return ReasonCode::ReplacementInvalid;
  return replacement_compatibility(record, {&state.facts, target->id, target->schema, target->payload_json()});
}

// Recomputes the evidence from what each resolvable reference contributes and requires it to equal
// the declared evidence exactly. Only then is the per-kind threshold applied; a kind with no
// threshold passes.
Judgement check_evidence(const Record& record, const Prior& prior, const VerifierRules& rules, const State& state) {
  std::vector<Evidence> contributions;
  contributions.reserve(record.refs.size());
  for (const Ref& ref : record.refs) {
    const Record* target = prior.find(ref.target);
    if (target == nullptr) continue;
    if (auto e = ref_evidence(state, ref, *target)) contributions.push_back(*e);
  }
  const Evidence derived = derive_evidence(record.schema, contributions);
  if (derived != record.evidence) return ReasonCode::InvalidPayload;
  auto threshold = rules.evidence_thresholds.find(record.kind);
  if (threshold != rules.evidence_thresholds.end() && !meets_threshold(derived, threshold->second))
    return ReasonCode::EvidenceBelowThreshold;
  return Judgement::accept();
}

// Decodes the payload once for the last two steps; a decode or canonical
// failure is InvalidPayload, an unknown schema UnknownSchema.
struct DecodedPayload {
  Judgement judgement;
  std::optional<Payload> payload;
};

// Re-encoding the decoded value canonically and comparing the bytes rejects any payload that
// decodes but is not in canonical form, such as one with extra whitespace or reordered keys.
DecodedPayload decode_canonical_payload(const Record& record) {
  auto decoded = decode_payload(record.schema, record.payload_json());
  if (!decoded) return {ReasonCode::UnknownSchema, std::nullopt};
  if (!decoded->ok()) return {ReasonCode::InvalidPayload, std::nullopt};
  auto encoded = canonical_json(payload_json(decoded->value()));
  if (!encoded || *encoded != record.payload_json()) return {ReasonCode::InvalidPayload, std::nullopt};
  return {Judgement::accept(), std::move(*decoded).value()};
}

}  // namespace

// Checks compatibility against a bare payload: there are no kept facts, the id is empty, and the
// replaced payload is read with the new record's schema.
Judgement check_replacement_compatibility(const Record& record, std::string_view replaced) {
  return replacement_compatibility(record, {nullptr, {}, record.schema, replaced});
}

Judgement check_payload_decode(const Record& record) { return decode_canonical_payload(record).judgement; }

Judgement check_record(const Record& record, const Prior& prior, const VerifierRules& rules, const State& state) {
  return check_record_with_known_id(record, prior, rules, state, false);
}

Judgement check_record_with_known_id(const Record& record, const Prior& prior, const VerifierRules& rules,
                                     const State& state, bool id_verified) {
  // Verdict records bypass every common check below and are judged by check_verdict_record alone.
  if (record.kind == Kind::Verdict) return check_verdict_record(record, prior, rules);
  // Callers that have already computed the id pass true to skip recomputing it.
  if (!id_verified) {
    auto id = compute_id(record);
    if (!id || *id != record.id) return ReasonCode::InvalidPayload;
  }
  // This must come before the kind checks, because their reference lookups binary-search this
  // order.
  if (!refs_strictly_ascending(record.refs)) return ReasonCode::InvalidPayload;
  if (record.space != rules.space) return ReasonCode::InvalidPayload;
  auto schema = rules.kind_schema_map.find(record.schema);
  if (schema == rules.kind_schema_map.end()) return ReasonCode::UnknownSchema;
  if (schema->second != record.kind) return ReasonCode::KindSchemaMismatch;
  QL_JUDGE(check_author_role(record, rules));
  QL_JUDGE(check_signature(record, rules));
  QL_JUDGE(check_references(record, prior, state));
  QL_JUDGE(check_replacement(record, prior, state));
  QL_JUDGE(check_evidence(record, prior, rules, state));
  DecodedPayload decoded = decode_canonical_payload(record);
  QL_JUDGE(decoded.judgement);
  return check_kind_specific(CheckInput{record, *decoded.payload, prior, rules, state});
}

RecordVerdict verify_record(const Record& record, std::span<const Record> prior_records, const VerifierRules& rules,
                            const State& state) {
  // Indexes the prior records for this one call; the verdict keeps only the acceptance flag and
  // the judgement's byte.
  const Judgement j = check_record(record, PriorIndex::of(prior_records), rules, state);
  return RecordVerdict{j.accepted(), j.byte()};
}

}  // namespace quillane
