// Receipts shaped to be expensive to validate, in small versions: each keeps
// its verdicts, its standing and its report text. (Their cost at full size is
// measured by bench/hostile_receipt_bench, not asserted here.)
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "activity_fixture.h"
#include "receipt/validate.h"
#include "receipt_fixture.h"

namespace quillane {
namespace {

using namespace test;

Report validate_log(const LogBuilder& log, std::vector<std::string> profiles = {}) {
  return validate_with_profiles(bytes_of(receipt_of(log)), {}, profiles);
}

// The start of the SHA-256 of the report's text: every line of it (ids,
// blocks, profile details) as it was before the cost of any check changed.
std::string text_digest(const Report& report) { return hex_encode(sha256(report_text(report))).substr(0, 16); }

// "title (n):" and one indented line per id, as the report writes a block.
std::string block(const std::string& title, const std::set<RecordId>& ids) {
  std::string out = title + " (" + std::to_string(ids.size()) + "):\n";
  for (const RecordId& id : ids) out += "  " + hex_encode(id) + "\n";
  return out;
}

// One record retracted over and over, with records resting on it before,
// between and after the retractions.
TEST(ExpensiveReceipts, RetractingOneRecordAgain) {
  VerifierRules rules = test_rules();
  rules.evidence_thresholds.clear();  // so that records resting on a retracted one are accepted, tainted
  LogBuilder log(rules);
  const RecordId target = log.accepted("quillane.candidate.v1", candidate_json(CandidateBasis::Root));
  std::set<RecordId> tainted;
  auto depend = [&](int i) {
    tainted.insert(log.accepted("quillane.evaluation.v1", evaluation_json(target, true, "check " + std::to_string(i)),
                                {use(target)}));
  };
  auto retract = [&] { log.accepted("quillane.retraction.v1", retraction_json(target), {cause(target)}, "provider"); };
  depend(0);
  depend(1);
  const RecordId selection = log.accepted("quillane.selection.v1", selection_json({target}, std::vector{target}),
                                          {use(*tainted.begin()), require(target)});
  tainted.insert(selection);
  retract();
  depend(2);
  retract();
  retract();
  depend(3);
  retract();

  const Report report = validate_log(log);
  EXPECT_EQ(report.status, ValidationStatus::Tainted);
  EXPECT_EQ(report.retracted, std::set<RecordId>{target});
  EXPECT_EQ(report.tainted, tainted);
  EXPECT_EQ(report.standing.compromised, std::set<RecordId>{target});
  EXPECT_EQ(report.standing.unsound, std::set<RecordId>{selection});
  EXPECT_TRUE(report.standing.restorations.empty());
  EXPECT_EQ(text_digest(report), "c0a93a4dc41e7af9");
}

PlanTask done_on(const RecordId& result, int i) {
  PlanTask t;
  t.id = "task " + std::to_string(i);
  t.description = "shard " + std::to_string(i);
  t.status = TaskStatus::Done;
  t.result_record_id = result;
  return t;
}

// Records that read another record's payload many times over: plan tasks
// naming one Result, Actions under one Request, Results of one Action, and
// Selections using one Evaluation; with the rejections those reads decide.
TEST(ExpensiveReceipts, ManyRecordsReadingOnePayload) {
  WorkLog w;
  const RecordId cap = w.capability(CapabilityMode::Auto);
  ActionData big = w.act();
  big.params = Json(std::string(3000, 'p'));
  const RecordId action = w.action(big, {require(cap)}).id;
  // A Result under the external schema for an internal Action.
  EXPECT_EQ(judgement_name(w.result(action, kReceiptSchema).judgement), "InvalidPayload");
  const RecordId result = w.result(action).id;
  std::vector<PlanTask> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(done_on(result, i));
  EXPECT_EQ(judgement_name(w.b.commit(kPlanSchema, plan_data_json({w.request, tasks, PlanStatus::Completed}),
                                      {cause(w.request)})
                               .judgement),
            "Accept");
  // The same tasks under another request: the Result's Action is not its own.
  const RecordId other = w.b.accepted(kRequestSchema, work_request_json("another"));
  EXPECT_EQ(judgement_name(
                w.b.commit(kPlanSchema, plan_data_json({other, tasks, PlanStatus::Completed}), {cause(other)}).judgement),
            "InvalidPayload");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(w.action(w.act(), {require(cap)}).judgement.accepted());
  ActionData elsewhere = w.act();
  elsewhere.scope = sha256_utf8("another scope");
  EXPECT_EQ(judgement_name(w.action(elsewhere, {require(cap)}).judgement), "InvalidPayload");

  const RecordId c1 = w.b.accepted("quillane.candidate.v1", candidate_json(CandidateBasis::Root));
  const RecordId c2 = w.b.accepted("quillane.candidate.v1", candidate_json(CandidateBasis::Root));
  const RecordId eval = w.b.accepted("quillane.evaluation.v1", evaluation_json(c1, true, std::string(3000, 'c')),
                                     {use(c1)});
  for (int i = 0; i < 3; ++i)
    w.b.accepted("quillane.selection.v1", selection_json({c1}, std::vector{c1}, "pick " + std::to_string(i)),
                 {use(eval), require(c1)});
  // An evaluation of a candidate the Selection does not consider.
  EXPECT_EQ(judgement_name(w.b.commit("quillane.selection.v1", selection_json({c2}, std::vector{c2}),
                                      {use(eval), require(c2)})
                               .judgement),
            "SelectionInvalid");

  const Report report = validate_log(w.b);
  EXPECT_EQ(report.status, ValidationStatus::Clean);
  EXPECT_EQ(report.checked_records, report.record_count);
  EXPECT_EQ(text_digest(report), "8374c448e0df19b8");
}

// Claims for several requests, two of them for one request, judged by the
// delivery profile.
TEST(ExpensiveReceipts, ManyDeliveryClaims) {
  LogBuilder log;
  const ArtifactRef built{"sha256", std::string(64, 'a'), std::nullopt};
  std::vector<RecordId> selections;
  auto claim = [&](const RecordId& request, const RecordId& requirement, const std::string& key) {
    CandidateData c = candidate(CandidateBasis::Root);
    c.artifacts = std::vector{built};
    const RecordId cand = log.accepted("quillane.candidate.v1", candidate_data_json(c), {cause(request)});
    EvaluationDataV2 e = evaluation_v2(cand);
    e.criterion = key;
    e.evidence = {built};
    e.requirements = {requirement};
    const RecordId eval = log.accepted("quillane.evaluation.v2", evaluation_data_v2_json(e),
                                       {use(cand), use(requirement)});
    selections.push_back(log.accepted("quillane.selection.v1", selection_json({cand}, std::vector{cand}),
                                      {use(eval), require(cand)}));
  };
  for (int n = 0; n < 3; ++n) {
    const RecordId request = log.accepted("quillane.request.v1", request_json("deliver " + std::to_string(n)));
    const std::string key = "tests " + std::to_string(n);
    const RecordId requirement = log.accepted("quillane.requirement.v1", requirement_json(key), {cause(request)});
    log.accepted("quillane.requirement.v1", requirement_json("docs " + std::to_string(n)), {cause(request)});
    claim(request, requirement, key);
    if (n == 1) claim(request, requirement, key);
  }

  const Report report = validate_log(log, {"delivery-receipt-v1"});
  EXPECT_EQ(report.status, ValidationStatus::Clean);
  ASSERT_EQ(report.profiles.size(), 1u);
  const ProfileResult& delivery = report.profiles[0];
  EXPECT_EQ(delivery.status, ProfileStatus::NonConformant);  // the docs requirements are never covered
  EXPECT_NE(delivery.clauses[0].detail.find("; superseded: " + short_id(selections[1])), std::string::npos);
  EXPECT_EQ(text_digest(report), "b9882f4e3ab652a3");
}

// A chain of reaffirmations alternating between a bad and a good Evaluation,
// the bad one retracted: every other link is unsound, and each is restored
// by every later clean link, as walking up the chain from each clean link
// finds them.
TEST(ExpensiveReceipts, LongRestoredChain) {
  VerifierRules rules = test_rules();
  rules.admin_retraction_actors = {"user"};
  LogBuilder log(rules);
  const RecordId cand = log.accepted("quillane.candidate.v1", candidate_json(CandidateBasis::Root));
  const RecordId bad = log.accepted("quillane.evaluation.v1", evaluation_json(cand, true, "bad"), {use(cand)});
  const RecordId good = log.accepted("quillane.evaluation.v1", evaluation_json(cand, true, "good"), {use(cand)});
  std::vector<RecordId> chain;
  for (int i = 0; i < 9; ++i) {
    std::vector<Ref> refs = {use(i % 2 == 0 ? bad : good), require(cand)};
    if (i > 0) refs.push_back(replace(chain.back()));
    chain.push_back(log.accepted("quillane.selection.v1", selection_json({cand}, std::vector{cand}), refs));
  }
  log.accepted("quillane.retraction.v1", retraction_json(bad), {cause(bad)}, "user");

  std::set<RecordId> unsound;
  std::map<RecordId, std::set<RecordId>> restorations;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i % 2 == 0) {
      unsound.insert(chain[i]);
      continue;
    }
    for (std::size_t up = i; up-- > 0;) restorations[chain[up]].insert(chain[i]);
  }
  std::string expected = "unsound selections (" + std::to_string(unsound.size()) + "):\n";
  for (const RecordId& id : unsound) expected += "  " + hex_encode(id) + "\n";
  expected += "restorations (" + std::to_string(unsound.size() - 1) + "):\n";
  for (const RecordId& id : unsound) {
    if (!restorations.contains(id)) continue;  // the last link has no later clean one
    expected += "  " + hex_encode(id) + " <- \n";
    for (const RecordId& r : restorations[id]) expected += "    " + hex_encode(r) + "\n";
  }

  const Report report = validate_log(log);
  EXPECT_EQ(report.status, ValidationStatus::Tainted);
  EXPECT_EQ(report.standing.unsound, unsound);
  EXPECT_EQ(report.standing.restorations.size(), unsound.size() - 1);
  EXPECT_EQ(report.standing.restorations.at(chain[0]).size(), chain.size() / 2);
  const std::string text = report_text(report);
  EXPECT_NE(text.find(block("tainted", unsound)), std::string::npos);
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  EXPECT_EQ(text_digest(report), "aa3128a8fc8534a2");
}

}  // namespace
}  // namespace quillane
