/*
 * Maps profile ids to their table and evaluator functions, and builds on that lookup. It forms
 * profile references that carry a table hash, adds declarations to a receipt, and evaluates
 * declared and requested profiles. Every lookup goes through find_known, a linear scan of the
 * fixed kKnownProfiles array, so an id not in it yields nothing or an Unknown result.
 */
#include "profiles/registry.h"

#include <algorithm>
#include <unordered_set>

#include "base/quoted.h"
#include "profiles/core_v1.h"
#include "profiles/delivery_v1.h"
#include "profiles/signed_v1.h"

namespace quillane {
namespace {

struct KnownProfile {
  std::string_view id;
  ProfileTable (*table)();
  ProfileResult (*evaluate)(const Receipt&, const Report&);
};

// Every profile this validator knows; each is one entry.
constexpr KnownProfile kKnownProfiles[] = {
    {kCoreV1Id, core_v1_table, evaluate_core_v1},
    {kSignedV1Id, signed_v1_table, evaluate_signed_v1},
    {kDeliveryV1Id, delivery_v1_table, evaluate_delivery_v1},
};

const KnownProfile* find_known(std::string_view id) {
  for (const KnownProfile& p : kKnownProfiles)
    if (p.id == id) return &p;
  return nullptr;
}

}  // namespace

std::optional<ProfileTable> profile_table(std::string_view id) {
  const KnownProfile* p = find_known(id);
  if (!p) return std::nullopt;
  return p->table();
}

std::optional<ProfileRef> profile_ref(std::string_view id) {
  auto table = profile_table(id);
  if (!table) return std::nullopt;
  return ProfileRef{table->id, table->version, profile_table_hash(*table)};
}

// The receipt is taken by value, so on error the caller's copy is unchanged. An id already
// declared is rejected, including one added earlier in this same call, and so is an unknown id.
Result<Receipt> with_declared_profiles(Receipt receipt, std::span<const std::string> ids) {
  for (const std::string& id : ids) {
    const bool declared = std::any_of(receipt.profiles.begin(), receipt.profiles.end(),
                                      [&](const ProfileRef& ref) { return ref.id == id; });
    if (declared) return Error{"profile " + quoted_form(id) + " declared more than once"};
    auto ref = profile_ref(id);
    if (!ref) return Error{"unknown profile " + quoted_form(id)};
    receipt.profiles.push_back(std::move(*ref));
  }
  return receipt;
}

// An unknown id is not an error: the result carries only the id and Unknown status, with other
// fields at their defaults.
ProfileResult evaluate_profile(std::string_view id, const Receipt& receipt, const Report& report) {
  if (const KnownProfile* p = find_known(id)) return p->evaluate(receipt, report);
  ProfileResult unknown;
  unknown.id = std::string(id);
  unknown.status = ProfileStatus::Unknown;
  return unknown;
}

ProfileResult evaluate_declared(const ProfileRef& declaration, const Receipt& receipt, const Report& report) {
  ProfileResult result = evaluate_profile(declaration.id, receipt, report);
  result.declared = true;
  // An unhashable table (all-zero hash) never matches a declaration.
  if (auto table = profile_table(declaration.id))
    result.declaration_matches =
        declaration.version == table->version && declaration.hash == result.hash && result.hash != Digest{};
  return result;
}

std::vector<ProfileResult> evaluate_profiles(const Receipt& receipt, const Report& report,
                                             std::span<const std::string> requested) {
  std::vector<ProfileResult> out;
  out.reserve(receipt.profiles.size() + requested.size());
  std::unordered_set<std::string_view> evaluated;  // the ids in `out`
  // Declared profiles come first, in receipt order, and each is evaluated even if its id repeats.
  // A requested id is then evaluated only if it is not already present. evaluated holds views into
  // receipt.profiles and requested, both of which outlive it.
  for (const ProfileRef& declaration : receipt.profiles) {
    out.push_back(evaluate_declared(declaration, receipt, report));
    evaluated.insert(declaration.id);
  }
  for (const std::string& id : requested)
    if (evaluated.insert(id).second) out.push_back(evaluate_profile(id, receipt, report));
  return out;
}

}  // namespace quillane
