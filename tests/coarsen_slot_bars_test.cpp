/*
 * Checks how the library merges finer bars into one bar per slot, first against a small reference
 * built here and then against fixed cases. ReferenceGroups walks time-ordered records through the
 * slots and hands each filled group to a callback, which merges it through ReferenceSlotBar;
 * Reference collects the merged bars and the indexes of the bars that no slot took. GeneratedDay
 * supplies seeded random days for that comparison. The later tests use bars on one fixed date to
 * pin slot edges, null entries, slot lookup and the refusal of unordered input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

#include "support/bar_expect.h"
#include "voKUtil/KUtil.h"

namespace {

using Shared = std::vector<std::shared_ptr<const sec_K>>;
using Slots = std::vector<std::pair<sec_time, sec_time>>;

// The one-day coarsening as kutil bars --coarsen placed bars before the
// library took it over: records grouped by slot as they arrive, each group
// merged by MergeHighFreqSecK from the slot before.
class ReferenceGroups {
 public:
  using Close = std::function<void(std::size_t slot, Shared& group)>;
  // Keeps a reference to the slots, so they must outlive this object.
  ReferenceGroups(const Slots& slots, Close close) : slots_(slots), close_(std::move(close)) {}
  // Returns false when no slot takes the record. Records must come in time order, because slot_
  // only moves forward and a closed slot is not reopened.
  bool Add(const sec_time& time, std::shared_ptr<const sec_K> record) {
    // A slot's end is exclusive, so a record at the end closes it. With slots 093000-093100 and
    // 130000-130100, a record at 120000 closes slot 0 and is then taken by slot 1, although it
    // lies before that slot's start.
    while (slot_ < slots_.size() && !(time < slots_[slot_].second)) {
      CloseSlot();
      ++slot_;
    }
    // The size test comes first so that slots_[0] is not read when there are no slots. Only the
    // first slot's start is checked, as a record in a later gap belongs to the slot after it.
    if (slot_ == slots_.size() || (slot_ == 0 && time < slots_[0].first)) return false;
    group_.push_back(std::move(record));
    return true;
  }
  // Must follow the last Add: a group is otherwise closed only by a later record, so the last one
  // would be lost.
  void Finish() {
    if (slot_ < slots_.size()) CloseSlot();
  }

 private:
  void CloseSlot() {
    // A slot without records makes no callback and so gives no coarse bar.
    if (group_.empty()) return;
    close_(slot_, group_);
    group_.clear();
  }
  const Slots& slots_;
  Close close_;
  Shared group_;
  std::size_t slot_ = 0;
};

std::shared_ptr<const sec_K> ReferenceSlotBar(const Shared& bars, const Slots& slots, std::size_t slot) {
  // Slot 0 has no slot before it, and the unsigned subtraction would wrap.
  const std::size_t start = slot == 0 ? 0 : slot - 1;
  const auto merged = KUtil::MergeHighFreqSecK(bars, slots, start);
  // A merge that ends in a slot other than the expected one counts as no bar, and Reference then
  // adds nothing for that group.
  if (merged.first.empty() || merged.second != slot) return nullptr;
  return merged.first.back();
}

struct Coarsened {
  Shared bars;
  std::vector<std::size_t> leftOut;
};

// Reads the time of each bar without a null check, so the input must hold no null entries.
Coarsened Reference(const Shared& bars, const Slots& slots) {
  Coarsened out;
  ReferenceGroups groups(slots, [&](std::size_t slot, Shared& group) {
    if (auto merged = ReferenceSlotBar(group, slots, slot)) out.bars.push_back(std::move(merged));
  });
  for (std::size_t i = 0; i < bars.size(); ++i) {
    if (!groups.Add(bars[i]->time, bars[i])) out.leftOut.push_back(i);
  }
  groups.Finish();
  return out;
}

// Works on a time of day written as the decimal number HHMMSS. 93100 shifted by -1 becomes 34260 -
// 1 = 34259 seconds, which is written back as 93059. The clamp keeps the result within the same
// day, and the dates are left as they are.
sec_time Shifted(sec_time t, int seconds) {
  const int h = static_cast<int>(t.timeOfDay / 10000), m = static_cast<int>(t.timeOfDay / 100 % 100),
            s = static_cast<int>(t.timeOfDay % 100);
  const int total = std::clamp(h * 3600 + m * 60 + s + seconds, 0, 86399);
  t.timeOfDay = static_cast<std::uint32_t>(total / 3600 * 10000 + total / 60 % 60 * 100 + total % 60);
  return t;
}

// A day of finer bars: times at and around every slot's edges, in the gaps
// and outside the day, some of them twice; real and not real bars.
Shared GeneratedDay(const Slots& slots, std::mt19937& rng) {
  std::vector<sec_time> times;
  for (const auto& [start, end] : slots) {
    for (int shift : {-1, 0, 1, 7}) times.push_back(Shifted(start, shift));
    for (int shift : {-1, 0, 1}) times.push_back(Shifted(end, shift));
  }
  times.push_back(Shifted(slots.front().first, -600));
  times.push_back(Shifted(slots.back().second, 600));
  // Neighbouring slots can yield the same times, and std::unique drops equal entries only when
  // they are adjacent, hence the sort before it.
  std::stable_sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::uniform_int_distribution<int> percent(1, 100), price(900, 1100);
  Shared bars;
  std::int32_t seq = 0;
  for (const sec_time& t : times) {
    // 40% of the times get no bar, 12% get two (20% of the remaining 60%) and 48% get one, so
    // empty slots and repeated times both occur.
    const int copies = percent(rng) <= 40 ? 0 : percent(rng) <= 20 ? 2 : 1;
    for (int k = 0; k < copies; ++k) {
      sec_K bar;
      bar.time = t;
      bar.open = price(rng) / 100.0;
      bar.close = price(rng) / 100.0;
      // The margin of 0.05 keeps high and low outside both open and close, so the bar is
      // consistent.
      bar.high = std::max(bar.open, bar.close) + 0.05;
      bar.low = std::min(bar.open, bar.close) - 0.05;
      bar.volume = percent(rng);
      bar.flags = percent(rng) <= 70 ? KUtil::RealBarFlag : 0;
      bar.firstSeq = seq;
      // The sequence grows by 0 to 2 and the next bar starts where this one ends: from 4 with a
      // step of 2, this bar spans 4 to 6 and the next firstSeq is 6.
      bar.lastSeq = seq += percent(rng) % 3;
      bars.push_back(std::make_shared<const sec_K>(bar));
    }
  }
  return bars;
}

TEST(CoarsenSlotBars, PlacesBarsAsTheOneDayCoarseningDid) {
  const struct {
    const char* name;
    std::vector<std::int32_t> codes;
    std::uint32_t tradeDate, firstDate, resumeDate;
  } kDays[] = {
      {"a day with a lunch break", {9301130, 13001500}, 20240312, 20240312, 20240312},
      {"a morning with a short break", {9001015, 10301130, 13301500}, 20240312, 20240312, 20240312},
      {"a night session across midnight", {21000230, 9001015, 10301130}, 20240312, 20240311, 20240312},
      {"a night session after a weekend", {21002300, 9001130}, 20240311, 20240308, 20240311},
  };
  const FrequencyType kFreqs[] = {FreqSec30, FreqMin1, FreqMin5, FreqMin15, FreqMin30, FreqMin60};
  for (const auto& day : kDays) {
    for (const FrequencyType freq : kFreqs) {
      const Slots slots = KUtil::GetSecTradeTime(freq, day.tradeDate, day.firstDate, day.resumeDate, day.codes);
      // GeneratedDay calls front() and back() on the slots, which is undefined for an empty
      // vector.
      ASSERT_FALSE(slots.empty());
      for (std::uint32_t seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE(std::string(day.name) + ", freq " + std::to_string(freq) + ", seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const Shared bars = GeneratedDay(slots, rng);
        const Coarsened want = Reference(bars, slots);
        // The stale 99 makes the comparison fail unless the library replaces what the vector held
        // before.
        std::vector<std::size_t> leftOut{99};
        const Shared got = KUtil::CoarsenSlotBars(bars, slots, &leftOut);
        EXPECT_EQ(leftOut, want.leftOut);
        // Fatal on a mismatch, because the loop below indexes both vectors by the same k.
        ASSERT_EQ(got.size(), want.bars.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
          SCOPED_TRACE("bar " + std::to_string(k));
          ExpectSame(*got[k], *want.bars[k]);
        }
      }
    }
  }
}

sec_time At(std::uint32_t hhmmss) { return {20240312, 20240312, hhmmss}; }

// All four prices are equal, so the volume is what tells one bar from another after a merge.
std::shared_ptr<const sec_K> BarAt(std::uint32_t hhmmss, double volume) {
  sec_K bar;
  bar.time = At(hhmmss);
  bar.open = bar.close = bar.high = bar.low = 10.0;
  bar.volume = volume;
  bar.flags = KUtil::RealBarFlag;
  return std::make_shared<const sec_K>(bar);
}

// The volumes within a case are distinct powers of two, so a sum shows which bars were merged: 6
// at 130000 can only be 2 + 4, which proves that the bar at 093100 went to the next slot. Null
// entries appear neither in the coarse bars nor among the left-out indexes.
TEST(CoarsenSlotBars, EdgesOfTheDay) {
  const Slots slots{{At(93000), At(93100)}, {At(130000), At(130100)}};
  const struct {
    const char* name;
    std::vector<std::pair<std::uint32_t, double>> bars;  // time, volume; volume 0 is a null entry
    std::vector<std::pair<std::uint32_t, double>> coarse;
    std::vector<std::size_t> leftOut;
  } kCases[] = {
      {"before the first slot and at the last slot's end", {{92959, 1}, {93005, 2}, {120000, 4}, {130100, 8}},
       {{93000, 2}, {130000, 4}}, {0, 3}},
      {"at a slot's end into the next", {{93000, 1}, {93100, 2}, {130000, 4}}, {{93000, 1}, {130000, 6}}, {}},
      {"null entries are passed over", {{93005, 0}, {93010, 1}, {130005, 0}}, {{93000, 1}}, {}},
      {"nothing in the slots", {{80000, 1}, {150000, 2}}, {}, {0, 1}},
      {"no bars", {}, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Shared bars;
    for (const auto& [time, volume] : c.bars) bars.push_back(volume == 0 ? nullptr : BarAt(time, volume));
    std::vector<std::size_t> leftOut;
    const Shared got = KUtil::CoarsenSlotBars(bars, slots, &leftOut);
    std::vector<std::pair<std::uint32_t, double>> coarse;
    for (const auto& bar : got) coarse.emplace_back(bar->time.timeOfDay, bar->volume);
    EXPECT_EQ(coarse, c.coarse);
    EXPECT_EQ(leftOut, c.leftOut);
    // The left-out list is optional, and omitting it must not change the number of bars.
    EXPECT_EQ(KUtil::CoarsenSlotBars(bars, slots).size(), got.size());
  }
  EXPECT_TRUE(KUtil::CoarsenSlotBars({BarAt(93005, 1)}, {}).empty());
}

TEST(SlotOfRecord, GivesTheSlotThatTakesARecord) {
  const Slots slots{{At(93000), At(93100)}, {At(130000), At(130100)}};
  // One past the last slot index means that no slot takes the record. A search from 5 must also
  // give 2 here, not 5.
  const std::size_t kLeftOut = slots.size();
  const struct {
    const char* name;
    std::uint32_t time;
    std::size_t from;
    std::size_t slot;
  } kCases[] = {
      {"before the first slot", 92959, 0, kLeftOut},
      {"at the first slot's start", 93000, 0, 0},
      {"at a slot's end: the next slot", 93100, 0, 1},
      {"in the gap: the next slot", 120000, 0, 1},
      {"in the gap, searched from the next slot", 120000, 1, 1},
      {"at the last slot's end", 130100, 0, kLeftOut},
      {"searched from past the end", 93005, 5, kLeftOut},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KUtil::SlotOfRecord(At(c.time), slots, c.from), c.slot);
  }
  // Without slots the left-out value is the size 0, so this 0 does not mean the first slot.
  EXPECT_EQ(KUtil::SlotOfRecord(At(93005), {}, 0), 0u);
}

TEST(CoarsenSlotBars, RefusesBarsOutOfTimeOrder) {
  // Placed one after the other, the later bar at 093010 would be merged into
  // the slot of 130000 or dropped; the caller hears of it instead.
  const Slots slots{{At(93000), At(93100)}, {At(130000), At(130100)}};
  try {
    KUtil::CoarsenSlotBars({BarAt(93005, 1), BarAt(130010, 2), BarAt(93010, 4)}, slots);
    // Reached only when nothing was thrown; without it a call that accepts the bars would pass the
    // test.
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bars: the bar at index 2 is earlier than the bar at index 1; bars must be in time order");
  }
}

}  // namespace
