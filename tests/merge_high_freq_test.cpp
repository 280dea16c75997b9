/*
 * Checks how second bars are gathered into time slots. MergeHighFreqSecK walks bars and slots
 * together from a start slot and returns one entry for each slot it passes, null where no bar
 * fell, with the index of the last slot. CombineSlotBars joins the bars of one slot into a single
 * record. Most tests reduce the entries to their volumes, which show by their sums which bars went
 * where; the others compare whole records.
 */
#include <gtest/gtest.h>

#include "merge/slot_bars.h"
#include "support/merge_fixtures.h"

namespace {

using merge_test::At;
using merge_test::SecBar;
using merge_test::Shared;

using Slots = std::vector<std::pair<sec_time, sec_time>>;

// One-minute slots S0 = 093000-093100, S1 = 093100-093200, S2 = 093200-093300.
const Slots kMinuteSlots{{At(93000), At(93100)}, {At(93100), At(93200)}, {At(93200), At(93300)}};

// A real bar at hhmmss whose volume names it.
std::shared_ptr<const sec_K> BarAt(std::uint32_t hhmmss, double volume) {
  // Volumes of bars in one slot add up, so a row with 1, 2 and 4 shows the grouping: 3 can only be
  // the first two together.
  return std::make_shared<const sec_K>(SecBar({.time = hhmmss, .volume = volume}));
}

// The slots that the entries fill, by the volumes of their bars; 0 for a null
// entry.
std::vector<double> Volumes(const Shared<sec_K>& entries) {
  std::vector<double> volumes;
  for (const auto& e : entries) volumes.push_back(e != nullptr ? e->volume : 0.0);
  return volumes;
}

// A slot includes its start and excludes its end, so 93100 goes to S1. A bar between two slots
// goes to the later one, as 120000 does for the slot from 130000. A bar past the last slot still
// drives the walk to the end: 93005 and 93500 give one filled entry and two null ones.
TEST(MergeHighFreqSecK, PutsEachBarIntoItsSlot) {
  const struct {
    const char* name;
    Slots slots;
    std::vector<std::pair<std::uint32_t, double>> bars;  // time, volume
    // Entry k stands for slot startSlot + k, so with startSlot 1 the first entry belongs to S1. A
    // start at or past the number of slots gives an empty result.
    std::size_t startSlot;
    std::vector<double> volumes;  // per entry; 0 for a null entry
    // An index into the whole slot list, not into the entries: startSlot 1 with one entry gives 1.
    // It is 0 when there are no entries, so check those before using it.
    std::size_t lastSlot;
  } kCases[] = {
      {"two bars in S0, one in S1", kMinuteSlots, {{93005, 1}, {93030, 2}, {93150, 4}}, 0, {3, 4}, 1},
      {"a bar at a slot's end belongs to the next slot", kMinuteSlots, {{93005, 1}, {93100, 2}}, 0, {1, 2}, 1},
      {"a slot without bars gives a null entry", kMinuteSlots, {{93005, 1}, {93210, 2}}, 0, {1, 0, 2}, 2},
      {"bars before the first slot are not used", kMinuteSlots, {{92950, 1}, {93010, 2}}, 0, {2}, 0},
      {"bars before startSlot are not used", kMinuteSlots, {{93005, 1}, {93120, 2}}, 1, {2}, 1},
      {"bars past the last slot are not used", kMinuteSlots, {{93210, 1}, {93301, 2}}, 0, {0, 0, 1}, 2},
      {"only bars past the last slot: null entries", kMinuteSlots, {{93005, 1}, {93500, 2}}, 0, {1, 0, 0}, 2},
      {"a bar in the gap joins the next slot", {{At(113000), At(113100)}, {At(130000), At(130100)}},
       {{113010, 1}, {120000, 2}}, 0, {1, 2}, 1},
      {"startSlot at the end", kMinuteSlots, {{93005, 1}}, 3, {}, 0},
      {"startSlot past the end", kMinuteSlots, {{93005, 1}}, 7, {}, 0},
      {"no bars", kMinuteSlots, {}, 0, {}, 0},
      {"all bars before startSlot", kMinuteSlots, {{93005, 1}, {93010, 2}}, 1, {}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Shared<sec_K> bars;
    for (const auto& [time, volume] : c.bars) bars.push_back(BarAt(time, volume));
    const auto [entries, lastSlot] = KUtil::MergeHighFreqSecK(bars, c.slots, c.startSlot);
    EXPECT_EQ(Volumes(entries), c.volumes);
    EXPECT_EQ(lastSlot, c.lastSlot);
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k] == nullptr) continue;
      // An entry is dated with the start of its slot, not with the time of its first bar: 93005
      // becomes 93000.
      EXPECT_TRUE(merge_test::SameTime(entries[k]->time, c.slots[c.startSlot + k].first)) << "entry " << k;
      // Even a slot with a single bar gets a record of its own, so the new time is never written
      // into an input bar.
      EXPECT_TRUE(merge_test::IsNewRecord(entries, k, {&bars}));
    }
  }
}

// The result is sized from the slots in walk order, so a list that is out
// of order after the slot of the last bar still gets room for exactly its
// entries (a bisection of such a list has no defined answer).
TEST(MergeHighFreqSecK, SlotsOutOfOrderSizeTheResultByTheWalk) {
  Slots slots = kMinuteSlots;
  // Appends seven slots from 090000 to 090700 behind S2. The last bar, 93210, ends the walk in S2,
  // so none of them is reached.
  for (std::uint32_t k = 0; k < 7; ++k) slots.push_back({At(90000 + k * 100), At(90100 + k * 100)});
  const Shared<sec_K> bars{BarAt(93005, 1), BarAt(93110, 2), BarAt(93210, 4)};
  const auto [entries, lastSlot] = KUtil::MergeHighFreqSecK(bars, slots, 0);
  EXPECT_EQ(Volumes(entries), (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(lastSlot, 2u);
  // No spare room is allowed: three entries out of ten slots must allocate three.
  EXPECT_EQ(entries.capacity(), entries.size());
}

TEST(MergeHighFreqSecK, NullBarsArePassedOver) {
  // Nulls at the front, in the middle and at the end must neither stop the walk nor count as a
  // bar, so the result is that of the two real bars.
  const Shared<sec_K> bars{nullptr, BarAt(93005, 1), nullptr, nullptr, BarAt(93210, 2), nullptr};
  const auto [entries, lastSlot] = KUtil::MergeHighFreqSecK(bars, kMinuteSlots, 0);
  EXPECT_EQ(Volumes(entries), (std::vector<double>{1, 0, 2}));
  EXPECT_EQ(lastSlot, 2u);
  // A slot whose only bars are null pointers yields a null entry.
  const Shared<sec_K> onlyNulls{BarAt(93005, 1), nullptr, nullptr, BarAt(93210, 2)};
  EXPECT_EQ(Volumes(KUtil::MergeHighFreqSecK(onlyNulls, kMinuteSlots, 0).first),
            (std::vector<double>{1, 0, 2}));
  // A list of nulls alone counts as no bars, which gives no entries rather than null ones.
  EXPECT_TRUE(KUtil::MergeHighFreqSecK(Shared<sec_K>{nullptr, nullptr}, kMinuteSlots, 0).first.empty());
}

TEST(MergeHighFreqSecK, CrossesMidnightWithinOneTradingDay) {
  // A night session of trading day 20240315 that runs into the calendar date
  // 20240316: 240000 of the 15th is 000000 of the 16th.
  const Slots night{{sec_time{20240315, 20240315, 235900}, sec_time{20240315, 20240315, 240000}},
                    {sec_time{20240315, 20240316, 0}, sec_time{20240315, 20240316, 100}}};
  Shared<sec_K> bars;
  bars.push_back(std::make_shared<const sec_K>(sec_K{sec_time{20240315, 20240315, 235930}, 1, 1, 1, 1, 1, KUtil::RealBarFlag, -1, -1}));
  // Lies exactly on the border and belongs to the second slot. Ordering by time of day alone would
  // put 0 before 235900, so the date has to take part in the comparison.
  bars.push_back(std::make_shared<const sec_K>(sec_K{sec_time{20240315, 20240316, 0}, 2, 1, 1, 1, 1, KUtil::RealBarFlag, -1, -1}));
  const auto [entries, lastSlot] = KUtil::MergeHighFreqSecK(bars, night, 0);
  EXPECT_EQ(Volumes(entries), (std::vector<double>{1, 2}));
  EXPECT_EQ(lastSlot, 1u);
}

// Until a real bar is met, the next bar replaces everything gathered so far except the time of the
// first bar and the flags, which are joined by OR. After that, bars accumulate, real or not:
// volumes add, the close is the latest, high and low widen, and the open and firstSeq stay.
TEST(CombineSlotBars, SupersedesUntilTheFirstRealBarThenAccumulates) {
  const auto faked = SecBar({.time = 93001, .volume = 5, .close = 1, .open = 1, .high = 1, .low = 1,
                             .flags = 0x02, .firstSeq = 1, .lastSeq = 2});
  const auto real = SecBar({.time = 93002, .volume = 7, .close = 11, .open = 10, .high = 12, .low = 9,
                            .flags = KUtil::RealBarFlag, .firstSeq = 3, .lastSeq = 4});
  // Has no RealBarFlag, yet it accumulates once a real bar came before it: volume 7 + 3 = 10, with
  // the faked 5 gone, and flags 0x12 with 0x01 give 0x13.
  const auto higher = SecBar({.time = 93003, .volume = 3, .close = 13, .open = 20, .high = 15, .low = 9.5,
                              .flags = 0x01, .firstSeq = 8, .lastSeq = 9});
  // Comes later in the list but has lastSeq 6, below the 9 already reached, so 9 must stay, while
  // its low of 8 does replace 9.
  const auto older = SecBar({.time = 93004, .volume = 1, .close = 12, .open = 20, .high = 14, .low = 8,
                             .flags = KUtil::RealBarFlag, .firstSeq = 5, .lastSeq = 6});
  const struct {
    const char* name;
    std::vector<sec_K> bars;
    sec_K expected;
  } kCases[] = {
      {"one bar is copied whole", {faked}, faked},
      {"a real bar supersedes a faked one, flags gather",
       {faked, real},
       sec_K{faked.time, 7, 11, 10, 12, 9, 0x12, 3, 4}},
      {"a later bar accumulates into a real one",
       {faked, real, higher},
       sec_K{faked.time, 10, 13, 10, 15, 9, 0x13, 3, 9}},
      {"lastSeq only grows, the low only falls",
       {real, higher, older},
       sec_K{real.time, 11, 12, 10, 15, 8, 0x11, 3, 9}},
      {"faked bars supersede each other", {faked, higher},
       sec_K{faked.time, 3, 13, 20, 15, 9.5, 0x03, 8, 9}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Shared<sec_K> bars = merge_test::Share(c.bars);
    // Each row has at least one bar, so position 1 is valid; for a single bar the null ends up at
    // the end.
    bars.insert(bars.begin() + 1, nullptr);  // passed over
    const auto combined = KUtil::detail::CombineSlotBars(bars.cbegin(), bars.cend());
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(merge_test::Differences(*combined, c.expected), "");
  }
  const Shared<sec_K> nulls{nullptr, nullptr};
  // A range of nulls and an empty range both give a null pointer.
  EXPECT_EQ(KUtil::detail::CombineSlotBars(nulls.cbegin(), nulls.cend()), nullptr);
  EXPECT_EQ(KUtil::detail::CombineSlotBars(nulls.cbegin(), nulls.cbegin()), nullptr);
}

TEST(MergeHighFreqSecK, CombinesTheBarsOfASlotFromItsFirstRealBar) {
  // A faked bar with volume 5, a real bar with volume 7, then a real bar with
  // volume 3 and a higher high: volume 10, the real bar's open and firstSeq.
  const Shared<sec_K> bars{
      std::make_shared<const sec_K>(SecBar({.time = 93001, .volume = 5, .high = 20, .flags = 0, .firstSeq = 1, .lastSeq = 1})),
      std::make_shared<const sec_K>(SecBar({.time = 93002, .volume = 7, .close = 11, .open = 10, .high = 12, .low = 9, .flags = KUtil::RealBarFlag, .firstSeq = 2, .lastSeq = 3})),
      std::make_shared<const sec_K>(SecBar({.time = 93003, .volume = 3, .close = 14, .open = 30, .high = 15, .low = 10, .flags = KUtil::RealBarFlag, .firstSeq = 4, .lastSeq = 5})),
  };
  const auto [entries, lastSlot] = KUtil::MergeHighFreqSecK(bars, kMinuteSlots, 0);
  ASSERT_EQ(entries.size(), 1u);
  // The high of 20 and the volume of 5 from the faked bar are gone, while the time is the slot's
  // start and lastSeq comes from the third bar.
  EXPECT_EQ(merge_test::Differences(*entries[0], sec_K{At(93000), 10, 14, 10, 15, 9, KUtil::RealBarFlag, 2, 5}), "");
  EXPECT_EQ(bars[0]->volume, 5.0) << "an input record changed";
}

}  // namespace
