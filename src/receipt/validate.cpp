/*
 * Turns receipt bytes into a Report by running checks in a fixed order: overall size, parsing,
 * per-record limits, spec epoch, profile declarations, the rules hash, the head hash, then log
 * replay through verify_log. Any check that fails before replay yields an Invalid report carrying
 * only a problem message, plus the spec version once parsing has succeeded. rules_for_epoch trims
 * the rules' kind-schema map to the schemas the receipt's epoch admits, so replay sees only those.
 * Profiles are evaluated last, and only when no problem was set.
 */
#include "receipt/validate.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/enum_names.h"
#include "base/quoted.h"
#include "profiles/registry.h"
#include "receipt/receipt.h"
#include "record/schemas.h"
#include "verify/verifier/replay.h"

namespace quillane {
namespace {

// Every epoch of the schema table; receipts are written in the newest.
constexpr auto kValidatedEpochs = EnumNames<Epoch>::names;
// Keeps the newest name in the epoch table equal to the implemented epoch, which messages and
// receipt writing rely on.
static_assert(kValidatedEpochs.back() == kImplementedEpoch);

std::string joined_epochs() {
  std::string out;
  for (std::string_view e : kValidatedEpochs) {
    if (!out.empty()) out += ", ";
    out.append(e);
  }
  return out;
}

// Everything but status, problem and spec version stays default, so counts are zero and hashes are
// all-zero digests.
Report problem_report(std::string problem, std::string spec_version = {}) {
  Report report;
  report.status = ValidationStatus::Invalid;
  report.problem = std::move(problem);
  report.spec_version = std::move(spec_version);
  return report;
}

// The checks that are cheap and need no hashing: counts and sizes.
std::optional<std::string> limit_problem(const Receipt& receipt, const ValidationLimits& limits) {
  const std::uint64_t count = receipt.records.size();
  if (count > limits.max_records)
    return "receipt exceeds record limit (" + std::to_string(count) + " > " + std::to_string(limits.max_records) +
           ")";
  for (std::size_t i = 0; i < receipt.records.size(); ++i) {
    const Record& record = receipt.records[i];
    if (record.data.size() > limits.max_payload_bytes)
      return "record " + std::to_string(i) + " exceeds payload size limit";
    if (record.refs.size() > limits.max_refs) return "record " + std::to_string(i) + " exceeds ref-count limit";
  }
  return std::nullopt;
}

std::optional<std::string> declaration_problem(const Receipt& receipt) {
  // A receipt without declarations passes at any spec version.
  if (receipt.profiles.empty()) return std::nullopt;
  if (receipt.spec_version == "0.3")
    return "profile declarations require spec " + std::string(kImplementedEpoch) + " or later (receipt declares " +
           quoted_form(receipt.spec_version) + ")";
  // Holds views into receipt.profiles, which outlive the loop. An empty id is reported before any
  // duplicate, and the first repeat in order is named.
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < receipt.profiles.size(); ++i) {
    const std::string& id = receipt.profiles[i].id;
    if (id.empty()) return "profile declaration " + std::to_string(i) + " has an empty id";
    if (!seen.insert(id).second) return "profile " + quoted_form(id) + " is declared more than once";
  }
  return std::nullopt;
}

// "record 15 (Evaluation 33dfec34b665 by ci): what": the record by position,
// kind, short id and author; an author that would not print plainly is quoted.
std::string fault_sentence(const Record& record, std::uint64_t position, std::string_view what) {
  const std::string& author = record.author.id;
  // Plain means non-empty printable ASCII with no space, quote or backslash; an empty author is
  // therefore quoted.
  const bool plain = !author.empty() && std::all_of(author.begin(), author.end(), [](char c) {
    return c > ' ' && c < 0x7F && c != '"' && c != '\\';
  });
  return "record " + std::to_string(position) + " (" + std::string(name_of(record.kind)) + " " +
         hex_encode(record.id).substr(0, 12) + " by " + (plain ? author : quoted_form(author)) + "): " +
         std::string(what);
}

// Every step up to the status. On success (no problem) `receipt` holds the
// parsed receipt and the report has no profile results yet.
Report validate_receipt(std::string_view bytes, const ValidationLimits& limits, Receipt& receipt) {
  // Size is checked before parsing, so oversized input is never parsed.
  if (bytes.size() > limits.max_receipt_bytes)
    return problem_report("receipt exceeds size limit (" + std::to_string(bytes.size()) + " > " +
                          std::to_string(limits.max_receipt_bytes) + " bytes)");
  auto parsed = Receipt::from_bytes(bytes);
  if (!parsed) return problem_report("unparseable receipt: " + parsed.error().message);
  receipt = std::move(parsed).value();
  const std::string& spec = receipt.spec_version;

  if (auto problem = limit_problem(receipt, limits)) return problem_report(std::move(*problem), spec);
  if (std::find(kValidatedEpochs.begin(), kValidatedEpochs.end(), spec) == kValidatedEpochs.end())
    return problem_report("unsupported spec version " + quoted_form(spec) + " (this validator implements " +
                              quoted_form(kImplementedEpoch) + " and validates " + joined_epochs() + ")",
                          spec);
  // Computed before the declaration check but used only by replay.
  const VerifierRules epoch_rules = rules_for_epoch(receipt.rules, spec);
  if (auto problem = declaration_problem(receipt)) return problem_report(std::move(*problem), spec);
  auto rules_digest = rules_hash(receipt.rules);
  if (!rules_digest) return problem_report("rules do not canonicalize: " + rules_digest.error().message, spec);

  Report report;
  report.spec_version = spec;
  report.record_count = receipt.records.size();
  report.rules_hash = *rules_digest;
  Sha256Stream head;
  // The head hash is SHA-256 over the record ids concatenated in log order; payloads do not enter
  // it.
  for (const Record& record : receipt.records) head.update(record.id.data(), record.id.size());
  report.head_hash = head.finish();

  LogVerdict verdict = verify_log(receipt.records, epoch_rules);
  report.checked_records = verdict.checked;
  report.last_time = verdict.last_time;
  report.retracted = std::move(verdict.retracted);
  report.tainted = std::move(verdict.tainted);
  report.standing = std::move(verdict.standing);
  report.reason = verdict.reason;
  // A fault position outside 1..record count leaves fault_position at 0 and fault empty, even when
  // reason is set.
  if (verdict.invalid && verdict.fault_position >= 1 && verdict.fault_position <= receipt.records.size()) {
    report.fault_position = verdict.fault_position;
    report.fault = fault_sentence(receipt.records[verdict.fault_position - 1], verdict.fault_position, verdict.fault);
  }
  // Precedence is Invalid over Tainted over Clean; a non-empty retracted or tainted set alone
  // makes Tainted.
  if (verdict.invalid)
    report.status = ValidationStatus::Invalid;
  else if (!report.retracted.empty() || !report.tainted.empty())
    report.status = ValidationStatus::Tainted;
  else
    report.status = ValidationStatus::Clean;
  return report;
}

}  // namespace

VerifierRules rules_for_epoch(const VerifierRules& rules, std::string_view spec_version) {
  const auto epoch = enum_from_name<Epoch>(spec_version);
  VerifierRules out = rules;
  // Drops entries whose schema id is unknown or was admitted after the epoch. If spec_version
  // names no epoch, every entry is dropped.
  std::erase_if(out.kind_schema_map, [&](const auto& entry) {
    const auto schema = schema_for_id(entry.first);
    return !epoch || !schema || schema_info(*schema).admitted_from > *epoch;
  });
  return out;
}

Report validate_with_limits(std::string_view bytes, const ValidationLimits& limits) {
  return validate_with_profiles(bytes, limits, {});
}

Report validate_with_profiles(std::string_view bytes, const ValidationLimits& limits,
                              std::span<const std::string> requested) {
  Receipt receipt;
  Report report = validate_receipt(bytes, limits, receipt);
  // A receipt that replay found invalid has no problem set, so its profiles are still evaluated.
  if (!report.problem) report.profiles = evaluate_profiles(receipt, report, requested);
  return report;
}

}  // namespace quillane
