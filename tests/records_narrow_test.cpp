// Integer columns of other widths checked and narrowed to the library's
// widths: the values that fit are copied exactly, the first that does not is
// named by row, in whatever block of the pass it lies.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "voKUtil/Records.h"

namespace {

// The message NarrowColumn throws for `from`, or "" when it takes them; the
// copy lands in `to`.
template <typename To, typename From>
std::string Refusal(const std::vector<From>& from, std::vector<To>& to) {
  to.assign(from.size(), To{7});
  try {
    KUtil::NarrowColumn(from.data(), from.size(), to.data(), "time");
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

template <typename To, typename From>
void ExpectCopied(const std::vector<From>& from) {
  std::vector<To> to;
  ASSERT_EQ(Refusal(from, to), "");
  for (std::size_t i = 0; i < from.size(); ++i) EXPECT_EQ(static_cast<long double>(to[i]), from[i]) << i;
}

TEST(NarrowColumn, EveryWidthToUint32KeepsTheValuesThatFit) {
  ExpectCopied<std::uint32_t>(std::vector<std::int8_t>{0, 1, 127});
  ExpectCopied<std::uint32_t>(std::vector<std::int16_t>{0, 32767});
  ExpectCopied<std::uint32_t>(std::vector<std::int32_t>{0, 235959, 2147483647});
  ExpectCopied<std::uint32_t>(std::vector<std::int64_t>{0, 20240314, 4294967295LL});
  ExpectCopied<std::uint32_t>(std::vector<std::uint8_t>{0, 255});
  ExpectCopied<std::uint32_t>(std::vector<std::uint16_t>{0, 65535});
  ExpectCopied<std::uint32_t>(std::vector<std::uint32_t>{0, 4294967295u});
  ExpectCopied<std::uint32_t>(std::vector<std::uint64_t>{0, 4294967295u});
  ExpectCopied<std::int32_t>(std::vector<std::int64_t>{-2147483648LL, -1, 2147483647});
  ExpectCopied<std::int32_t>(std::vector<std::uint64_t>{0, 2147483647});
  ExpectCopied<std::int64_t>(std::vector<std::int8_t>{-128, 127});
  ExpectCopied<std::int64_t>(std::vector<std::uint64_t>{0, 9223372036854775807ULL});
}

TEST(NarrowColumn, TheFirstValueThatDoesNotFitIsNamedByRow) {
  const struct {
    const char* what;
    std::vector<std::int64_t> values;
    std::string message;  // for uint32
  } kCases[] = {
      {"negative", {20240314, -1, -2}, "row 1: field time: -1 is outside 0 to 4294967295"},
      {"one past the top", {4294967296LL}, "row 0: field time: 4294967296 is outside 0 to 4294967295"},
      {"the lowest", {0, 0, std::numeric_limits<std::int64_t>::min()},
       "row 2: field time: -9223372036854775808 is outside 0 to 4294967295"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint32_t> to;
    EXPECT_EQ(Refusal(c.values, to), c.message);
  }
  std::vector<std::int32_t> flags;
  EXPECT_EQ(Refusal(std::vector<std::uint64_t>{1, 2147483648ULL}, flags),
            "row 1: field time: 2147483648 is outside -2147483648 to 2147483647");
  std::vector<std::int64_t> stamps;
  EXPECT_EQ(Refusal(std::vector<std::uint64_t>{18446744073709551615ULL}, stamps),
            "row 0: field time: 18446744073709551615 is outside -9223372036854775808 to 9223372036854775807");
  std::vector<std::uint32_t> times;
  EXPECT_EQ(Refusal(std::vector<std::int8_t>{3, -5}, times), "row 1: field time: -5 is outside 0 to 4294967295");
}

TEST(NarrowColumn, RowsAreCountedOverTheWholeColumn) {
  // Bad values far into a long column, alone or after others in their block:
  // the row is the first bad one from 0, not one within a block.
  for (const std::size_t row : {std::size_t{0}, std::size_t{2047}, std::size_t{2048}, std::size_t{5000},
                                std::size_t{9999}}) {
    SCOPED_TRACE(row);
    std::vector<std::int64_t> values(10000, 93000);
    values[row] = -7;
    if (row + 3 < values.size()) values[row + 3] = -8;
    std::vector<std::uint32_t> to;
    EXPECT_EQ(Refusal(values, to), "row " + std::to_string(row) + ": field time: -7 is outside 0 to 4294967295");
  }
}

TEST(NarrowColumn, AnEmptyColumnNeedsNoBuffers) {
  EXPECT_NO_THROW(KUtil::NarrowColumn(static_cast<const std::int64_t*>(nullptr), 0,
                                      static_cast<std::uint32_t*>(nullptr), "time"));
  EXPECT_THROW(KUtil::NarrowColumn(static_cast<const std::int64_t*>(nullptr), 3,
                                   static_cast<std::uint32_t*>(nullptr), "time"),
               std::invalid_argument);
}

}  // namespace

namespace {

// The unit that makes epoch time stamps plausible, 1971 to 2200.
TEST(FindStampUnit, NamesTheUnitThatFitsWhereTheGivenOneFitsNone) {
  constexpr std::int64_t kMarch2024 = 1710423000;  // 2024-03-14 13:30 UTC in seconds
  const struct {
    const char* what;
    std::vector<std::int64_t> stamps;
    std::int64_t perSecond;
    std::int64_t want;
  } kCases[] = {
      {"seconds read as seconds", {kMarch2024, kMarch2024 + 60}, 1, 0},
      {"microseconds read as seconds", {kMarch2024 * 1000000, kMarch2024 * 1000000 + 5}, 1, 1000000},
      {"milliseconds read as nanoseconds", {kMarch2024 * 1000}, 1000000000, 1000},
      {"seconds read as milliseconds", {kMarch2024}, 1000, 1},
      {"nanoseconds read as seconds", {kMarch2024 * 1000000000}, 1, 1000000000},
      // Some plausible under the given unit: nothing is said.
      {"a few stray values", {0, kMarch2024, 9}, 1, 0},
      // No unit places all of them in the span: nothing to suggest.
      {"seconds and microseconds mixed", {kMarch2024, kMarch2024 * 1000000}, 1000000000, 0},
      {"the first plausible second", {31536000}, 1, 0},
      {"just before 1971", {31535999}, 1, 0},
      {"the end of 2199 in nanoseconds", {7258118399LL * 1000000000}, 1, 1000000000},
      {"none", {}, 1000, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KUtil::FindStampUnit(c.stamps.data(), c.stamps.size(), c.perSecond), c.want);
  }
  const std::int64_t one = kMarch2024;
  EXPECT_THROW(KUtil::FindStampUnit(&one, 1, 60), std::invalid_argument);
}

}  // namespace
