// Standing of the evolution graph: unsound Selections, compromised
// Candidates, and the reaffirmations that restore unsound Selections.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "record/record.h"
#include "state/state.h"

namespace quillane {

// The restorers of each unsound Selection that has any. A clean
// reaffirmation restores every Selection up its chain, so a long chain
// gives a map whose size is the square of its length. It is held
// compactly instead: each restored Selection's restorers are one range of
// a list that all of them share (the clean Selections of the reaffirmation
// tree in depth-first order, where every subtree is one range), and the
// sets are written out only when read.
class Restorations {
 public:
  Restorations() = default;
  Restorations(std::initializer_list<std::pair<const RecordId, std::set<RecordId>>> entries);
  explicit Restorations(const std::map<RecordId, std::set<RecordId>>& entries);

  // One restored Selection and its range of the shared list.
  struct Range {
    RecordId restored{};
    std::uint32_t begin = 0, end = 0;
  };
  // `ids` ascending and distinct; `shared` holds positions in `ids`; the
  // ranges are non-empty, one per restored id, in any order.
  Restorations(std::vector<RecordId> ids, std::vector<std::uint32_t> shared, std::vector<Range> ranges);

  bool empty() const { return ranges_.empty(); }
  // The number of restored Selections.
  std::size_t size() const { return ranges_.size(); }
  // The number of (restored, restorer) pairs: the lines the sets fill.
  std::uint64_t pair_count() const;
  bool contains(const RecordId& restored) const { return find(restored) != nullptr; }

  // The restorers of `restored`, ascending; throws std::out_of_range when
  // it has none, as a map would.
  std::set<RecordId> at(const RecordId& restored) const;
  // The restorers of `restored`, ascending; empty when it has none.
  std::vector<RecordId> restorers_of(const RecordId& restored) const;

  // The ids that ranks point to, ascending: every restorer, once (and
  // perhaps other ids).
  std::span<const RecordId> restorer_ids() const { return ids_; }
  // Calls f(restored, ranks) for each restored id in ascending order, where
  // `ranks` (a span valid during the call) are the positions of its
  // restorers in restorer_ids(), ascending. Stops when f returns false.
  template <typename F>
  void for_each_ranked(F f) const {
    std::vector<std::uint32_t> ranks;
    for (const Range& r : ranges_) {
      sorted_ranks(r, ranks);
      if (!f(r.restored, std::span<const std::uint32_t>(ranks))) return;
    }
  }

  // Equal when every restored id has the same restorers.
  bool operator==(const Restorations& other) const;

 private:
  const Range* find(const RecordId& restored) const;
  void sorted_ranks(const Range& range, std::vector<std::uint32_t>& out) const;

  std::vector<RecordId> ids_;          // ascending
  std::vector<std::uint32_t> shared_;  // positions in ids_
  std::vector<Range> ranges_;          // ascending by restored id
};

struct StandingSection {
  std::set<RecordId> compromised;
  std::set<RecordId> unsound;
  Restorations restorations;
  bool operator==(const StandingSection&) const = default;
};

StandingSection derive_standing(std::span<const Record> records, const State& state);

}  // namespace quillane
