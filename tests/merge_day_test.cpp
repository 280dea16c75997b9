/*
 * Checks the merging of day bars from the helpers upwards: dating a bar that opens a period,
 * folding one bar into another and recognising an empty bar, then the KUtil::Merge overloads built
 * around the same rules. The typed tests run one table over series of values and series of shared
 * pointers. The shared tests also compare pointers, because untouched bars must stay the same
 * objects while a folded or appended bar must be a new one. The last tests cover the overload that
 * takes a vector of new bars, which treats empty bars and empty series by rules of its own.
 */
#include <gtest/gtest.h>

#include <limits>
#include <type_traits>

#include "merge/merge_rules.h"
#include "support/merge_fixtures.h"

namespace {

using merge_test::DayBar;
using merge_test::kNoValue;
using merge_test::Records;
using merge_test::SamePointers;
using merge_test::SameRecords;
using merge_test::Shared;

// NaN compares false with every number, so a strict "higher than" or "lower than" test never picks
// it, and it also differs from the marker value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A bar that opens a quarter, half-year or year is dated the first day of the last month of that
// period: 20230815 lies in the third quarter, which ends in September, so it becomes 20230901. For
// a half-year or a year the same day gives 20231201. Month, week, day and shorter frequencies keep
// the date. The rows at 0101, 0331, 0401, 0630, 0701 and 1231 pin the period borders.
TEST(PeriodBar, DatesTheBarThatOpensAPeriod) {
  const struct {
    FrequencyType freq;
    std::uint32_t date;
    std::uint32_t expected;
  } kCases[] = {
      {FreqQuarter, 20230815, 20230901}, {FreqHalfYear, 20230815, 20231201},
      {FreqYear, 20230815, 20231201},    {FreqQuarter, 20230215, 20230301},
      {FreqHalfYear, 20230215, 20230601}, {FreqQuarter, 20230101, 20230301},
      {FreqQuarter, 20230331, 20230301}, {FreqQuarter, 20230401, 20230601},
      {FreqQuarter, 20231231, 20231201}, {FreqHalfYear, 20230630, 20230601},
      {FreqHalfYear, 20230701, 20231201}, {FreqYear, 20230101, 20231201},
      {FreqWeek, 20230815, 20230815},    {FreqMonth, 20230815, 20230815},
      {FreqDay, 20230815, 20230815},     {FreqMin1, 20230815, 20230815},
      {FreqTick, 20230815, 20230815},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "freq " << c.freq << " date " << c.date);
    // The five values all differ, so a field that was lost or swapped while the date was rewritten
    // would show in the comparison below.
    const day_K bar = DayBar({.date = c.date, .volume = 5, .close = 2, .open = 1, .high = 3, .low = 0.5});
    const day_K period = KUtil::detail::ToPeriodBar(c.freq, bar);
    EXPECT_EQ(period.date, c.expected);
    EXPECT_EQ(merge_test::Differences(period, day_K{c.expected, 5, 2, 1, 3, 0.5}), "");
    // The daily value records open their periods with the same date.
    EXPECT_EQ(KUtil::detail::ToPeriodBar(c.freq, day_TA{c.date, 4.0}).date, c.expected);
    // For day_SPJ the text has to survive along with the value; the date is the one field that may
    // change.
    const day_SPJ spj = KUtil::detail::ToPeriodBar(c.freq, day_SPJ{c.date, 4.0, "note"});
    EXPECT_EQ(spj.date, c.expected);
    EXPECT_EQ(spj.text, "note");
    EXPECT_EQ(spj.value, 4.0);
  }
}

// A fold keeps the stored date and open, adds the volumes and takes the new close. In the first
// row volume is 10 + 2 = 12, close 7, open stays 4, and the range 3 to 6 widens to 1 to 8. The
// marker behaves as a very large number in these comparisons: a low of 1 is below it, but a high
// of 8 does not exceed it.
TEST(FoldDayBar, AddsVolumeTakesCloseAndWidensStrictly) {
  const day_K stored = DayBar({.date = 20240301, .volume = 10, .close = 5, .open = 4, .high = 6, .low = 3});
  const struct {
    const char* name;
    day_K stored;
    day_K next;
    day_K expected;
  } kCases[] = {
      {"higher high and lower low replace both", stored,
       DayBar({.date = 20240305, .volume = 2, .close = 7, .open = 9, .high = 8, .low = 1}),
       day_K{20240301, 12, 7, 4, 8, 1}},
      {"equal high and low keep the stored ones", stored,
       DayBar({.date = 20240305, .volume = 2, .close = 5.5, .open = 9, .high = 6, .low = 3}),
       day_K{20240301, 12, 5.5, 4, 6, 3}},
      {"a narrower range keeps the stored one", stored,
       DayBar({.date = 20240305, .volume = 0, .close = 4.5, .open = 9, .high = 5, .low = 4}),
       day_K{20240301, 10, 4.5, 4, 6, 3}},
      {"NaN high and low change nothing", stored,
       DayBar({.date = 20240305, .volume = 2, .close = 5, .open = 9, .high = kNaN, .low = kNaN}),
       day_K{20240301, 12, 5, 4, 6, 3}},
      {"a marker low is replaced by any lower low, a marker high stays",
       DayBar({.date = 20240301, .volume = 10, .close = 5, .open = 4, .high = kNoValue, .low = kNoValue}),
       DayBar({.date = 20240305, .volume = 2, .close = 5, .open = 9, .high = 8, .low = 1}),
       day_K{20240301, 12, 5, 4, kNoValue, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // FoldDayBar writes into its first argument, so each row works on a copy of its stored bar.
    day_K target = c.stored;
    KUtil::detail::FoldDayBar(target, c.next);
    EXPECT_EQ(merge_test::Differences(target, c.expected), "");
  }
}

// A default-built day_K has the marker in its fields. Setting a single one of them is enough to
// make the bar count as real, even when the value set is zero or NaN.
TEST(EmptyBar, OnlyTheAllMarkerBarIsEmpty) {
  EXPECT_TRUE(KUtil::detail::IsEmptyBar(day_K{}));
  day_K withDate;
  withDate.date = 20240301;
  EXPECT_FALSE(KUtil::detail::IsEmptyBar(withDate));
  // NaN is not the marker, so a bar with a broken low is still data and must not be dropped as
  // empty.
  day_K withNaN;
  withNaN.low = kNaN;
  EXPECT_FALSE(KUtil::detail::IsEmptyBar(withNaN));
  // Zero volume is a value of its own, not a missing one.
  day_K withZeroVolume;
  withZeroVolume.volume = 0.0;
  EXPECT_FALSE(KUtil::detail::IsEmptyBar(withZeroVolume));
}

// The one-bar day merge promises the same contents for value and shared forms.
template <typename Form>
class DayMergeTest : public testing::Test {};
using Forms = testing::Types<merge_test::ValueForm, merge_test::SharedForm>;
// TypeParam::Series and TypeParam::One turn the plain bars of a row into the arguments of a form,
// and Records turns a result back, so the expected series are written once as values.
TYPED_TEST_SUITE(DayMergeTest, Forms);

const day_K kJan03 = DayBar({.date = 20230103, .volume = 10, .close = 5, .open = 4, .high = 6, .low = 3});
const day_K kJan05 = DayBar({.date = 20230105, .volume = 2, .close = 7, .open = 9, .high = 8, .low = 1});
// kJan05 folded into kJan03: date and open 4 stay, volume 10 + 2 = 12, close 7, high 8 over 6, low
// 1 under 3.
const day_K kJan03Folded{20230103, 12, 7, 4, 8, 1};

// The rows also fix which rule wins. An empty bar adds nothing, even to an empty series. An empty
// series takes a real bar before the skip test is asked. Then the skip test may keep the series as
// it is, and last the period decides between a fold into the last bar and an append.
TYPED_TEST(DayMergeTest, FoldsAppendsOrKeeps) {
  const day_K may10 = DayBar(20230510, 3);
  const day_K aug15 = DayBar(20230815, 4);
  const struct {
    const char* name;
    FrequencyType freq;
    std::vector<day_K> stored;
    // The new bar is skipped when this date is equal to or past rtkDate, as with 20230106 against
    // 20230105. With 0 here, or the marker in either date, the bar is merged.
    std::uint32_t dbDate;
    day_K newBar;
    std::uint32_t rtkDate;
    std::vector<day_K> expected;
    // Equals the stored length both after an append and when nothing was merged. The day append
    // and the first skip row both give 1, and the series length, 2 against 1, tells them apart.
    std::size_t firstChanged;
  } kCases[] = {
      {"month: folded into the last bar", FreqMonth, {kJan03}, 20230103, kJan05, 20230105,
       {kJan03Folded}, 0},
      {"day: appended with its own date", FreqDay, {kJan03}, 20230103, kJan05, 20230105,
       {kJan03, kJan05}, 1},
      {"day: the same date is appended again", FreqDay, {kJan03}, 20230102, kJan03, 20230103,
       {kJan03, kJan03}, 1},
      {"skip test: stored part holds the day", FreqMonth, {kJan03}, 20230105, kJan05, 20230105,
       {kJan03}, 1},
      {"skip test with dbDate past rtkDate", FreqDay, {kJan03, kJan03}, 20230106, kJan05, 20230105,
       {kJan03, kJan03}, 2},
      {"invalid dbDate 0: merged", FreqMonth, {kJan03}, 0, kJan05, 20230105, {kJan03Folded}, 0},
      {"marker dbDate: merged", FreqMonth, {kJan03}, KUtil::InvalidValue, kJan05, 20230105,
       {kJan03Folded}, 0},
      {"marker rtkDate: merged", FreqMonth, {kJan03}, 20230105, kJan05, KUtil::InvalidValue,
       {kJan03Folded}, 0},
      {"quarter: a new period opens with its period date", FreqQuarter, {kJan03, may10}, 20230510,
       aug15, 20230815, {kJan03, may10, DayBar(20230901, 4)}, 2},
      {"quarter: folded only into the last bar", FreqQuarter, {may10, kJan03}, 20230103, kJan05,
       20230105, {may10, kJan03Folded}, 1},
      {"empty bar: nothing merged", FreqMonth, {kJan03, kJan03}, 20230103, day_K{}, 20230105,
       {kJan03, kJan03}, 2},
      {"empty stored, empty bar", FreqMonth, {}, 20230103, day_K{}, 20230105, {}, 0},
      {"empty stored: the bar unchanged", FreqQuarter, {}, 20230814, aug15, 20230815, {aug15}, 0},
      {"empty stored: taken even under the skip test", FreqQuarter, {}, 20230815, aug15, 20230815,
       {aug15}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto stored = TypeParam::Series(c.stored);
    const auto newBar = TypeParam::One(c.newBar);
    const auto [series, firstChanged] = KUtil::Merge(c.freq, stored, c.dbDate, newBar, c.rtkDate);
    EXPECT_TRUE(SameRecords(Records(series), c.expected));
    EXPECT_EQ(firstChanged, c.firstChanged);
    // With shared bars a fold made in place would change the record that other holders of the
    // pointer see, so the input is compared again after the call.
    EXPECT_TRUE(SameRecords(Records(stored), c.stored)) << "the input changed";
    if constexpr (std::is_same_v<TypeParam, merge_test::SharedForm>) {
      EXPECT_EQ(KUtil::MergeSize(c.freq, stored, c.dbDate, newBar, c.rtkDate), c.expected.size());
    }
  }
}

// A bar taken into an empty series keeps 20230815 rather than the period date 20230901. The
// September bar must still be matched to it by quarter, not by an equal date. The fold gives
// volume 1 + 3 = 4, close 4, open 2, high 5 and low 1, still dated 20230815.
TYPED_TEST(DayMergeTest, ABarTakenIntoAnEmptySeriesLaterFoldsWithItsOwnDate) {
  const day_K aug15 = DayBar({.date = 20230815, .volume = 1, .close = 2, .open = 2, .high = 2, .low = 2});
  const day_K sep05 = DayBar({.date = 20230905, .volume = 3, .close = 4, .open = 9, .high = 5, .low = 1});
  const auto first = KUtil::Merge(FreqQuarter, TypeParam::Series(std::vector<day_K>{}), 20230814,
                                  TypeParam::One(aug15), 20230815);
  // The first result becomes the stored series, and its dbDate 20230815 lies before 20230905, so
  // the skip test does not stop the second merge.
  const auto second = KUtil::Merge(FreqQuarter, first.first, 20230815, TypeParam::One(sep05), 20230905);
  EXPECT_TRUE(SameRecords(Records(second.first), {day_K{20230815, 4, 4, 2, 5, 1}}));
  EXPECT_EQ(second.second, 0u);
}

// A stored series of three shared bars and the new bars that meet it.
class SharedDayMergeTest : public testing::Test {
 protected:
  // kJan03 comes last because a fold goes into the last bar; the two bars before it are there to
  // be shared.
  Shared<day_K> stored_ = merge_test::Share(
      std::vector<day_K>{DayBar(20221230, 1), DayBar(20230102, 2), kJan03});
};

TEST_F(SharedDayMergeTest, AFoldSharesEveryOtherBarAndLeavesTheStoredOneAlone) {
  const auto newBar = std::make_shared<const day_K>(kJan05);
  const auto [series, firstChanged] = KUtil::Merge(FreqMonth, stored_, 20230103, newBar, 20230105);
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(firstChanged, 2u);
  // The count 2 leaves out the last slot, which holds the folded record and so must differ.
  EXPECT_TRUE(SamePointers(series, 0, stored_, 2));
  EXPECT_TRUE(merge_test::IsNewRecord(series, 2, {&stored_}));
  // The folded bar is neither the stored record nor the caller's new one; both are compared below
  // to show that they kept their values.
  EXPECT_NE(series[2], newBar);
  EXPECT_EQ(merge_test::Differences(*series[2], kJan03Folded), "");
  EXPECT_EQ(merge_test::Differences(*stored_[2], kJan03), "");
  EXPECT_EQ(merge_test::Differences(*newBar, kJan05), "");
}

TEST_F(SharedDayMergeTest, AnAppendSharesTheStoredBarsAndAddsANewRecord) {
  const auto newBar = std::make_shared<const day_K>(kJan05);
  const auto [series, firstChanged] = KUtil::Merge(FreqDay, stored_, 20230103, newBar, 20230105);
  ASSERT_EQ(series.size(), 4u);
  EXPECT_EQ(firstChanged, 3u);
  EXPECT_TRUE(SamePointers(series, 0, stored_));
  // At day frequency the date stays too, so the appended bar equals the new one in content, yet it
  // is a separate record.
  EXPECT_NE(series[3], newBar);
  EXPECT_EQ(merge_test::Differences(*series[3], kJan05), "");
}

TEST_F(SharedDayMergeTest, NothingMergedSharesEveryBar) {
  const struct {
    const char* name;
    std::shared_ptr<const day_K> newBar;
    // Only the skip row reaches the rtkDate 20230105 passed below. The other rows use 20230103,
    // which passes the skip test, so it is the bar itself that stops the merge there.
    std::uint32_t dbDate;
  } kCases[] = {
      {"skip test", std::make_shared<const day_K>(kJan05), 20230105},
      {"empty bar", std::make_shared<const day_K>(day_K{}), 20230103},
      {"null bar reads as the empty bar", nullptr, 20230103},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto [series, firstChanged] = KUtil::Merge(FreqMonth, stored_, c.dbDate, c.newBar, 20230105);
    EXPECT_EQ(series.size(), 3u);
    EXPECT_TRUE(SamePointers(series, 0, stored_));
    EXPECT_EQ(firstChanged, 3u);
    EXPECT_EQ(KUtil::MergeSize(FreqMonth, stored_, c.dbDate, c.newBar, 20230105), 3u);
  }
}

// The result holds its own record here as well, although the contents are taken over unchanged.
TEST(SharedDayMerge, ANewBarIntoAnEmptySeriesIsANewCopy) {
  const auto newBar = std::make_shared<const day_K>(kJan05);
  const auto [series, firstChanged] = KUtil::Merge(FreqMonth, Shared<day_K>{}, 20230101, newBar, 20230105);
  ASSERT_EQ(series.size(), 1u);
  EXPECT_NE(series[0], newBar);
  EXPECT_EQ(merge_test::Differences(*series[0], kJan05), "");
  EXPECT_EQ(firstChanged, 0u);
  // A null bar into an empty series: nothing.
  const auto none = KUtil::Merge(FreqMonth, Shared<day_K>{}, 20230101, nullptr, 20230105);
  EXPECT_TRUE(none.first.empty());
  EXPECT_EQ(none.second, 0u);
  EXPECT_EQ(KUtil::MergeSize(FreqMonth, Shared<day_K>{}, 20230101, nullptr, 20230105), 0u);
}

// A fold needs a record in the last slot. When that slot is null the new bar goes behind it and
// the null stays in place, so {jan02, null} grows to 3 with firstChanged 2.
TEST(SharedDayMerge, NullStoredElementsPassThroughAndAreNeverFoldedInto) {
  const auto jan02 = std::make_shared<const day_K>(DayBar(20230102));
  const auto newBar = std::make_shared<const day_K>(kJan05);
  const struct {
    const char* name;
    Shared<day_K> stored;
    std::size_t length;
    std::size_t firstChanged;
  } kCases[] = {
      {"null before the last bar: the fold still happens", {nullptr, jan02}, 2, 1},
      {"null last bar: the new bar is appended", {jan02, nullptr}, 3, 2},
      {"only a null bar: appended", {nullptr}, 2, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto [series, firstChanged] = KUtil::Merge(FreqMonth, c.stored, 20230102, newBar, 20230105);
    ASSERT_EQ(series.size(), c.length);
    EXPECT_EQ(firstChanged, c.firstChanged);
    // The entries before firstChanged are the caller's pointers, nulls included.
    EXPECT_TRUE(SamePointers(series, 0, c.stored, c.firstChanged));
    // Holds for a fold and for an append alike, because a fold also takes the new bar's close.
    EXPECT_EQ(series.back()->close, kJan05.close);
    EXPECT_EQ(KUtil::MergeSize(FreqMonth, c.stored, 20230102, newBar, 20230105), c.length);
  }
}

// With an empty stored series the new bars are taken over as they are, without folds or period
// dates. Otherwise the first new bar is folded or appended and the rest are dropped.
TEST(ValueDayBarsMerge, OnlyTheFirstOfSeveralNewBarsIsMerged) {
  const day_K c1 = DayBar({.date = 20230105, .volume = 2, .close = 7, .open = 9, .high = 8, .low = 1});
  // The volume 100 makes a wrongly merged second bar visible: the fold in January would give 112
  // instead of 12.
  const day_K c2 = DayBar(20230110, 100);
  const day_K aug15 = DayBar(20230815, 4);
  // The two bars lie in different quarters, so a January bar can fold into index 1 alone.
  const std::vector<day_K> stored{DayBar(20221215, 1), kJan03};
  const struct {
    const char* name;
    FrequencyType freq;
    std::vector<day_K> stored;
    std::uint32_t dbDate;
    std::vector<day_K> newBars;
    std::vector<day_K> expected;
    std::size_t firstChanged;
  } kCases[] = {
      {"empty stored: all new bars unchanged, no fold between them", FreqMonth, {}, 20230101,
       {c1, c2}, {c1, c2}, 0},
      {"empty stored: no period date either", FreqQuarter, {}, 20230101, {aug15, c2}, {aug15, c2}, 0},
      {"empty stored, no new bars", FreqMonth, {}, 20230101, {}, {}, 0},
      {"c1 folds, c2 is dropped", FreqQuarter, stored, 20230103, {c1, c2},
       {stored[0], kJan03Folded}, 1},
      {"c1 opens a quarter, c2 is dropped", FreqQuarter, stored, 20230103, {aug15, c2},
       {stored[0], kJan03, DayBar(20230901, 4)}, 2},
      {"no new bars", FreqQuarter, stored, 20230103, {}, stored, 2},
      {"skip test", FreqQuarter, stored, 20230105, {c1}, stored, 2},
      {"an empty first bar is appended like any other", FreqDay, stored, 20230103, {day_K{}, c2},
       {stored[0], kJan03, day_K{}}, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // rtkDate is the same for all rows. The row that opens a quarter therefore shows that the
    // period comes from the bar's own date, 20230815, and not from rtkDate 20230105.
    const auto [series, firstChanged] = KUtil::Merge(c.freq, c.stored, c.dbDate, c.newBars, 20230105);
    EXPECT_TRUE(SameRecords(series, c.expected));
    EXPECT_EQ(firstChanged, c.firstChanged);
    EXPECT_EQ(KUtil::MergeSize(c.freq, c.stored, c.dbDate, c.newBars, 20230105), c.expected.size());
  }
}

// Unlike the one-bar merge, this overload does not test for an empty bar, so the markers go
// through the fold as ordinary numbers.
TEST(ValueDayBarsMerge, AnEmptyFirstBarFoldsLikeAnyOther) {
  // The marker date shares no period with a real date, so fold it into a
  // stored bar of its own "month".
  const day_K markerDated = DayBar({.date = KUtil::InvalidValue, .volume = 1, .close = 2, .open = 2, .high = 2, .low = 2});
  const auto [series, firstChanged] =
      KUtil::Merge(FreqMonth, std::vector<day_K>{markerDated}, 20230103, std::vector<day_K>{day_K{}}, 20230105);
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(firstChanged, 0u);
  // The marker is added to the stored volume 1 like any other volume, and the close below becomes
  // the marker itself.
  EXPECT_EQ(series[0].volume, 1 + kNoValue);
  EXPECT_EQ(series[0].close, kNoValue);
}

}  // namespace
