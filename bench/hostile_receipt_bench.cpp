// Validation cost of receipts built to be expensive, all within the receipt
// limits, beside a plain receipt of similar size: time and peak memory per
// receipt byte, measured in one run.
//
//   hostile_receipt_bench [--runs N] [--scale F] [--before BINARY]
//
// Every receipt is written to a scratch directory and validated by a fresh
// process (this program with --measure), so that each peak is its own. With
// --before, an older build of this program measures the same files too, and
// the table shows both. --scale shrinks every shape for a quick run.
//
//   hostile_receipt_bench --measure FILE RUNS [PROFILE...]
//
// validates FILE RUNS times with the standard limits and the given profiles
// and prints one line: the median time, the peak memory growth during
// validation, the status and, when the report has restorations, the size of
// its text form and the time to write it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/jcs_writer.h"
#include "base/schema.h"
#include "log/writer/subject_builder.h"
#include "receipt/receipt.h"
#include "receipt/validate.h"
#include "record/activity_payloads.h"
#include "record/evolution_payloads.h"

namespace quillane::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Digest set as both space and thread of every record and passed to VerifierRules::make, so the
// rules and the records name the same space.
const Digest kSpace = sha256_utf8("hostile receipt bench space");

// Rules shared by the log builder and Receipt::make. The four role names here are the only authors
// add accepts, because role_of looks them up with at(). The "user" entry in
// admin_retraction_actors matches the author of the retractions in plain and reaffirmation_chain.
VerifierRules bench_rules() {
  VerifierRules rules = VerifierRules::make(kSpace, 200).with_baseline_thresholds();
  rules.author_roles = {{"user", AuthorType::User},
                        {"provider", AuthorType::Provider},
                        {"system", AuthorType::System},
                        {"executor", AuthorType::Executor}};
  rules.admin_retraction_actors = {"user"};
  return rules;
}

// Rebuilds the rules on every call. An author outside the four names makes map::at throw
// std::out_of_range, and nothing in this program catches it.
AuthorType role_of(const std::string& author) { return bench_rules().author_roles.at(author); }

// Builds a log in memory the way the log writer does, except that nothing is
// judged: every subject is stated accepted. Validation tells whether that was
// right (the expected status is checked when the receipt is measured).
class Log {
 public:
  Log() : rules_(bench_rules()) {}

  // Appends a subject and an accept verdict for it, and returns the subject's id, the digest that
  // later records put in their refs. The kind comes from the rules' schema map, so an unknown
  // schema name also throws from at().
  RecordId add(std::string_view schema_name, const std::string& author, const Json& payload, std::vector<Ref> refs) {
    PendingRecord p;
    p.author = Author{author, role_of(author), std::nullopt};
    const std::string bytes = *canonical_json(payload);
    p.data.assign(bytes.begin(), bytes.end());
    p.refs = std::move(refs);
    p.space = p.thread = kSpace;
    p.schema = schema_id(schema_name);
    p.kind = rules_.kind_schema_map.at(p.schema);
    // finish_subject gets the next 1-based position and the state and prior index as they stand
    // before this record, so add must be called in log order. Verdicts take positions too, so
    // subjects land at 1, 3, 5 and so on.
    auto subject = finish_subject(std::move(p), records_.size() + 1, state_, prior_, nullptr);
    // The verdict is timed one tick after its subject. applied_up_to is then set to the verdict's
    // time, so the next subject is finished after both.
    auto verdict = materialize_verdict(*subject, subject->time + 1, Judgement::accept());
    // Each record enters prior_ under its own deque index right after it is appended: the subject
    // at size-1, then the verdict at the following index.
    records_.push_back(std::move(*subject));
    prior_.insert(records_.size() - 1, records_.back());
    records_.push_back(std::move(*verdict));
    prior_.insert(records_.size() - 1, records_.back());
    (void)apply_record(state_, records_[records_.size() - 2], StatedVerdict{});
    // The subject, second from the end, was applied with a default StatedVerdict and its result
    // dropped. The state then counts as applied through the verdict's time.
    state_.applied_up_to = records_.back().time;
    // The subject sits behind its own verdict, so its id is the one returned, not the verdict's.
    return records_[records_.size() - 2].id;
  }

  // Serialises the whole log as one receipt under the same rules it was built with, copying the
  // deque into the vector that Receipt::make takes.
  std::string bytes() const {
    return *Receipt::make(std::vector<Record>(records_.begin(), records_.end()), rules_).to_bytes();
  }

 private:
  VerifierRules rules_;
  // Every record in commit order, each subject directly followed by its verdict.
  std::deque<Record> records_;
  // Position index over records_, filled as each record is appended and read by finish_subject for
  // the next one.
  PriorIndex prior_;
  // State after each applied subject, which finish_subject reads when finishing the next subject.
  State state_;
};

// One helper per reference type used by the builders below, each pairing the type with a target
// record id.
Ref cause(const Digest& d) { return Ref{RefType::Cause, d}; }
Ref use(const Digest& d) { return Ref{RefType::Use, d}; }
Ref require(const Digest& d) { return Ref{RefType::Require, d}; }
Ref replace(const Digest& d) { return Ref{RefType::Replace, d}; }

// Deterministic hex of a given length: the hex of SHA-256 of n's decimal form, doubled until it is
// long enough, then cut. For a length of 40 this is the first 40 of the digest's 64 hex
// characters; longer lengths repeat it.
std::string hex_of(std::size_t n, std::size_t length) {
  std::string s = hex_encode(sha256_utf8(std::to_string(n)));
  while (s.size() < length) s += s;
  return s.substr(0, length);
}

// Printable filler of `bytes` characters, each written as three in a receipt
// (a payload byte below 100 and its comma), as most text is.
std::string filler(std::size_t bytes) {
  // kWords has 24 characters, so filler(30) appends it twice, to 48, then cuts to 30 and may end
  // mid-phrase.
  static const std::string kWords = "a cab, a bead, 42 bags; ";
  std::string s;
  s.reserve(bytes);
  while (s.size() < bytes) s += kWords;
  s.resize(bytes);
  return s;
}

Json request(const std::string& objective) {
  RequestData r;
  r.objective = objective;
  return request_data_json(r);
}

Json requirement(const std::string& key) {
  RequirementData r;
  r.key = key;
  r.description = "the change keeps every existing test passing and documents " + key;
  r.required = true;
  return requirement_data_json(r);
}

// The same n always gives the same artifact. plain and delivery_claims rely on this to put
// artifact(n) both on a candidate and in its evaluation's evidence.
ArtifactRef artifact(std::size_t n) { return ArtifactRef{"sha256", hex_of(n, 64), "report-" + std::to_string(n)}; }

// Tree and commit are fixed (hex_of 7 and 8), so candidates differ only in basis, parent and
// artifacts.
Json candidate(CandidateBasis basis, std::optional<Digest> parent = std::nullopt,
               std::optional<std::vector<ArtifactRef>> artifacts = std::nullopt) {
  CandidateData c;
  c.source.git.tree = hex_of(7, 40);
  c.source.git.commit = hex_of(8, 40);
  c.basis = basis;
  c.parent = parent;
  c.note = "rebased on main, lint clean";
  c.artifacts = std::move(artifacts);
  return candidate_data_json(c);
}

Json evaluation(const Digest& candidate, const std::string& criterion, bool passed = true) {
  EvaluationData e;
  e.candidate = candidate;
  e.criterion = criterion;
  e.outcome = passed ? PlainOutcome::Passed : PlainOutcome::Failed;
  return evaluation_data_json(e);
}

// The requirement digests are sorted before they are stored, so the order the caller gives (such
// as {r1, r2}) does not change the payload. Evaluator, procedure, outcome and basis are fixed.
Json evaluation_v2(const Digest& candidate, std::vector<ArtifactRef> evidence, std::vector<Digest> requirements) {
  EvaluationDataV2 e;
  e.candidate = candidate;
  e.criterion = "unit and integration tests, coverage above 80 percent";
  e.procedure = "make check";
  e.outcome = PlainOutcomeV2::Passed;
  e.evaluator = DeciderBinding{"ci", "2.4.1", sha256_utf8("procedure"), sha256_utf8("input")};
  e.basis = Basis::Recomputed;
  e.evidence = std::move(evidence);
  std::sort(requirements.begin(), requirements.end());
  e.requirements = std::move(requirements);
  return evaluation_data_v2_json(e);
}

// Considers and selects only the chosen candidate. Callers that build many selections on one
// candidate pass distinct objectives so that the payloads differ.
Json selection(const Digest& chosen, const std::string& objective = "pick the change to ship") {
  SelectionData s;
  s.objective = objective;
  s.considered = {chosen};
  s.outcome.selected = std::vector<Digest>{chosen};
  s.rationale = "the only candidate that passed";
  return selection_data_json(s);
}

Json capability(const std::string& action_class) {
  return capability_data_json({"provider", action_class, Digest{}, CapabilityMode::Auto, std::nullopt});
}

Json action(const Digest& request, Json params) {
  return action_data_json({request, "run", Digest{}, ExecMode::Internal, std::move(params)});
}

// Every result has status Success and a fixed summary. Artifacts are present only when the caller
// gives them.
Json result(const Digest& action, std::optional<std::vector<ArtifactRef>> artifacts = std::nullopt) {
  return result_data_json({action, ResultStatus::Success, "exit 0; 412 tests passed", std::move(artifacts)});
}

// The command names test file n, so action payloads built with different n differ.
Json params_object(std::size_t n) {
  JsonObject o;
  o.emplace_back("command", Json("pytest -q tests/unit/test_" + std::to_string(n) + ".py"));
  o.emplace_back("cwd", Json("/work/checkout"));
  o.emplace_back("timeout_seconds", Json(600));
  o.emplace_back("env", Json(JsonObject{{"PYTHONHASHSEED", Json("0")}, {"CI", Json("true")}}));
  return Json(std::move(o));
}

// Scales a count, truncating, and never returns less than 2. For example, scale 0.001 on 1900
// gives 1.9, which truncates to 1 and is raised to 2. The floor keeps plain's n == 1 retraction
// branch reachable at any scale.
std::size_t scaled(double scale, std::size_t n) { return std::max<std::size_t>(2, static_cast<std::size_t>(n * scale)); }

// A plain, realistic log: per work item a request with two requirements, an
// action and its result, two candidates, two extended evaluations of the
// second, a selection and a continuation; one retraction near the start.
std::string plain(double scale) {
  Log log;
  const RecordId cap = log.add("quillane.capability.v1", "user", capability("run"), {});
  RecordId retract_me{};
  // At scale 1 this is 1900 items of eleven subjects each, plus the capability and one retraction:
  // 20902 subjects, or 41804 records with their verdicts.
  const std::size_t items = scaled(scale, 1900);
  for (std::size_t n = 0; n < items; ++n) {
    const RecordId req = log.add("quillane.request.v1", "user",
                                 request("Fix the flaky upload test in service " + std::to_string(n) +
                                         " and make the retry policy configurable; keep the public API as it is."),
                                 {});
    const RecordId r1 = log.add("quillane.requirement.v1", "user", requirement("tests-" + std::to_string(n)),
                                {cause(req)});
    const RecordId r2 = log.add("quillane.requirement.v1", "user", requirement("docs-" + std::to_string(n)),
                                {cause(req)});
    const RecordId act = log.add("quillane.action.v1", "provider", action(req, params_object(n)), {require(cap)});
    log.add("quillane.result.v1", "executor", result(act, std::vector<ArtifactRef>{artifact(n)}), {cause(act)});
    const RecordId first = log.add("quillane.candidate.v1", "provider", candidate(CandidateBasis::Root), {cause(req)});
    const RecordId second = log.add("quillane.candidate.v1", "provider",
                                    candidate(CandidateBasis::Root, std::nullopt, std::vector<ArtifactRef>{artifact(n)}),
                                    {cause(req)});
    // The extended evaluation cites the second candidate's artifact as evidence and lists both
    // requirements. Its refs Use each record its payload names.
    const RecordId e1 = log.add("quillane.evaluation.v2", "executor", evaluation_v2(second, {artifact(n)}, {r1, r2}),
                                {use(second), use(r1), use(r2)});
    const RecordId e2 = log.add("quillane.evaluation.v1", "executor", evaluation(first, "lint"), {use(first)});
    (void)e2;
    SelectionData s;
    s.objective = "ship the upload fix " + std::to_string(n);
    s.considered = {first, second};
    // first and second are digests, so sorting puts them in digest order rather than creation
    // order.
    std::sort(s.considered.begin(), s.considered.end());
    s.outcome.selected = std::vector<Digest>{second};
    s.rationale = "second candidate passes every required check";
    // The selection Uses both evaluations, including e2, which is the record the item-1 retraction
    // targets. Both plain rows in the table expect Tainted.
    const RecordId sel = log.add("quillane.selection.v1", "provider", selection_data_json(s),
                                 {use(e1), use(e2), require(second)});
    log.add("quillane.candidate.v1", "provider", candidate(CandidateBasis::Continuation, second), {cause(sel)});
    // retract_me is set from item 0 and retracted at the end of item 1, so the retraction follows
    // both the record it names and item 1's records.
    if (n == 0) retract_me = e2;
    if (n == 1) log.add("quillane.retraction.v1", "user", retraction_data_json({retract_me, "flaky"}),
                        {cause(retract_me)});
  }
  return log.bytes();
}

// One Candidate, `dependents` Evaluations that Use it, then `retractions`
// Retractions of it.
std::string retraction_fan(double scale) {
  Log log;
  const RecordId target = log.add("quillane.candidate.v1", "provider", candidate(CandidateBasis::Root), {});
  // At scale 1 this makes 10000 evaluations with distinct criteria, then 10000 retractions of the
  // same candidate with distinct reasons, so no two payloads repeat.
  for (std::size_t i = 0, n = scaled(scale, 10'000); i < n; ++i)
    log.add("quillane.evaluation.v1", "executor", evaluation(target, "check " + std::to_string(i)), {use(target)});
  for (std::size_t i = 0, n = scaled(scale, 10'000); i < n; ++i)
    log.add("quillane.retraction.v1", "provider", retraction_data_json({target, "again " + std::to_string(i)}),
            {cause(target)});
  return log.bytes();
}

// One Action with large params, its Result, and a completed Plan whose every
// task names that Result.
std::string plan_on_large_action(double scale) {
  Log log;
  const RecordId cap = log.add("quillane.capability.v1", "user", capability("run"), {});
  const RecordId req = log.add("quillane.request.v1", "user", request("run the suite"), {});
  // The params is one JSON string of 10 million filler characters at scale 1. At three receipt
  // bytes per character, this is about 30 MB of the receipt.
  const RecordId act =
      log.add("quillane.action.v1", "provider", action(req, Json(filler(scaled(scale, 10'000'000)))), {require(cap)});
  const RecordId res = log.add("quillane.result.v1", "executor", result(act), {cause(act)});
  PlanData plan;
  plan.request_id = req;
  plan.status = PlanStatus::Completed;
  // Every task is Done and names the same Result, so at scale 1 the plan repeats one reference
  // 5000 times.
  for (std::size_t i = 0, n = scaled(scale, 5'000); i < n; ++i) {
    PlanTask t;
    t.id = "task-" + std::to_string(i);
    t.description = "run shard " + std::to_string(i);
    t.status = TaskStatus::Done;
    t.result_record_id = res;
    plan.tasks.push_back(std::move(t));
  }
  log.add("quillane.plan.v1", "provider", plan_data_json(plan), {cause(req)});
  return log.bytes();
}

// Many Actions on one Request with a large objective.
std::string actions_on_large_request(double scale) {
  Log log;
  const RecordId cap = log.add("quillane.capability.v1", "user", capability("run"), {});
  // A request objective of 12 million filler characters at scale 1, followed by 2000 actions whose
  // payloads each name that request.
  const RecordId req = log.add("quillane.request.v1", "user", request(filler(scaled(scale, 12'000'000))), {});
  for (std::size_t i = 0, n = scaled(scale, 2'000); i < n; ++i)
    log.add("quillane.action.v1", "provider", action(req, params_object(i)), {require(cap)});
  return log.bytes();
}

// Many Selections that use one Evaluation with a large criterion.
std::string selections_on_large_evaluation(double scale) {
  Log log;
  const RecordId req = log.add("quillane.request.v1", "user", request("pick"), {});
  const RecordId cand = log.add("quillane.candidate.v1", "provider", candidate(CandidateBasis::Root), {cause(req)});
  // The evaluation criterion is 15 million filler characters at scale 1. 4500 selections each Use
  // this evaluation, and their objectives "pick i" keep them distinct.
  const RecordId eval = log.add("quillane.evaluation.v1", "executor",
                                evaluation(cand, filler(scaled(scale, 15'000'000))), {use(cand)});
  for (std::size_t i = 0, n = scaled(scale, 4'500); i < n; ++i)
    log.add("quillane.selection.v1", "provider", selection(cand, "pick " + std::to_string(i)),
            {use(eval), require(cand)});
  return log.bytes();
}

// Delivery claims, one per request: requirement, candidate with an artifact,
// an extended evaluation covering the requirement with that artifact as
// evidence, and the selection.
std::string delivery_claims(double scale) {
  Log log;
  // Five subjects per request: 4000 × 5 = 20000 subjects at scale 1. The requirement key "tests"
  // repeats, so items differ by objective and by artifact(n).
  for (std::size_t n = 0, count = scaled(scale, 4'000); n < count; ++n) {
    const RecordId req = log.add("quillane.request.v1", "user", request("deliver item " + std::to_string(n)), {});
    const RecordId r = log.add("quillane.requirement.v1", "user", requirement("tests"), {cause(req)});
    const RecordId cand = log.add("quillane.candidate.v1", "provider",
                                  candidate(CandidateBasis::Root, std::nullopt, std::vector<ArtifactRef>{artifact(n)}),
                                  {cause(req)});
    // The evidence is the same artifact(n) the candidate carries, and the one requirement is both
    // listed in the payload and Used in the refs.
    const RecordId eval = log.add("quillane.evaluation.v2", "executor", evaluation_v2(cand, {artifact(n)}, {r}),
                                  {use(cand), use(r)});
    log.add("quillane.selection.v1", "provider", selection(cand), {use(eval), require(cand)});
  }
  return log.bytes();
}

// A chain of reaffirming Selections that alternate between a bad and a good
// Evaluation; the bad one is retracted, so every other link is unsound and
// restored by every later clean link.
std::string reaffirmation_chain(double scale) {
  Log log;
  const RecordId req = log.add("quillane.request.v1", "user", request("pick"), {});
  const RecordId cand = log.add("quillane.candidate.v1", "provider", candidate(CandidateBasis::Root), {cause(req)});
  const RecordId bad = log.add("quillane.evaluation.v1", "executor", evaluation(cand, "bad"), {use(cand)});
  const RecordId good = log.add("quillane.evaluation.v1", "executor", evaluation(cand, "good"), {use(cand)});
  // The first link Uses bad. From i = 1 on, odd i Uses good and even i Uses bad, and each link
  // Replaces the one before, for 8000 links at scale 1.
  RecordId previous = log.add("quillane.selection.v1", "provider", selection(cand), {use(bad), require(cand)});
  for (std::size_t i = 1, n = scaled(scale, 8'000); i < n; ++i)
    previous = log.add("quillane.selection.v1", "provider", selection(cand),
                       {use(i % 2 == 0 ? bad : good), require(cand), replace(previous)});
  // The retraction of bad comes after the whole chain.
  log.add("quillane.retraction.v1", "user", retraction_data_json({bad, "wrong"}), {cause(bad)});
  return log.bytes();
}

// ---- measuring ----

std::uint64_t status_kib(const char* field) {
  // Reads the process's own status and returns the number after the first line that starts with
  // the field (rfind at 0 is a prefix test). The number is in kB, as the kernel writes it;
  // strtoull skips the spaces after the colon. Returns 0 if the field is absent or the file cannot
  // be read.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  return 0;
}

// Upper median: four values give the third smallest. An empty vector gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int measure(const char* file, int runs, std::vector<std::string> profiles) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Resident size before validation is the baseline. VmHWM is the peak over the process's whole
  // life, including reading the file, so the printed growth is VmHWM minus this, floored at 0.
  const std::uint64_t before_kib = status_kib("VmRSS:");
  std::vector<double> ms;
  // Holds the last run's report, which supplies the status, the profile results and the text.
  Report report;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    // Uses the standard limits, with no raised size limit.
    report = validate_with_profiles(bytes, ValidationLimits{}, profiles);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const std::uint64_t peak_kib = status_kib("VmHWM:");
  std::string profile_status;
  for (const ProfileResult& p : report.profiles) profile_status += " " + p.id + "=" + std::string(profile_status_name(p.status));
  // The text form, as a check that results are unchanged (its digest) and
  // as the cost of expanding the standing section.
  std::vector<double> t;
  std::string text;
  // The text is timed max(1, runs/2) times, so 5 runs give 2. Before each timing the text is
  // emptied and its buffer released, so every timing includes a fresh allocation.
  for (int i = 0; i < std::max(1, runs / 2); ++i) {
    text.clear();
    text.shrink_to_fit();
    const auto start = Clock::now();
    text = report_text(report);
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // text_peak_kib reads VmHWM again after the text loop, so it covers validation and text
  // together. Only the first 16 hex characters of the text's SHA-256 are printed, which is enough
  // to compare builds.
  std::printf("ms=%.1f peak_kib=%llu status=%s text_bytes=%zu text_ms=%.1f text_peak_kib=%llu text_sha=%s%s\n",
              median(ms), static_cast<unsigned long long>(peak_kib > before_kib ? peak_kib - before_kib : 0),
              std::string(validation_status_name(report.status)).c_str(), text.size(), median(t),
              static_cast<unsigned long long>(status_kib("VmHWM:") - before_kib),
              hex_encode(sha256(text)).substr(0, 16).c_str(), profile_status.c_str());
  return 0;
}

// One parsed output line of measure, with the KiB figures converted to bytes.
struct Measured {
  double ms = 0;
  double peak_bytes = 0;
  std::string status;
  double text_bytes = 0, text_ms = 0, text_peak_bytes = 0;
  std::string rest;  // the text digest and the profile statuses
};

// Runs `binary --measure file runs profiles...` and parses its line.
Measured run_measure(const std::string& binary, const std::string& file, int runs,
                     const std::vector<std::string>& profiles) {
  // Binary and file are wrapped in single quotes for the shell that popen starts. Profile ids are
  // appended without quotes.
  std::string command = "'" + binary + "' --measure '" + file + "' " + std::to_string(runs);
  for (const std::string& p : profiles) command += " " + p;
  Measured m;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return m;
  // Only the first line is read, up to 4095 characters. If popen fails or nothing is printed,
  // every field stays zero or empty.
  char line[4096] = {};
  if (std::fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string field;
    while (fields >> field) {
      // Each field has the form key=value. Keys not parsed here, such as text_sha and the profile
      // id=status pairs, collect in rest, which run compares between builds.
      const auto eq = field.find('=');
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "ms") m.ms = std::stod(value);
      else if (key == "peak_kib") m.peak_bytes = std::stod(value) * 1024;
      else if (key == "status") m.status = value;
      else if (key == "text_bytes") m.text_bytes = std::stod(value);
      else if (key == "text_ms") m.text_ms = std::stod(value);
      else if (key == "text_peak_kib") m.text_peak_bytes = std::stod(value) * 1024;
      else m.rest += " " + field;
    }
  }
  pclose(pipe);
  return m;
}

// The first three fields of /proc/loadavg are the 1, 5 and 15 minute load averages. They show how
// busy the machine was during the run.
std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

using Builder = std::string (*)(double);

// One table row. build also keys the cache of written files, and expected_status is checked
// against the measured status.
struct Shape {
  std::string name;
  Builder build;
  std::string expected_status;
  std::vector<std::string> profiles;
};

int run(int runs, double scale, const std::string& before) {
  const std::vector<Shape> shapes = {
      {"plain realistic receipt", plain, "Tainted", {}},
      {"plain, with delivery profile", plain, "Tainted", {"delivery-receipt-v1"}},
      {"retraction fan (item 1)", retraction_fan, "Tainted", {}},
      {"plan on a large action (2)", plan_on_large_action, "Clean", {}},
      {"actions on a large request (2)", actions_on_large_request, "Clean", {}},
      {"selections on a large evaluation (2)", selections_on_large_evaluation, "Clean", {}},
      {"delivery claims (3)", delivery_claims, "Clean", {"delivery-receipt-v1"}},
      {"reaffirmation chain (4)", reaffirmation_chain, "Tainted", {}},
  };
  // The process id in the name keeps concurrent runs apart. The directory is removed after the
  // table.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("hostile_receipt_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  char self[4096] = {};
  // readlink does not terminate the buffer, so its returned length sizes the string. On failure,
  // the bare program name is left for the shell to find.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string binary = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : "hostile_receipt_bench";

  std::printf("load average at start: %s; %d run(s) per receipt, medians; scale %.3g\n", loadavg().c_str(), runs,
              scale);
  std::printf("%-38s %8s %10s %10s %8s %9s %8s  %s\n", "receipt", "MB", before.empty() ? "" : "before ms", "after ms",
              "ms/MB x", "peak MB", "peak/sz", "status");
  // files[shape.build] inserts an empty path the first time a builder is seen, so files.size()
  // numbers new files from 1: plain gets 1.json and retraction_fan gets 2.json. The second plain
  // row reuses 1.json.
  std::map<Builder, std::string> files;  // one file per builder
  double plain_ms_per_byte = 0;
  for (const Shape& shape : shapes) {
    std::string& file = files[shape.build];
    if (file.empty()) {
      file = (dir / (std::to_string(files.size()) + ".json")).string();
      std::ofstream(file, std::ios::binary) << shape.build(scale);
    }
    const double size = static_cast<double>(std::filesystem::file_size(file));
    Measured old;
    // The older build gets half the runs, but at least one.
    if (!before.empty()) old = run_measure(before, file, std::max(1, runs / 2), shape.profiles);
    const Measured now = run_measure(binary, file, runs, shape.profiles);
    // The first row, plain, sets the time-per-byte reference, so it prints 1.00 in ms/MB x and
    // later rows print multiples of it. If that first time is 0, the next row becomes the
    // reference.
    if (plain_ms_per_byte == 0) plain_ms_per_byte = now.ms / size;
    char before_col[32] = "";
    if (!before.empty()) std::snprintf(before_col, sizeof before_col, "%.1f", old.ms);
    std::printf("%-38s %8.1f %10s %10.1f %8.2f %9.1f %8.2f  %s%s%s\n", shape.name.c_str(), size / 1e6, before_col,
                now.ms, (now.ms / size) / plain_ms_per_byte, now.peak_bytes / 1e6, now.peak_bytes / size,
                now.status.c_str(), now.status == shape.expected_status ? "" : " (UNEXPECTED)", now.rest.c_str());
    // A change in status, text digest or profile statuses between builds is reported, whatever the
    // timings.
    if (!before.empty() && (old.status != now.status || old.rest != now.rest))
      std::printf("%-38s    RESULTS DIFFER; before: %s%s\n", "", old.status.c_str(), old.rest.c_str());
    // The text line appears only for texts over 1 MB. bytes / 1e3 / ms gives MB/s: 50e6 bytes in
    // 100 ms gives 500. The 0.001 floor prevents dividing by zero.
    if (now.text_bytes > 1e6) {
      std::printf("%-38s    report text %.1f MB in %.1f ms (%.0f MB/s), peak %.1f MB", "", now.text_bytes / 1e6,
                  now.text_ms, now.text_bytes / 1e3 / std::max(now.text_ms, 0.001), now.text_peak_bytes / 1e6);
      if (!before.empty())
        std::printf("; before %.1f ms, peak %.1f MB", old.text_ms, old.text_peak_bytes / 1e6);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  std::printf("load average at end: %s\n", loadavg().c_str());
  return 0;
}

}  // namespace
}  // namespace quillane::bench

int main(int argc, char** argv) {
  using namespace quillane::bench;
  // Measure mode needs a file and a run count. Any arguments after those are profile ids.
  if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0)
    return measure(argv[2], std::atoi(argv[3]), std::vector<std::string>(argv + 4, argv + argc));
  int runs = 5;
  double scale = 1.0;
  std::string before;
  // Options are read in pairs. Unknown ones and a trailing unpaired argument are ignored, runs is
  // at least 1, and scale is unbounded, though scaled keeps every count at 2 or more.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--scale") == 0) scale = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--before") == 0) before = argv[i + 1];
  }
  return run(runs, scale, before);
}
