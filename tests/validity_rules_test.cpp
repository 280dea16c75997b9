// Validity tests of the no-value marker, the tick-group code and the
// historical lot size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "voKUtil/KUtil.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMarker = 2147483648.0;

TEST(IsDateValid, ThirtyTwoBitIsGreaterThanZero) {
  const struct {
    std::int32_t date;
    bool valid;
  } kCases[] = {
      {20240315, true},
      {20231341, true},  // the calendar is not checked
      {1, true},
      {std::numeric_limits<std::int32_t>::max(), true},
      {0, false},
      {-1, false},
      {std::numeric_limits<std::int32_t>::min(), false},  // 0x80000000
      // Unsigned dates of 0x80000000 and above read as negative.
      {static_cast<std::int32_t>(KUtil::InvalidValue), false},
      {static_cast<std::int32_t>(0xFFFFFFFFu), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(KUtil::IsDateValid(c.date), c.valid);
  }
}

// The library's own date type, std::uint32_t, is taken as it is: the same 32
// bits read as signed, so the marker and everything above it are invalid.
TEST(IsDateValid, UnsignedDateIsReadAsSigned) {
  const struct {
    std::uint32_t date;
    bool valid;
  } kCases[] = {
      {20240315, true},
      {1, true},
      {0x7FFFFFFFu, true},
      {0, false},
      {KUtil::InvalidValue, false},
      {0xFFFFFFFFu, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(KUtil::IsDateValid(c.date), c.valid);
  }
  EXPECT_FALSE(KUtil::IsDateValid(day_K{}.date));
}

TEST(IsDateValid, SixtyFourBitRejectsTheWidenedMarker) {
  const struct {
    std::int64_t date;
    bool valid;
  } kCases[] = {
      {2147483648, false},  // the marker widened without sign
      {2147483647, true},
      {2147483649, true},
      {20240315, true},
      {1, true},
      {std::numeric_limits<std::int64_t>::max(), true},
      {0, false},
      {-1, false},
      {-2147483648, false},
      {std::numeric_limits<std::int64_t>::min(), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(KUtil::IsDateValid(c.date), c.valid);
  }
}

TEST(IsLotSizeValid, IsGreaterThanZero) {
  const struct {
    std::int32_t lotSize;
    bool valid;
  } kCases[] = {
      {1, true},
      {100, true},
      {std::numeric_limits<std::int32_t>::max(), true},
      {0, false},
      {-5, false},
      {std::numeric_limits<std::int32_t>::min(), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lotSize);
    EXPECT_EQ(KUtil::IsLotSizeValid(c.lotSize), c.valid);
  }
}

TEST(IsPriceValid, RejectsOnlyTheMarker) {
  const struct {
    double price;
    bool valid;
  } kCases[] = {
      {kMarker, false},
      {KUtil::InvalidDoubleValue, false},
      {std::nextafter(kMarker, 0.0), true},
      {std::nextafter(kMarker, kInf), true},
      {-kMarker, true},
      {0.0, true},
      {-0.0, true},
      {-1.0, true},
      {kNaN, true},
      {kInf, true},
      {-kInf, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.price);
    EXPECT_EQ(KUtil::IsPriceValid(c.price), c.valid);
  }
}

TEST(IsVolumeValid, RejectsMarkerNaNAndNegatives) {
  const struct {
    double volume;
    bool valid;
  } kCases[] = {
      {0.0, true},
      {-0.0, true},
      {std::numeric_limits<double>::denorm_min(), true},
      {1e300, true},
      {kInf, true},
      {std::nextafter(kMarker, 0.0), true},
      {kMarker, false},
      {-0.5, false},
      {-std::numeric_limits<double>::denorm_min(), false},
      {-kInf, false},
      {kNaN, false},
      {-kNaN, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.volume);
    EXPECT_EQ(KUtil::IsVolumeValid(c.volume), c.valid);
  }
}

TEST(ConvertTickGroup, FirstMatchingBitPatternDecides) {
  const struct {
    char flag;
    std::int32_t group;
  } kCases[] = {
      // Every flag character from "0" to "?".
      {'0', 0}, {'1', 2}, {'2', 0}, {'3', 1}, {'4', 0}, {'5', 3}, {'6', 0}, {'7', 1},
      {'8', -1}, {'9', -1}, {':', -1}, {';', -1}, {'<', -1}, {'=', -1}, {'>', -1}, {'?', -1},
      // Below 0x30 none of the patterns can match.
      {' ', 0}, {'\0', 0}, {'/', 0},
      // Other characters follow the same bits.
      {'A', 0},   // 0x41
      {'q', 2},   // 0x71: 0x31 only
      {'s', 1},   // 0x73: 0x33
      {'u', 3},   // 0x75: 0x35
      {'w', 1},   // 0x77: 0x33 before 0x35
      {'x', -1},  // 0x78
      // Characters with the high bit set (negative as char) keep their low bits.
      {static_cast<char>(0xB8), -1},
      {static_cast<char>(0xB3), 1},
      {static_cast<char>(0xB5), 3},
      {static_cast<char>(0xB1), 2},
      {static_cast<char>(0xFF), -1},
      {static_cast<char>(0x80), 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("flag 0x" + std::to_string(static_cast<unsigned char>(c.flag)));
    EXPECT_EQ(KUtil::ConvertTickGroup(c.flag), c.group);
  }
}

TEST(GetHistLotSize, KindsTwoToFourThenTheValidLotSize) {
  const struct {
    std::uint32_t kind;
    int lotSize;
    std::uint32_t multiplier;
  } kCases[] = {
      {2, 100, 10000},
      {3, -5, 10000},
      {4, 0, 10000},
      {1, 100, 100},
      {0, 7, 7},
      {5, 1, 1},
      {1, std::numeric_limits<int>::max(), 2147483647u},
      {1, 0, 1},
      {5, -5, 1},
      {1, std::numeric_limits<int>::min(), 1},
      {0xFFFFFFFFu, 3, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + ", lot size " + std::to_string(c.lotSize));
    EXPECT_EQ(KUtil::GetHistLotSize(c.kind, c.lotSize), c.multiplier);
  }
}

}  // namespace
