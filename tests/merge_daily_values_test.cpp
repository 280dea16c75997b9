/*
 * Runs one table of cases through KUtil::Merge and KUtil::MergeSize for both daily value types.
 * Daily builds the same record as either type, so a row's dates and values are written once and
 * hold for both. A row pairs a stored series with one new record, two dates and a fold mode, and
 * states the merged series and the index of its first changed record.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "support/merge_fixtures.h"

namespace {

using merge_test::SameRecords;

// A daily record of either type; day_SPJ records carry a text of their own.
template <typename T>
T Daily(std::uint32_t date, double value, const char* text = "stored");
// The text argument is dropped here, so calls that pass one compile for both types.
template <>
day_TA Daily<day_TA>(std::uint32_t date, double value, const char*) {
  return day_TA{date, value};
}
template <>
day_SPJ Daily<day_SPJ>(std::uint32_t date, double value, const char* text) {
  return day_SPJ{date, value, text};
}

// Both daily value types merge by the same rules.
template <typename T>
class DailyValueMergeTest : public testing::Test {};
using DailyTypes = testing::Types<day_TA, day_SPJ>;
TYPED_TEST_SUITE(DailyValueMergeTest, DailyTypes);

TYPED_TEST(DailyValueMergeTest, FoldsByModeOrAppends) {
  using T = TypeParam;
  constexpr bool kHasText = std::is_same_v<T, day_SPJ>;
  // Carries the default text "stored" while jan20 carries "new", so a fold shows whether it kept
  // or replaced the text.
  const T jan03 = Daily<T>(20230103, 10.0);
  const T jan20 = Daily<T>(20230120, 2.5, "new");
  const T may10 = Daily<T>(20230510, 1.0);
  const struct {
    const char* name;
    FrequencyType freq;
    std::vector<T> stored;
    std::uint32_t dbDate;
    // Matters once the new record shares the period of the last stored one: 2 adds (10.0 + 2.5 =
    // 12.5), 1 replaces (2.5), and 0, 3 and -1 leave the series as it was. The new-month row
    // passes 2 and still appends.
    std::int16_t foldMode;
    T newBar;
    std::uint32_t rtkDate;
    std::vector<T> expected;
    // An ignored fold mode gives KUtil::InvalidValue, while a skipped record gives the stored
    // length, 2 in the skip row.
    std::size_t firstChanged;
  } kCases[] = {
      {"add: the values add up, the stored text stays", FreqMonth, {jan03}, 20230103, 2, jan20,
       20230120, {Daily<T>(20230103, 12.5)}, 0},
      {"replace: the value and the text are the new ones", FreqMonth, {jan03}, 20230103, 1, jan20,
       20230120, {Daily<T>(20230103, 2.5, kHasText ? "new" : "")}, 0},
      {"fold mode 0 changes nothing", FreqMonth, {jan03}, 20230103, 0, jan20, 20230120, {jan03},
       KUtil::InvalidValue},
      {"fold mode 3 changes nothing", FreqMonth, {jan03}, 20230103, 3, jan20, 20230120, {jan03},
       KUtil::InvalidValue},
      {"fold mode -1 changes nothing", FreqMonth, {jan03}, 20230103, -1, jan20, 20230120, {jan03},
       KUtil::InvalidValue},
      {"new month: appended with its date", FreqMonth, {jan03}, 20230103, 2,
       Daily<T>(20230215, 2.5, "new"), 20230215, {jan03, Daily<T>(20230215, 2.5, "new")}, 1},
      {"new quarter: appended with the period date", FreqQuarter, {jan03, may10}, 20230510, 1,
       Daily<T>(20230815, 4.0, "new"), 20230815,
       {jan03, may10, Daily<T>(20230901, 4.0, "new")}, 2},
      {"day frequency: the same date is appended", FreqDay, {jan03}, 20230102, 2,
       Daily<T>(20230103, 1.0, "new"), 20230103, {jan03, Daily<T>(20230103, 1.0, "new")}, 1},
      {"skip test, whatever the fold mode", FreqMonth, {jan03, jan03}, 20230120, 2, jan20, 20230120,
       {jan03, jan03}, 2},
      {"empty stored: the record unchanged, even under the skip test", FreqQuarter, {}, 20230815,
       7, Daily<T>(20230815, 4.0, "new"), 20230815, {Daily<T>(20230815, 4.0, "new")}, 0},
      {"a record of markers is merged like any other", FreqDay, {jan03}, 20230103, 2, T{},
       20230120, {jan03, T{}}, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto [series, firstChanged] =
        KUtil::Merge(c.freq, c.stored, c.dbDate, c.foldMode, c.newBar, c.rtkDate);
    EXPECT_TRUE(SameRecords(series, c.expected));
    EXPECT_EQ(firstChanged, c.firstChanged);
    // MergeSize has to agree with the real length even where firstChanged is the marker and says
    // nothing about it.
    EXPECT_EQ(KUtil::MergeSize(c.freq, c.stored, c.dbDate, c.foldMode, c.newBar, c.rtkDate),
              c.expected.size());
  }
}

}  // namespace
