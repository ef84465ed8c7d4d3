// The outcome of validating a receipt, and its fixed text form.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "profiles/profile.h"
#include "record/enums.h"
#include "record/record.h"
#include "verify/standing.h"

namespace quillane {

enum class ValidationStatus : std::uint8_t { Clean, Tainted, Invalid };
std::string_view validation_status_name(ValidationStatus status);

struct Report {
  ValidationStatus status = ValidationStatus::Invalid;
  std::optional<ReasonCode> reason;    // replay's first violation
  std::optional<std::string> problem;  // validation stopped before replay
  std::string spec_version;            // empty when too large or unparseable
  std::uint64_t record_count = 0;
  std::uint64_t checked_records = 0;
  std::uint64_t last_time = 0;
  Digest head_hash{};
  Digest rules_hash{};
  std::set<RecordId> retracted;
  std::set<RecordId> tainted;
  StandingSection standing;
  std::vector<ProfileResult> profiles;  // declared, then requested-only
  // Set with `reason`: the 1-based position of the record where replay
  // failed, and a sentence naming that record and what failed, e.g.
  // "record 15 (Evaluation 33dfec34b665 by ci): id does not match its content".
  std::uint64_t fault_position = 0;
  std::string fault;
  bool operator==(const Report&) const = default;
};

// The report's multi-line display: one line-feed-terminated line per entry,
// values starting at column 18. With `block_lines`, each block of ids
// (retracted, tainted, compromised, unsound, restorations) shows at most
// that many lines of ids and then a line saying how many more there are:
// "  ... and {n} more" ("    ... and {n} more" for the rest of one restored
// id's restorers, "  ... and {n} more restored" for the restored ids left).
std::string report_text(const Report& report, std::optional<std::size_t> block_lines = std::nullopt);

}  // namespace quillane
