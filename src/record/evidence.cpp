/*
 * Gives a record's evidence class: its schema's base class, or Assumed for an unknown schema id,
 * folded through weakest with each contribution in turn.
 */
#include "record/evidence.h"

#include "record/schemas.h"

namespace quillane {

Evidence base_evidence(const Digest& schema) {
  const auto found = schema_for_id(schema);
  return found ? schema_info(*found).base_evidence : Evidence::Assumed;
}

Evidence derive_evidence(const Digest& schema, std::span<const Evidence> contributions) {
  Evidence e = base_evidence(schema);
  for (Evidence c : contributions) e = weakest(e, c);
  return e;
}

}  // namespace quillane
