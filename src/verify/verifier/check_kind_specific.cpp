/*
 * Routes a record that has passed the common checks to the check for its kind, and provides the
 * reference and prior-record lookups those kind checks share. The lookups rely on references
 * already being strictly ascending.
 */
#include "verify/verifier/kind_checks.h"

#include <algorithm>

namespace quillane {

Judgement check_kind_specific(const CheckInput& in) {
  switch (in.record.kind) {
    case Kind::Request: return check_request(in);
    case Kind::Requirement: return check_requirement(in);
    case Kind::Candidate: return check_candidate(in);
    case Kind::Evaluation: return check_evaluation(in);
    case Kind::Selection: return check_selection(in);
    case Kind::Retraction: return check_retraction(in);
    case Kind::Action: return check_action(in);
    case Kind::Response: return check_response(in);
    case Kind::Result: return check_result(in);
    case Kind::Summary: return check_summary(in);
    case Kind::Usage: return check_usage(in);
    case Kind::Refusal: return check_refusal(in);
    case Kind::Approval: return check_approval(in);
    case Kind::Plan: return check_plan(in);
    // Capability and Verdict records have no kind-specific rule here and are accepted once the
    // common checks pass.
    case Kind::Capability:
    case Kind::Verdict: return Judgement::accept();
  }
  return Judgement::accept();
}

// A record's references are strictly ascending once the common checks have
// passed, so a lookup is a binary search: a record may name thousands.
bool has_require_ref(std::span<const Ref> refs, const RecordId& id) {
  return std::binary_search(refs.begin(), refs.end(), Ref{RefType::Require, id});
}

// A binary search over the same order; a Use and a Require to the same id are separate entries.
bool has_use_ref(std::span<const Ref> refs, const RecordId& id) {
  return std::binary_search(refs.begin(), refs.end(), Ref{RefType::Use, id});
}

// Null for a missing record, one from another space, or one of a different kind; whether it is
// accepted is left to the caller.
const Record* prior_of_kind(const CheckInput& in, const RecordId& id, Kind kind) {
  const Record* r = in.prior.find(id);
  return r && r->space == in.record.space && r->kind == kind ? r : nullptr;
}

}  // namespace quillane
