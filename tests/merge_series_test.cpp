/*
 * Checks that KUtil::Merge puts new intraday records behind the stored ones in the order given,
 * for three record types held by value or by shared pointer. Numbered builds records that carry an
 * id, and the typed suite merges ranges of them and compares contents, first changed index and
 * MergeSize. A separate overload for tick lists takes a flag instead of dates and is tested at the
 * end, along with its allocation.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "support/merge_fixtures.h"

namespace {

using merge_test::Records;
using merge_test::SamePointers;
using merge_test::SameRecords;
using merge_test::Shared;

// Records told apart by a numbered field that the merges only carry.
template <typename T>
T Numbered(int id);
// The time falls as the id rises, from 93000 for id 0 to 92993 for id 7, so a merge that sorted by
// time would fail the order checks.
template <>
sec_K Numbered<sec_K>(int id) {
  return merge_test::SecBar({.time = static_cast<std::uint32_t>(93000 - id), .volume = 1.0 * id});
}
// The price falls as the id rises, for the same reason as the time of the second bars.
template <>
tick_K Numbered<tick_K>(int id) {
  tick_K tick;
  tick.auxValue1 = id;
  tick.price = 10.0 - id;
  return tick;
}
template <>
sec_TA Numbered<sec_TA>(int id) {
  sec_TA ta;
  ta.auxValue = id;
  return ta;
}

// The upper bound is excluded, so the ranges 0 to 5 and 5 to 8 join without a gap into 0 to 8.
template <typename T>
std::vector<T> NumberedRange(int from, int to) {
  std::vector<T> records;
  for (int id = from; id < to; ++id) records.push_back(Numbered<T>(id));
  return records;
}

// A typed suite passes one type to each test, so record type and storage form are packed into one.
template <typename T, typename F>
struct Param {
  using Record = T;
  using Form = F;
};

// The intraday merges promise the same contents for every record type and
// both forms.
template <typename P>
class SeriesMergeTest : public testing::Test {};
using SeriesParams =
    testing::Types<Param<sec_K, merge_test::ValueForm>, Param<sec_K, merge_test::SharedForm>,
                   Param<tick_K, merge_test::ValueForm>, Param<tick_K, merge_test::SharedForm>,
                   Param<sec_TA, merge_test::ValueForm>, Param<sec_TA, merge_test::SharedForm>>;
TYPED_TEST_SUITE(SeriesMergeTest, SeriesParams);

TYPED_TEST(SeriesMergeTest, AppendsTheNewRecordsUnlessTheStoredPartHoldsTheDay) {
  using T = typename TypeParam::Record;
  using Form = typename TypeParam::Form;
  const std::vector<T> five = NumberedRange<T>(0, 5);
  const std::vector<T> three = NumberedRange<T>(5, 8);
  const struct {
    const char* name;
    std::vector<T> stored;
    // Compared with the 20240315 passed to Merge below: 20240314 lets the new records in, the
    // equal date keeps them out, and 0 counts as not holding the day.
    std::uint32_t dbDate;
    std::vector<T> newBars;
    std::vector<T> expected;
    // Equals the number of stored records whether or not anything was appended, so it alone does
    // not tell if the series grew.
    std::size_t firstChanged;
  } kCases[] = {
      {"appended in the given order", five, 20240314, three, NumberedRange<T>(0, 8), 5},
      {"skip test", five, 20240315, three, five, 5},
      {"no new records", five, 20240314, {}, five, 5},
      {"empty stored: all new records, even under the skip test", {}, 20240316, three, three, 0},
      {"both empty", {}, 20240314, {}, {}, 0},
      {"invalid dbDate: appended", five, 0, three, NumberedRange<T>(0, 8), 5},
  };
  // The day, week and year frequencies are included because these record types are not folded into
  // periods; the result must be the same for each frequency.
  for (const FrequencyType freq : {FreqTick, FreqSec1, FreqMin5, FreqDay, FreqWeek, FreqYear}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.name << ", freq " << freq);
      const auto stored = Form::Series(c.stored);
      const auto newBars = Form::Series(c.newBars);
      const auto [series, firstChanged] = KUtil::Merge(freq, stored, c.dbDate, newBars, 20240315);
      EXPECT_TRUE(SameRecords(Records(series), c.expected));
      EXPECT_EQ(firstChanged, c.firstChanged);
      // The size is computed separately from the merge, so a rule changed in one of them must be
      // changed in the other.
      EXPECT_EQ(KUtil::MergeSize(freq, stored, c.dbDate, newBars, 20240315), c.expected.size());
      // The value form copies its records and has no pointers to compare.
      if constexpr (std::is_same_v<Form, merge_test::SharedForm>) {
        // Every element is the very pointer of an input.
        const bool tookStored = !c.stored.empty();
        if (tookStored) {
          EXPECT_TRUE(SamePointers(series, 0, stored));
        }
        // In the skip case the series is no longer than stored and there is no new part to check;
        // with nothing stored, the new part begins at 0.
        if (series.size() > (tookStored ? stored.size() : 0)) {
          EXPECT_TRUE(SamePointers(series, tookStored ? stored.size() : 0, newBars));
        }
      }
    }
  }
}

// The return type differs by record type, and decltype checks it without running the call.
// Changing one would alter the arithmetic of callers without an error.
TEST(SecTAMergeSize, IsASizeT) {
  static_assert(std::is_same_v<decltype(KUtil::MergeSize(FreqMin1, std::vector<sec_TA>{}, 0,
                                                         std::vector<sec_TA>{}, 0)),
                               std::size_t>);
  static_assert(std::is_same_v<decltype(KUtil::MergeSize(FreqMin1, std::vector<sec_K>{}, 0,
                                                         std::vector<sec_K>{}, 0)),
                               std::uint32_t>);
  EXPECT_EQ(KUtil::MergeSize(FreqMin1, std::vector<sec_TA>{}, 0, std::vector<sec_TA>{}, 0), 0u);
}

// The merge must move the pointers without reading through them, since either list may hold nulls.
TEST(SharedSeriesMerge, NullElementsAreCarriedLikeAnyOther) {
  const Shared<sec_K> stored{nullptr, std::make_shared<const sec_K>()};
  const Shared<sec_K> newBars{nullptr};
  const auto [series, firstChanged] = KUtil::Merge(FreqMin1, stored, 20240314, newBars, 20240315);
  ASSERT_EQ(series.size(), 3u);
  EXPECT_EQ(series[0], nullptr);
  EXPECT_EQ(series[1], stored[1]);
  EXPECT_EQ(series[2], nullptr);
  EXPECT_EQ(firstChanged, 2u);
}

TEST(TickListMerge, JoinsForATickFrequencyOnly) {
  const Shared<tick_K> stored = merge_test::Share(NumberedRange<tick_K>(0, 3));
  const Shared<tick_K> newBars = merge_test::Share(NumberedRange<tick_K>(3, 5));
  const struct {
    const char* name;
    FrequencyType freq;
    Shared<tick_K> stored;
    Shared<tick_K> newBars;
    bool appendNew;
    // Points at the two lists above, which therefore have to outlive the table; an empty list
    // means the result must be empty.
    std::vector<const Shared<tick_K>*> expected;  // concatenated in order
  } kCases[] = {
      {"appended", FreqTick, stored, newBars, true, {&stored, &newBars}},
      {"appendNew false: stored alone", FreqTick, stored, newBars, false, {&stored}},
      {"empty stored: the new ticks", FreqTick, {}, newBars, true, {&newBars}},
      {"not a tick frequency: empty", FreqSec1, stored, newBars, true, {}},
      {"day frequency: empty", FreqDay, stored, newBars, false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Shared<tick_K> joined = KUtil::Merge(c.freq, c.stored, c.newBars, c.appendNew);
    std::size_t at = 0;
    for (const Shared<tick_K>* part : c.expected) {
      EXPECT_TRUE(SamePointers(joined, at, *part));
      at += part->size();
    }
    // Catches surplus elements behind the expected parts, and is the only check when no part is
    // expected.
    EXPECT_EQ(joined.size(), at);
  }
}

// Room for 3 + 5 = 8 pointers is to be taken at once; growth by doubling from 3 would pass 6 and
// end at 12. This relies on the vector granting exactly what is requested.
TEST(TickListMerge, AppendingAllocatesExactlyBothLists) {
  const Shared<tick_K> stored = merge_test::Share(NumberedRange<tick_K>(0, 3));
  const Shared<tick_K> newBars = merge_test::Share(NumberedRange<tick_K>(3, 8));
  EXPECT_EQ(KUtil::Merge(FreqTick, stored, newBars, true).capacity(), 8u);
}

}  // namespace
