// Replay of whole logs against their Verdicts.
#include <gtest/gtest.h>

#include "evolution_builders.h"
#include "log_fixture.h"
#include "record/identity.h"
#include "verify/verifier/replay.h"

namespace quillane {
namespace {

using namespace test;

// request, root candidate, evaluation, selection, each with its Verdict.
LogBuilder small_log() {
  LogBuilder log;
  const RecordId request = log.accepted("quillane.request.v1", request_json());
  const RecordId root = log.accepted("quillane.candidate.v1", candidate_json(CandidateBasis::Root), {cause(request)});
  const RecordId eval = log.accepted("quillane.evaluation.v1", evaluation_json(root), {use(root)});
  log.accepted("quillane.selection.v1", selection_json({root}, std::vector<Digest>{root}), {use(eval), require(root)});
  return log;
}

// Recomputes the id after an edit, so the id check still passes and only the edited property can
// fail. The result of with_computed_id is dereferenced without a check.
Record reseal(Record r) { return *with_computed_id(std::move(r)); }

// Replaces the Verdict at `index` with one stating `judgement`.
void restate(std::vector<Record>& records, std::size_t index, Judgement judgement) {
  // Builds the Verdict from the record just before it, so `index` must be at least 1 and point at
  // a Verdict. The replaced record's time is kept.
  records[index] = *materialize_verdict(records[index - 1], records[index].time, judgement);
}

std::string outcome(const LogVerdict& v) {
  // Gives either "valid" or the reason followed by the count of records checked, for example
  // "InvalidPayload after 6". The reason is read only when the log is invalid.
  return v.invalid ? std::string(name_of(*v.reason)) + " after " + std::to_string(v.checked) : "valid";
}

TEST(Replay, ValidLogs) {
  LogBuilder log = small_log();
  const auto records = log.records();
  const LogVerdict v = verify_log(records, log.rules);
  EXPECT_FALSE(v.invalid);
  // small_log has eight records: four subjects, each followed by its Verdict. Times run 1 to 8, so
  // checked and last_time both equal the size.
  EXPECT_EQ(v.checked, records.size());
  EXPECT_EQ(v.last_time, records.size());
  EXPECT_TRUE(v.retracted.empty() && v.tainted.empty());
  // An empty log is valid, and both checked and last_time stay 0.
  const LogVerdict empty = verify_log({}, log.rules);
  EXPECT_FALSE(empty.invalid);
  EXPECT_EQ(empty.checked + empty.last_time, 0u);

  auto state = verify_and_build_state(records, log.rules);
  // On success the variant holds the State; otherwise it holds something else.
  ASSERT_TRUE(std::holds_alternative<State>(state));
  EXPECT_EQ(std::get<State>(state), log.state());
  EXPECT_EQ(*build_state_unchecked(records), log.state());
}

TEST(Replay, Violations) {
  const LogBuilder base = small_log();
  struct Case {
    const char* name;
    std::function<void(std::vector<Record>&)> edit;
    std::string expected;
    std::string fault;  // the record at fault (1-based) and what failed there
  };
  // Faults in time, id, signature, evidence or schema report "after 0". Faults found during replay
  // report how many records came before the failing subject, for example 6 when record 7 lacks a
  // Verdict.
  const Case cases[] = {
      {"first time 0", [](auto& r) { r[0].time = 0; r[0] = reseal(r[0]); }, "InvalidPayload after 0", "1: its time is 0, not its position"},
      {"time gap", [](auto& r) { r[3].time = 9; r[3] = reseal(r[3]); }, "InvalidPayload after 0", "4: its time is 9, not its position"},
      {"altered id", [](auto& r) { r[4].id[0] ^= 1; }, "InvalidPayload after 0", "5: id does not match its content"},
      {"ends without verdict", [](auto& r) { r.pop_back(); }, "InvalidPayload after 6", "7: no Verdict follows it"},
      {"two verdicts", [](auto& r) {
         // Copies the Verdict at position 2, stamps it time 3 and truncates the log behind it, so
         // record 3 is a second Verdict for record 1.
         Record second = r[1];
         second.time = 3;
         second = reseal(second);
         r.resize(2);
         r.push_back(second);
       }, "InvalidPayload after 2", "3: second Verdict for one record"},
      {"accept for a rejected record", [](auto& r) {
         // A continuation without a parent is LineageInvalid.
         LogBuilder b;
         // A separate builder seeded with the request produces the parentless continuation. It is
         // then restamped to time 3 and resealed so it sits at position 3, with its false Accept
         // Verdict at 4.
         b.append(r[0]);
         PendingRecord p = b.pending("quillane.candidate.v1", candidate_json(CandidateBasis::Continuation), {cause(r[0].id)});
         Record bad = b.finish(p);
         bad.time = 3;
         bad = reseal(bad);
         r.resize(2);
         r.push_back(bad);
         r.push_back(*materialize_verdict(bad, 4, Judgement::accept()));
       }, "LineageInvalid after 2", "3: its Verdict states Accept, but it is rejected with LineageInvalid"},
      {"reject for an accepted record", [](auto& r) { restate(r, 3, ReasonCode::SelectionInvalid); }, "InvalidPayload after 2", "3: its Verdict states Reject (SelectionInvalid), but it is accepted"},
      {"wrong reason", [](auto& r) {
         LogBuilder b;
         b.append(r[0]);
         // The outcome carries the reason replay derives, LineageInvalid, not the SelectionInvalid
         // the Verdict claims.
         Record bad = b.finish(b.pending("quillane.candidate.v1", candidate_json(CandidateBasis::Continuation)));
         r.resize(2);
         r.push_back(bad);
         r.push_back(*materialize_verdict(bad, 4, ReasonCode::SelectionInvalid));
       }, "LineageInvalid after 2", "3: its Verdict states Reject (SelectionInvalid), but it is rejected with LineageInvalid"},
      {"signed verdict", [](auto& r) {
         r[1].author.signature = Signature{"00", {1}};
         r[1] = reseal(r[1]);
       }, "InvalidPayload after 0", "2: Verdict carries a signature"},
      {"verdict evidence", [](auto& r) {
         r[1].evidence = Evidence::Reported;
         r[1] = reseal(r[1]);
       }, "InvalidPayload after 0", "2: Verdict evidence is not Deterministic"},
      {"verdict with the action schema", [](auto& r) {
         // A schema mismatch is reported as KindSchemaMismatch rather than InvalidPayload.
         r[1].schema = schema_id("quillane.action.v1");
         r[1] = reseal(r[1]);
       }, "KindSchemaMismatch after 0", "2: Verdict without the verdict schema"},
      {"verdict for another subject", [](auto& r) {
         // A Verdict's subject comes from its refs, not its position. Pointing record 4 at record
         // 1 makes it a duplicate Verdict, while record 3 is left without one.
         r[3].refs = {cause(r[0].id)};
         r[3] = reseal(r[3]);
       }, "InvalidPayload after 2", "4: second Verdict for one record"},
      {"accept with a reason", [](auto& r) {
         // A reason inside an Accept is blamed on the subject, position 1, not on the Verdict at
         // position 2.
         const std::string text = R"({"reason":"Refused","result":"Accept"})";
         r[1].data.assign(text.begin(), text.end());
         r[1] = reseal(r[1]);
       }, "InvalidPayload after 0", "1: its Verdict states Accept (Refused), but it is accepted"},
      {"verdict first", [](auto& r) { r.erase(r.begin()); for (std::size_t i = 0; i < r.size(); ++i) { r[i].time = i + 1; r[i] = reseal(r[i]); } },
       "RefUnresolved after 0", "1: Verdict judges no earlier record"},
  };
  for (const auto& c : cases) {
    // Every case edits a fresh copy, so edits never accumulate across cases.
    std::vector<Record> records = base.records();
    c.edit(records);
    const LogVerdict v = verify_log(records, base.rules);
    EXPECT_EQ(outcome(v), c.expected) << c.name;
    EXPECT_EQ(std::to_string(v.fault_position) + ": " + v.fault, c.fault) << c.name;
  }
}

TEST(Replay, RejectedSubjectsChangeNothing) {
  LogBuilder log;
  const RecordId request = log.accepted("quillane.request.v1", request_json());
  const auto rejected = log.commit("quillane.candidate.v1", candidate_json(CandidateBasis::Continuation), {use(request)});
  EXPECT_EQ(judgement_name(rejected.judgement), "LineageInvalid");
  EXPECT_FALSE(log.state().accepted(rejected.id));
  // A rejected record adds no dependents, even for the request it uses.
  EXPECT_FALSE(log.state().epistemic_dependents.contains(request));
  const LogVerdict v = verify_log(log.records(), log.rules);
  EXPECT_FALSE(v.invalid) << outcome(v);
}

TEST(Replay, RetractionReportsRetractedAndTainted) {
  LogBuilder log;
  const RecordId root = log.accepted("quillane.candidate.v1", candidate_json(CandidateBasis::Root));
  const RecordId eval = log.accepted("quillane.evaluation.v1", evaluation_json(root), {use(root)});
  const RecordId sel = log.accepted("quillane.selection.v1", selection_json({root}, std::vector<Digest>{root}),
                                    {use(eval), require(root)});
  log.accepted("quillane.retraction.v1", retraction_json(root), {cause(root)}, "provider");
  const LogVerdict v = verify_log(log.records(), log.rules);
  ASSERT_FALSE(v.invalid) << outcome(v);
  // The retraction retracts only root. eval uses root and sel uses eval and requires root, so both
  // are tainted.
  EXPECT_EQ(v.retracted, std::set<RecordId>{root});
  EXPECT_EQ(v.tainted, (std::set<RecordId>{eval, sel}));
}

}  // namespace
}  // namespace quillane
