/*
 * Derives the standing of accepted Candidates and Selections. Every retracted or tainted Selection
 * is unsound, and walk_reaffirmations lays the reaffirmation forest out as one depth-first list,
 * so each unsound Selection gets a run of the clean Selections below it. Descent then decides
 * every Candidate after its dependencies, and a Continuation from an unsound Selection stands only
 * if a restorer in that run chose its parent. Candidates left not sound are compromised, and the
 * walk's vectors become the result's Restorations.
 */
#include "verify/standing.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <optional>
#include <vector>

#include "record/evolution_payloads.h"

namespace quillane {
namespace {

struct CandInfo {
  // Cause targets in ref order; for a Continuation the first one is taken as the Selection it
  // continues from.
  std::vector<RecordId> causes;
  std::optional<RecordId> parent;
  CandidateBasis basis = CandidateBasis::Root;
  // Descent memo: Unvisited until first reached, Pending while the
  // Candidates it depends on are being decided.
  enum class Mark : std::uint8_t { Unvisited, Pending, Decided } mark = Mark::Unvisited;
  // Read only once mark is Decided; sound() checks the mark first.
  bool sound = false;
};

struct SelInfo {
  std::vector<RecordId> chosen;
  // Target of the first Replace ref: the Selection this one reaffirms.
  std::optional<RecordId> reaffirms;
};

struct Tables {
  std::map<RecordId, CandInfo> candidates;
  std::map<RecordId, SelInfo> selections;
};

std::optional<RecordId> first_target(const Record& record, RefType type) {
  for (const Ref& ref : record.refs)
    if (ref.type == type) return ref.target;
  return std::nullopt;
}

// Only accepted records enter, a payload that fails to decode is skipped without error, and
// insert_or_assign lets a later record with the same id replace an earlier one.
Tables build_tables(std::span<const Record> records, const State& state) {
  Tables t;
  for (const Record& record : records) {
    if (record.kind == Kind::Candidate && state.accepted(record.id)) {
      auto data = decode_candidate_data(record.payload_json());
      if (!data) continue;
      CandInfo info;
      for (const Ref& ref : record.refs)
        if (ref.type == RefType::Cause) info.causes.push_back(ref.target);
      info.parent = data->parent;
      info.basis = data->basis;
      t.candidates.insert_or_assign(record.id, std::move(info));
    } else if (record.kind == Kind::Selection && state.accepted(record.id)) {
      auto data = decode_selection_data(record.payload_json());
      if (!data) continue;
      SelInfo info;
      if (data->outcome.selected) info.chosen = std::move(*data->outcome.selected);
      info.reaffirms = first_target(record, RefType::Replace);
      t.selections.insert_or_assign(record.id, std::move(info));
    }
  }
  return t;
}

using Range = Restorations::Range;

// A clean reaffirmation restores every Selection up its chain, so the
// restorers of a Selection are the clean Selections below it in the
// reaffirmation forest (a Selection's children reaffirm it). One
// depth-first walk lists the clean Selections in order; below each
// Selection lies one run of that list, which is all that is kept of it.
struct Walk {
  std::vector<RecordId> clean;         // the clean Selections of the table, ascending
  // Entries are ranks into clean, not ids; an index into this vector is what the other members
  // call a position.
  std::vector<std::uint32_t> visited;  // positions in `clean`, in walk order
  std::map<RecordId, Range> below;     // unsound Selection -> its run of `visited`, when not empty
  // Candidate -> the positions in `visited` of the Selections that chose
  // it, ascending; whether a restorer of S chose P is one binary search.
  std::map<RecordId, std::vector<std::uint32_t>> chosen_at;

  bool chosen_within(const RecordId& candidate, const Range& range) const {
    auto it = chosen_at.find(candidate);
    if (it == chosen_at.end()) return false;
    // Positions are appended in walk order, so they ascend and the first one at or after
    // range.begin decides: with {1, 4, 7} and the range [2, 5), lower_bound finds 4, which is
    // below 5, so true.
    auto at = std::lower_bound(it->second.begin(), it->second.end(), range.begin);
    return at != it->second.end() && *at < range.end;
  }
};

Walk walk_reaffirmations(const Tables& t, const std::set<RecordId>& unsound) {
  Walk w;
  std::map<RecordId, std::vector<RecordId>> children;
  for (const auto& [id, info] : t.selections) {
    // A reaffirmed id that is not in the table still gets a children entry; its reaffirmers are
    // then treated as roots below.
    if (info.reaffirms) children[*info.reaffirms].push_back(id);
    if (!unsound.contains(id)) w.clean.push_back(id);
  }
  struct Frame {
    RecordId id;
    std::uint32_t begin;  // where the run below it starts
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  std::set<RecordId> seen;
  auto enter = [&](const RecordId& id) {
    seen.insert(id);
    if (!unsound.contains(id)) {
      const auto position = static_cast<std::uint32_t>(w.visited.size());
      const auto rank = std::lower_bound(w.clean.begin(), w.clean.end(), id) - w.clean.begin();
      w.visited.push_back(static_cast<std::uint32_t>(rank));
      for (const RecordId& c : t.selections.at(id).chosen) w.chosen_at[c].push_back(position);
    }
    // begin is taken after this Selection's own entry, so its run holds only the Selections below
    // it, never itself.
    stack.push_back({id, static_cast<std::uint32_t>(w.visited.size())});
  };
  auto walk_from = [&](const RecordId& root) {
    enter(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      auto kids = children.find(top.id);
      if (kids != children.end() && top.next < kids->second.size()) {
        const RecordId& child = kids->second[top.next++];
        // seen stops a Selection from being entered twice, which is what ends a walk around a
        // cycle.
        if (!seen.contains(child)) enter(child);
        continue;
      }
      const auto end = static_cast<std::uint32_t>(w.visited.size());
      // Only an unsound Selection with at least one clean Selection below it gets a range.
      if (unsound.contains(top.id) && end > top.begin) w.below.emplace(top.id, Range{top.id, top.begin, end});
      stack.pop_back();
    }
  };
  // From the roots; a Selection that no root reaches lies on a cycle of
  // reaffirmations (which no log can hold) and starts a walk of its own.
  for (const auto& [id, info] : t.selections)
    if (!info.reaffirms || !t.selections.contains(*info.reaffirms)) walk_from(id);
  // Whatever the root walks missed can be reached only around a cycle; each such walk starts at
  // the smallest unseen id.
  for (const auto& [id, info] : t.selections)
    if (!seen.contains(id)) walk_from(id);
  return w;
}

class Descent {
 public:
  Descent(Tables& t, const State& state, const std::set<RecordId>& unsound, const Walk& walk)
      : t_(t), state_(state), unsound_(unsound), walk_(walk) {}

  // Decides every Candidate, each after those it depends on, with an
  // explicit stack so that a long line of descent cannot exhaust the call
  // stack.
  void decide_all() {
    // Map iterators stay valid because the table is never inserted into or erased from during the
    // descent.
    std::vector<std::map<RecordId, CandInfo>::iterator> stack;
    for (auto root = t_.candidates.begin(); root != t_.candidates.end(); ++root) {
      if (root->second.mark != CandInfo::Mark::Unvisited) continue;
      stack.push_back(root);
      while (!stack.empty()) {
        auto it = stack.back();
        CandInfo& info = it->second;
        // A Candidate can be pushed more than once when it is shared or listed twice; a copy found
        // already Decided is simply dropped.
        if (info.mark == CandInfo::Mark::Decided) {
          stack.pop_back();
        } else if (info.mark == CandInfo::Mark::Unvisited) {
          // The first visit marks Pending and pushes unvisited dependencies above it. The
          // Candidate is decided on its next visit, after they have all been popped. A dependency
          // already Pending lies on a cycle, is not pushed, and reads as not sound.
          info.mark = CandInfo::Mark::Pending;
          for_each_dependency(info, [&](const RecordId& dep) {
            auto d = t_.candidates.find(dep);
            if (d != t_.candidates.end() && d->second.mark == CandInfo::Mark::Unvisited) stack.push_back(d);
          });
        } else {
          info.sound = decide(it->first, info);
          info.mark = CandInfo::Mark::Decided;
          stack.pop_back();
        }
      }
    }
  }

 private:
  template <typename F>
  static void for_each_dependency(const CandInfo& info, F f) {
    // Only a Continuation's parent and a Derivation's causes are decided first; a Continuation's
    // first cause is looked up among the unsound Selections instead.
    if (info.basis == CandidateBasis::Continuation && info.parent) f(*info.parent);
    if (info.basis == CandidateBasis::Derivation)
      for (const RecordId& cause : info.causes) f(cause);
  }

  // A Candidate without a decided memo entry counts as not sound.
  bool sound(const RecordId& id) const {
    auto it = t_.candidates.find(id);
    return it != t_.candidates.end() && it->second.mark == CandInfo::Mark::Decided && it->second.sound;
  }

  bool decide(const RecordId& id, const CandInfo& info) const {
    if (state_.retracted_records.contains(id)) return false;
    switch (info.basis) {
      case CandidateBasis::Root: return true;
      case CandidateBasis::Derivation:
        for (const RecordId& cause : info.causes)
          if (t_.candidates.contains(cause) && !sound(cause)) return false;
        return true;
      case CandidateBasis::Continuation: {
        // A Continuation needs both a first cause and a parent; missing either makes it not sound.
        if (info.causes.empty() || !info.parent) return false;
        const RecordId& parent = *info.parent;
        if (!sound(parent)) return false;
        const RecordId& from = info.causes.front();
        // A from that is not an unsound Selection, including an id that is no Selection at all,
        // lets the Continuation stand on its sound parent.
        if (!unsound_.contains(from)) return true;
        auto below = walk_.below.find(from);
        // From an unsound Selection S it stands only if a clean Selection below S chose the
        // parent: if S is retracted and S2, which reaffirms S, chose parent P, S2's position lies
        // in S's run and chosen_within finds it.
        return below != walk_.below.end() && walk_.chosen_within(parent, below->second);
      }
    }
    return false;
  }

  Tables& t_;
  const State& state_;
  const std::set<RecordId>& unsound_;
  const Walk& walk_;
};

}  // namespace

StandingSection derive_standing(std::span<const Record> records, const State& state) {
  Tables tables = build_tables(records, state);
  StandingSection out;
  for (const auto& [id, info] : tables.selections)
    if (state.retracted_records.contains(id) || state.tainted_records.contains(id)) out.unsound.insert(id);

  Walk walk = walk_reaffirmations(tables, out.unsound);
  Descent(tables, state, out.unsound, walk).decide_all();
  // After decide_all every Candidate is Decided, so compromised holds exactly those that decide
  // rejected.
  for (const auto& [id, info] : tables.candidates)
    if (!info.sound) out.compromised.insert(id);

  std::vector<Range> ranges;
  ranges.reserve(walk.below.size());
  for (const auto& [id, range] : walk.below) ranges.push_back(range);
  out.restorations = Restorations(std::move(walk.clean), std::move(walk.visited), std::move(ranges));
  return out;
}

Restorations::Restorations(std::vector<RecordId> ids, std::vector<std::uint32_t> shared, std::vector<Range> ranges)
    : ids_(std::move(ids)), shared_(std::move(shared)), ranges_(std::move(ranges)) {
  // find binary-searches ranges_ by restored id, so this sort is required for any ranges passed
  // in.
  std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.restored < b.restored; });
}

Restorations::Restorations(const std::map<RecordId, std::set<RecordId>>& entries) {
  std::set<RecordId> all;
  // ids_ becomes the ascending union of all restorer sets, so every restorer has a rank, and
  // iterating the map leaves ranges_ ascending without a sort.
  for (const auto& [restored, restorers] : entries) all.insert(restorers.begin(), restorers.end());
  ids_.assign(all.begin(), all.end());
  for (const auto& [restored, restorers] : entries) {
    const auto begin = static_cast<std::uint32_t>(shared_.size());
    for (const RecordId& r : restorers)
      shared_.push_back(static_cast<std::uint32_t>(std::lower_bound(ids_.begin(), ids_.end(), r) - ids_.begin()));
    ranges_.push_back({restored, begin, static_cast<std::uint32_t>(shared_.size())});
  }
}

Restorations::Restorations(std::initializer_list<std::pair<const RecordId, std::set<RecordId>>> entries)
    : Restorations(std::map<RecordId, std::set<RecordId>>(entries)) {}

std::uint64_t Restorations::pair_count() const {
  std::uint64_t n = 0;
  for (const Range& r : ranges_) n += r.end - r.begin;
  return n;
}

const Restorations::Range* Restorations::find(const RecordId& restored) const {
  auto it = std::lower_bound(ranges_.begin(), ranges_.end(), restored,
                             [](const Range& r, const RecordId& id) { return r.restored < id; });
  return it != ranges_.end() && it->restored == restored ? &*it : nullptr;
}

void Restorations::sorted_ranks(const Range& range, std::vector<std::uint32_t>& out) const {
  // Ranks in a run follow walk order; sorting them yields ascending ids because ids_ ascends.
  out.assign(shared_.begin() + range.begin, shared_.begin() + range.end);
  std::sort(out.begin(), out.end());
}

std::vector<RecordId> Restorations::restorers_of(const RecordId& restored) const {
  std::vector<RecordId> out;
  if (const Range* range = find(restored)) {
    std::vector<std::uint32_t> ranks;
    sorted_ranks(*range, ranks);
    out.reserve(ranks.size());
    for (std::uint32_t rank : ranks) out.push_back(ids_[rank]);
  }
  return out;
}

std::set<RecordId> Restorations::at(const RecordId& restored) const {
  // Checked first so that a missing id throws as a map's at does, rather than giving an empty set.
  if (!contains(restored)) throw std::out_of_range("no restorations for this id");
  const std::vector<RecordId> restorers = restorers_of(restored);
  return {restorers.begin(), restorers.end()};
}

bool Restorations::operator==(const Restorations& other) const {
  if (ranges_.size() != other.ranges_.size()) return false;
  std::vector<std::uint32_t> mine, theirs;
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    const Range &a = ranges_[i], &b = other.ranges_[i];
    // Both sides hold ranges sorted by restored id, so they pair off in order; equal lengths make
    // the two sorted rank lists the same size.
    if (a.restored != b.restored || a.end - a.begin != b.end - b.begin) return false;
    sorted_ranks(a, mine);
    other.sorted_ranks(b, theirs);
    for (std::size_t k = 0; k < mine.size(); ++k)
      if (ids_[mine[k]] != other.ids_[theirs[k]]) return false;
  }
  return true;
}

}  // namespace quillane
