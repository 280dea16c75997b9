/*
 * Drives KUtil::MergePartial, which cuts a window out of a stored series followed by new bars, and
 * KUtil::MergeSize2, which yields the merged size and the first changed index. Day bars may fold
 * the first new bar into the window's last stored one or add it behind as one period bar, while
 * second bars are joined one by one. If dbDate equals the date passed after the new bars, those
 * are left out; the case names call this the skip test. The inputs are lists of shared pointers,
 * so a record carried over can be told from one built anew.
 */
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "support/merge_fixtures.h"

namespace {

using merge_test::DayBar;
using merge_test::Records;
using merge_test::SamePointers;
using merge_test::SameRecords;
using merge_test::Shared;

constexpr std::uint32_t kDb = 20230119;
constexpr std::uint32_t kRtk = 20230120;

// Ten stored day bars of January 2023 (at a month frequency all in one
// period), and new bars of January and of February.
class DayWindowTest : public testing::Test {
 protected:
  DayWindowTest() {
    // The volume equals the day number, so stored_[i] has volume i + 1 and a fold into the wrong
    // bar shows up as a wrong sum.
    for (std::uint32_t day = 1; day <= 10; ++day) {
      stored_.push_back(std::make_shared<const day_K>(DayBar(20230100 + day, day)));
    }
  }
  Shared<day_K> stored_;
  Shared<day_K> january_ = merge_test::Share(std::vector<day_K>{
      DayBar({.date = 20230120, .volume = 5, .close = 9, .open = 1, .high = 50, .low = 0.5}),
      DayBar(20230121)});
  Shared<day_K> february_ = merge_test::Share(std::vector<day_K>{DayBar(20230215, 7), DayBar(20230216)});
};

TEST_F(DayWindowTest, SlicesTheStoredBarsThenFoldsOrAppendsTheFirstNewBar) {
  const struct {
    const char* name;
    FrequencyType freq;
    const Shared<day_K>* newBars;
    std::uint32_t dbDate;
    // A start below zero counts as 0 and one past n (here 10) as n. So 15 to 20 still yields the
    // period bar, whereas second bars give nothing past their end.
    int windowStart;
    // The period bar needs an end beyond n: an end of 10 leaves it out, 11 lets it in, and INT_MAX
    // adds no more than 11 does.
    int windowEnd;
    std::size_t storedFrom;   // the window starts with stored[storedFrom .. storedTo)
    std::size_t storedTo;
    // A fold needs a stored bar in the window, so the empty window 4 to 4 drops the January bar.
    // The window 0 to 5 folds into stored[4], giving volume 5 + 5 = 10, although five more stored
    // bars follow.
    bool folded;              // its last stored bar is replaced by the fold
    bool appended;            // the period bar follows
    // Counted from the start of the window, not of stored: the window 5 to 10 with a fold gives 4,
    // although that bar is stored[9].
    std::size_t firstChanged;
  } kCases[] = {
      {"new period, window ends at n: nothing appended", FreqMonth, &february_, kDb, 0, 10, 0, 10, false, false, 10},
      {"new period, window past n: period bar appended", FreqMonth, &february_, kDb, 0, 11, 0, 10, false, true, 10},
      {"negative start and far end are clamped", FreqMonth, &february_, kDb, -3, INT_MAX, 0, 10, false, true, 10},
      {"same period: folded into the window's last bar", FreqMonth, &january_, kDb, 5, 10, 5, 10, true, false, 4},
      {"the fold meets the window's last bar, not the series'", FreqMonth, &january_, kDb, 0, 5, 0, 5, true, false, 4},
      {"fold with a window past n: no period bar", FreqMonth, &january_, kDb, 2, 40, 2, 10, true, false, 7},
      {"skip test: the stored slice alone", FreqMonth, &february_, kRtk, 0, 11, 0, 10, false, false, 10},
      {"start at n: the period bar alone", FreqMonth, &february_, kDb, 10, 12, 0, 0, false, true, 0},
      {"start past n: still the period bar alone", FreqMonth, &february_, kDb, 15, 20, 0, 0, false, true, 0},
      {"empty window inside stored", FreqMonth, &january_, kDb, 4, 4, 4, 4, false, false, 0},
      {"day frequency: never folded", FreqDay, &january_, kDb, 0, 11, 0, 10, false, true, 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto [window, firstChanged] =
        KUtil::MergePartial(c.freq, stored_, c.dbDate, *c.newBars, kRtk, c.windowStart, c.windowEnd);
    const std::size_t storedCount = c.storedTo - c.storedFrom;
    // Fatal on a mismatch, because the checks below index the window by storedCount.
    ASSERT_EQ(window.size(), storedCount + (c.appended ? 1 : 0));
    EXPECT_EQ(firstChanged, c.firstChanged);
    const Shared<day_K> slice(stored_.begin() + c.storedFrom, stored_.begin() + c.storedTo);
    EXPECT_TRUE(SamePointers(window, 0, slice, storedCount - (c.folded ? 1 : 0)));
    const day_K& next = *c.newBars->front();
    if (c.folded) {
      // Date and open stay those of the stored bar, volumes are added, and the other three values
      // come from the new bar. For the window 5 to 10 this means volume 10 + 5 = 15, close 9, high
      // 50 and low 0.5.
      day_K expected = *slice.back();
      expected.volume += next.volume;
      expected.close = next.close;
      expected.high = next.high;
      expected.low = next.low;
      EXPECT_EQ(merge_test::Differences(*window[storedCount - 1], expected), "");
      // Stored records are shared with other holders, so the fold has to be a separate record.
      EXPECT_TRUE(merge_test::IsNewRecord(window, storedCount - 1, {&stored_, c.newBars}));
    }
    if (c.appended) {
      EXPECT_EQ(merge_test::Differences(*window.back(), next), "");
      EXPECT_TRUE(merge_test::IsNewRecord(window, window.size() - 1, {&stored_, c.newBars}));
    }
  }
  // Checked after all cases: a fold written in place would have raised this volume to 15 or more.
  EXPECT_EQ(stored_[9]->volume, 10.0) << "a stored record changed";
}

// At a quarter frequency the period bar gets another date: the new bar of 20230815 comes out as
// 20230901 and keeps its volume of 3.
TEST(DayWindow, AnEmptyStoredSeriesTakesThePeriodBarUnlessTheSkipTestHolds) {
  const Shared<day_K> newBars = merge_test::Share(std::vector<day_K>{DayBar(20230815, 3), DayBar(20230816)});
  const auto taken = KUtil::MergePartial(FreqQuarter, Shared<day_K>{}, 20230814, newBars, 20230815, 0, 1);
  EXPECT_TRUE(SameRecords(Records(taken.first), {DayBar(20230901, 3)}));
  EXPECT_EQ(taken.second, 0u);
  const auto skipped = KUtil::MergePartial(FreqQuarter, Shared<day_K>{}, 20230815, newBars, 20230815, 0, 1);
  EXPECT_TRUE(skipped.first.empty());
  EXPECT_EQ(skipped.second, 0u);
  // A window below zero is not checked against an empty stored series.
  const auto below = KUtil::MergePartial(FreqQuarter, Shared<day_K>{}, 20230814, newBars, 20230815, -5, -3);
  EXPECT_TRUE(below.first.empty());
  // Second bars behave alike: nothing stored means no exception for -5 to -3, while the same
  // window over ten stored bars throws.
  EXPECT_EQ(KUtil::MergePartial(FreqMin1, Shared<sec_K>{}, 20230814, merge_test::Share(std::vector<sec_K>(2)),
                                20230815, -5, -3).first.size(), 0u);
  // Without new bars there is no first one to read, so nothing is appended.
  const auto none = KUtil::MergePartial(FreqQuarter, Shared<day_K>{}, 20230814, Shared<day_K>{}, 20230815, 0, 1);
  EXPECT_TRUE(none.first.empty());
}

TEST(DayWindow, NullsReadAsTheEmptyBarAndAreNeverFoldedInto) {
  // Both dates lie in January, so the second bar would be folded into the first if the null did
  // not stand between them.
  const auto jan03 = std::make_shared<const day_K>(DayBar(20230103));
  const auto jan05 = std::make_shared<const day_K>(DayBar(20230105, 4));
  // A null last bar of the window: the new bar is appended, not folded.
  const auto afterNull = KUtil::MergePartial(FreqMonth, Shared<day_K>{jan03, nullptr}, kDb, Shared<day_K>{jan05}, kRtk, 0, 3);
  ASSERT_EQ(afterNull.first.size(), 3u);
  EXPECT_EQ(afterNull.first[1], nullptr);
  EXPECT_EQ(merge_test::Differences(*afterNull.first[2], *jan05), "");
  EXPECT_EQ(afterNull.second, 2u);
  // A null first new bar counts as the empty bar: appended like any other.
  const auto nullNew = KUtil::MergePartial(FreqDay, Shared<day_K>{jan03}, kDb, Shared<day_K>{nullptr, jan05}, kRtk, 0, 2);
  ASSERT_EQ(nullNew.first.size(), 2u);
  // The null becomes a real record with default values; the window does not hold a null pointer
  // here.
  EXPECT_EQ(merge_test::Differences(*nullNew.first[1], day_K{}), "");
}

// Ten stored second bars and five new ones, told apart by their volume.
class SecWindowTest : public testing::Test {
 protected:
  // The volume equals the position in the joined series, 0 to 9 for stored_ and 10 to 14 for
  // newBars_. The member initialisers below call this function, so it must not read members.
  Shared<sec_K> Bars(int from, int to) {
    Shared<sec_K> bars;
    for (int i = from; i < to; ++i) bars.push_back(std::make_shared<const sec_K>(merge_test::SecBar({.volume = 1.0 * i})));
    return bars;
  }
  Shared<sec_K> stored_ = Bars(0, 10);
  Shared<sec_K> newBars_ = Bars(10, 15);
};

// Positions run on from stored into the new bars: 8 to 13 takes stored[8] and stored[9], then
// newBars[0] to newBars[2], and the first changed index is 2. Under the skip test the same window
// stops after two bars.
TEST_F(SecWindowTest, SlicesStoredFollowedByTheNewBars) {
  const struct {
    const char* name;
    std::uint32_t dbDate;
    int windowStart;
    int windowEnd;
    std::size_t storedFrom, storedTo;  // stored[storedFrom .. storedTo)
    std::size_t newFrom, newTo;        // then newBars[newFrom .. newTo)
  } kCases[] = {
      {"across the seam", kDb, 8, 13, 8, 10, 0, 3},
      {"across the seam under the skip test", kRtk, 8, 13, 8, 10, 0, 0},
      {"new bars only", kDb, 12, 20, 0, 0, 2, 5},
      {"past everything", kDb, 16, 20, 0, 0, 0, 0},
      {"everything, clamped", kDb, INT_MIN, INT_MAX, 0, 10, 0, 5},
      {"empty window inside stored", kDb, 3, 3, 3, 3, 0, 0},
      {"empty window inside the new bars", kDb, 12, 12, 0, 0, 2, 2},
      {"stored only", kDb, 2, 6, 2, 6, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto [window, firstChanged] =
        KUtil::MergePartial(FreqMin1, stored_, c.dbDate, newBars_, kRtk, c.windowStart, c.windowEnd);
    const std::size_t storedCount = c.storedTo - c.storedFrom;
    ASSERT_EQ(window.size(), storedCount + c.newTo - c.newFrom);
    // This holds without new bars too: the window 2 to 6 gives 4, one past its last element.
    EXPECT_EQ(firstChanged, storedCount);
    EXPECT_TRUE(SamePointers(window, 0, Shared<sec_K>(stored_.begin() + c.storedFrom, stored_.begin() + c.storedTo)));
    EXPECT_TRUE(SamePointers(window, storedCount, Shared<sec_K>(newBars_.begin() + c.newFrom, newBars_.begin() + c.newTo)));
  }
}

// An empty stored series does not lift the skip here, unlike in KUtil::Merge, which then takes the
// new records.
TEST_F(SecWindowTest, AnEmptyStoredSeriesUnderTheSkipTestGivesAnEmptyWindow) {
  const auto [window, firstChanged] = KUtil::MergePartial(FreqMin1, Shared<sec_K>{}, kRtk, newBars_, kRtk, 0, 20);
  EXPECT_TRUE(window.empty());
  EXPECT_EQ(firstChanged, 0u);
  EXPECT_EQ(KUtil::MergePartial(FreqMin1, Shared<sec_K>{}, kDb, newBars_, kRtk, 0, 20).first.size(), 5u);
}

// The start is clamped before the two are compared, so -5 to -3 becomes 0 to -3 and is reversed.
// With 9 and INT_MIN, a length found by int subtraction would overflow, so the order must be
// settled without it.
TEST(Windows, AnEndBeforeTheClampedStartIsRejected) {
  const Shared<day_K> days = merge_test::Share(std::vector<day_K>(10, DayBar(20230103)));
  const Shared<day_K> newDays = merge_test::Share(std::vector<day_K>{DayBar(20230215)});
  const Shared<sec_K> secs = merge_test::Share(std::vector<sec_K>(10));
  const Shared<sec_K> newSecs = merge_test::Share(std::vector<sec_K>(5));
  const struct {
    const char* name;
    int windowStart;
    int windowEnd;
    // For day bars the start 13 is cut back to 10, which is not past the end 11, so the day call
    // is left out for this case.
    bool secOnly;  // reversed only within the new bars
  } kCases[] = {
      {"reversed inside stored", 5, 3, false},
      {"an end below zero", -5, -3, false},
      {"reversed start and end", 9, INT_MIN, false},
      {"reversed inside the new bars", 13, 11, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(KUtil::MergePartial(FreqMin1, secs, kDb, newSecs, kRtk, c.windowStart, c.windowEnd),
                 std::length_error);
    if (!c.secOnly) {
      EXPECT_THROW(KUtil::MergePartial(FreqMonth, days, kDb, newDays, kRtk, c.windowStart, c.windowEnd),
                   std::length_error);
    }
  }
}

// The first new bar decides for all of them: in the stored month three new bars leave the size at
// 5 with index 4, and in February they give 5 + 3 = 8, where MergePartial would append a single
// bar.
TEST(MergeSize2, DayBarsCountEveryNewBarWithTheFirstOne) {
  const auto five = merge_test::Share(std::vector<day_K>(5, DayBar(20230103)));
  const auto january = merge_test::Share(std::vector<day_K>(3, DayBar(20230110)));
  const auto february = merge_test::Share(std::vector<day_K>(3, DayBar(20230210)));
  // The bar behind the null belongs to the stored month, so the expected size 5 + 2 = 7 shows that
  // the null is not passed over in its favour.
  const Shared<day_K> nullFirst{nullptr, january[0]};
  const Shared<day_K> nullLast{five[0], nullptr};
  const auto emptyFirst = merge_test::Share(std::vector<day_K>{day_K{}, DayBar(20230110)});
  const struct {
    const char* name;
    FrequencyType freq;
    Shared<day_K> stored;
    std::uint32_t dbDate;
    Shared<day_K> newBars;
    std::pair<std::size_t, std::size_t> expected;
  } kCases[] = {
      {"same period: all folded", FreqMonth, five, kDb, january, {5, 4}},
      {"new period: all appended", FreqMonth, five, kDb, february, {8, 5}},
      {"skip test", FreqMonth, five, kRtk, january, {5, 5}},
      {"empty stored", FreqMonth, {}, kDb, january, {3, 0}},
      {"empty stored under the skip test", FreqMonth, {}, kRtk, january, {0, 0}},
      {"no new bars", FreqMonth, five, kDb, {}, {5, 5}},
      {"day frequency: appended", FreqDay, five, kDb, january, {8, 5}},
      {"an empty first bar counts like any other", FreqDay, five, kDb, emptyFirst, {7, 5}},
      {"a null first bar counts as the empty bar", FreqMonth, five, kDb, nullFirst, {7, 5}},
      {"a null last bar is never folded into", FreqMonth, nullLast, kDb, january, {5, 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KUtil::MergeSize2(c.freq, c.stored, c.dbDate, c.newBars, kRtk), c.expected);
  }
}

TEST(MergeSize2, SecondBarsAreCountedFromTheLengthsAlone) {
  const auto five = merge_test::Share(std::vector<sec_K>(5));
  const auto three = merge_test::Share(std::vector<sec_K>(3));
  const struct {
    const char* name;
    Shared<sec_K> stored;
    std::uint32_t dbDate;
    Shared<sec_K> newBars;
    std::pair<std::size_t, std::size_t> expected;
  } kCases[] = {
      {"appended", five, kDb, three, {8, 5}},
      {"skip test", five, kRtk, three, {5, 5}},
      {"empty stored under the skip test", {}, kRtk, three, {0, 0}},
      {"empty stored", {}, kDb, three, {3, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Not even FreqMonth folds second bars, so the frequency must not affect the counts.
    for (const FrequencyType freq : {FreqTick, FreqMin1, FreqMonth}) {
      EXPECT_EQ(KUtil::MergeSize2(freq, c.stored, c.dbDate, c.newBars, kRtk), c.expected);
    }
  }
}

}  // namespace
