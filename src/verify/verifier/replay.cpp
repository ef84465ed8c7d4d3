#include "verify/verifier/replay.h"

#include <string_view>
#include <utility>

#include "base/enum_names.h"
#include "base/jcs_writer.h"
#include "record/evolution_payloads.h"
#include "record/identity.h"
#include "record/schemas.h"
#include "verify/verifier/check_record.h"

namespace quillane {
namespace {

bool verdict_payload_canonical(const Record& verdict) {
  auto data = decode_verdict_data(verdict.payload_json());
  if (!data) return false;
  auto encoded = canonical_json(verdict_data_json(*data));
  return encoded && *encoded == verdict.payload_json();
}

constexpr std::string_view kIdMismatch = "id does not match its content";

// `position` is the 0-based index of the record at fault.
LogVerdict invalid(std::uint64_t checked, std::uint64_t last_time, ReasonCode reason, std::size_t position,
                   std::string fault) {
  LogVerdict v;
  v.checked = checked;
  v.last_time = last_time;
  v.reason = reason;
  v.invalid = true;
  v.fault_position = position + 1;
  v.fault = std::move(fault);
  return v;
}

// Time runs 1, 2, 3, ... and every stored id is the computed one; else the
// first record that breaks this, and what it breaks.
std::optional<std::pair<std::size_t, std::string>> preliminary_fault(std::span<const Record> records) {
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].time != i + 1)
      return std::pair{i, "its time is " + std::to_string(records[i].time) + ", not its position"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto id = compute_id(records[i]);
    if (!id || *id != records[i].id) return std::pair{i, std::string(kIdMismatch)};
  }
  return std::nullopt;
}

// The first shape check a Verdict record fails, with what failed.
struct VerdictFault {
  ReasonCode reason;
  std::string_view what;
};

std::optional<VerdictFault> verdict_fault(const Record& verdict, const Prior& prior, const VerifierRules& rules) {
  using enum ReasonCode;
  auto id = compute_id(verdict);
  if (!id || *id != verdict.id) return VerdictFault{InvalidPayload, kIdMismatch};
  if (verdict.schema != schema_id(Schema::Verdict)) return VerdictFault{KindSchemaMismatch, "Verdict without the verdict schema"};
  if (verdict.author.type != AuthorType::Verifier) return VerdictFault{InvalidPayload, "Verdict not by a Verifier"};
  if (verdict.author.signature) return VerdictFault{InvalidPayload, "Verdict carries a signature"};
  if (verdict.space != rules.space) return VerdictFault{InvalidPayload, "Verdict outside the rules' space"};
  if (verdict.evidence != Evidence::Deterministic)
    return VerdictFault{InvalidPayload, "Verdict evidence is not Deterministic"};
  if (!verdict_payload_canonical(verdict)) return VerdictFault{InvalidPayload, "Verdict payload is not canonical"};
  if (verdict.refs.size() != 1 || verdict.refs[0].type != RefType::Cause)
    return VerdictFault{InvalidPayload, "Verdict without exactly one Cause reference"};
  const Record* subject = prior.find(verdict.refs[0].target);
  if (!subject) return VerdictFault{RefUnresolved, "Verdict judges no earlier record"};
  if (subject->kind == Kind::Verdict) return VerdictFault{InvalidPayload, "Verdict judges a Verdict"};
  if (subject->space != verdict.space || subject->thread != verdict.thread)
    return VerdictFault{InvalidPayload, "Verdict outside its subject's space or thread"};
  if (prior.judged(subject->id)) return VerdictFault{InvalidPayload, "second Verdict for one record"};
  return std::nullopt;
}

std::string stated_text(const VerdictData& stated) {
  const std::string word = stated.result == VerdictResult::Accept ? "Accept" : "Reject";
  return stated.reason ? word + " (" + std::string(name_of(*stated.reason)) + ")" : word;
}

}  // namespace

Judgement check_verdict_record(const Record& verdict, const Prior& prior, const VerifierRules& rules) {
  if (auto fault = verdict_fault(verdict, prior, rules)) return fault->reason;
  return Judgement::accept();
}

ReplayOutcome replay_log(std::span<const Record> records, const VerifierRules& rules) {
  const std::uint64_t last_time = records.empty() ? 0 : records.back().time;
  ReplayOutcome out;
  if (auto fault = preliminary_fault(records)) {
    out.verdict = invalid(0, last_time, ReasonCode::InvalidPayload, fault->first, std::move(fault->second));
    return out;
  }
  State& state = out.state;
  PriorIndex prior;
  prior.reserve(records.size());
  std::uint64_t checked = 0;
  for (std::size_t i = 0; i < records.size(); i += 2) {
    const Record& subject = records[i];
    if (subject.kind == Kind::Verdict) {
      // A Verdict with no subject of its own: every earlier subject is
      // already judged, so this fails.
      const auto fault = verdict_fault(subject, prior, rules);
      out.verdict = fault ? invalid(checked, last_time, fault->reason, i, std::string(fault->what))
                          : invalid(checked, last_time, ReasonCode::InvalidPayload, i, "Verdict without a subject");
      return out;
    }
    if (i + 1 >= records.size() || records[i + 1].kind != Kind::Verdict) {
      out.verdict = invalid(checked, last_time, ReasonCode::InvalidPayload, i, "no Verdict follows it");
      return out;
    }
    const Record& verdict = records[i + 1];
    prior.insert(i, subject);
    if (const auto fault = verdict_fault(verdict, prior, rules)) {
      out.verdict = invalid(checked, last_time, fault->reason, i + 1, std::string(fault->what));
      return out;
    }
    if (verdict.refs[0].target != subject.id) {
      out.verdict = invalid(checked, last_time, ReasonCode::InvalidPayload, i + 1,
                            "Verdict judges another record than the one before it");
      return out;
    }
    const Judgement derived = check_record_with_known_id(subject, prior, rules, state, true);
    auto stated = decode_verdict_data(verdict.payload_json());
    if (!stated) {
      out.verdict = invalid(checked, last_time, ReasonCode::InvalidPayload, i + 1, "Verdict payload does not decode");
      return out;
    }
    const bool stated_accept = stated->result == VerdictResult::Accept;
    std::optional<ReasonCode> violation;
    if (derived.accepted() && !stated_accept) violation = ReasonCode::InvalidPayload;
    else if (!derived.accepted() && stated_accept) violation = derived.reason();
    else if (derived.accepted() && stated->reason) violation = ReasonCode::InvalidPayload;
    else if (!derived.accepted() && stated->reason != derived.reason()) violation = derived.reason();
    if (violation) {
      const std::string found =
          derived.accepted() ? "it is accepted" : "it is rejected with " + std::string(name_of(derived.reason()));
      out.verdict = invalid(checked, last_time, *violation, i,
                            "its Verdict states " + stated_text(*stated) + ", but " + found);
      return out;
    }
    if (!apply_record(state, subject, StatedVerdict{stated->result, stated->reason})) {
      out.verdict = invalid(checked, last_time, ReasonCode::InvalidPayload, i, "its payload does not decode");
      return out;
    }
    state.applied_up_to = verdict.time;
    prior.insert(i + 1, verdict);
    checked += 2;
  }
  out.verdict.checked = checked;
  out.verdict.last_time = last_time;
  out.verdict.retracted = state.retracted_records;
  out.verdict.tainted = state.tainted_records;
  out.verdict.standing = derive_standing(records, state);
  return out;
}

LogVerdict verify_log(std::span<const Record> records, const VerifierRules& rules) {
  return replay_log(records, rules).verdict;
}

std::variant<State, LogVerdict> verify_and_build_state(std::span<const Record> records, const VerifierRules& rules) {
  // A valid replay has applied every accepted subject exactly as a plain
  // rebuild would, so its state is the log's state.
  ReplayOutcome outcome = replay_log(records, rules);
  if (outcome.verdict.invalid) return outcome.verdict;
  return std::move(outcome.state);
}

}  // namespace quillane
