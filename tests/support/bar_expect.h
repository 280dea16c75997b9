// Field-by-field expectations on bars, with doubles compared by their bits so
// that a NaN or the sign of a zero must come through as expected. A failure
// names the field.
#ifndef VOKUTIL_TESTS_SUPPORT_BAR_EXPECT_H
#define VOKUTIL_TESTS_SUPPORT_BAR_EXPECT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "voKUtil/Records.h"

namespace bar_expect {

inline bool SameBits(double a, double b) {
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

}  // namespace bar_expect

#define EXPECT_SAME_DOUBLE(got, want) \
  EXPECT_TRUE(bar_expect::SameBits(got, want)) << #got << " is " << (got) << ", want " << (want)

inline void ExpectSameTime(const sec_time& got, const sec_time& want) {
  EXPECT_EQ(got.tradeDate, want.tradeDate);
  EXPECT_EQ(got.calendarDate, want.calendarDate);
  EXPECT_EQ(got.timeOfDay, want.timeOfDay);
}

inline void ExpectSameDay(const day_K& got, const day_K& want) {
  EXPECT_EQ(got.date, want.date);
  EXPECT_SAME_DOUBLE(got.volume, want.volume);
  EXPECT_SAME_DOUBLE(got.close, want.close);
  EXPECT_SAME_DOUBLE(got.open, want.open);
  EXPECT_SAME_DOUBLE(got.high, want.high);
  EXPECT_SAME_DOUBLE(got.low, want.low);
}

inline void ExpectSameBar(const sec_K& got, const sec_K& want) {
  ExpectSameTime(got.time, want.time);
  EXPECT_SAME_DOUBLE(got.volume, want.volume);
  EXPECT_SAME_DOUBLE(got.close, want.close);
  EXPECT_SAME_DOUBLE(got.open, want.open);
  EXPECT_SAME_DOUBLE(got.high, want.high);
  EXPECT_SAME_DOUBLE(got.low, want.low);
  EXPECT_EQ(got.flags, want.flags);
  EXPECT_EQ(got.firstSeq, want.firstSeq);
  EXPECT_EQ(got.lastSeq, want.lastSeq);
}

#endif  // VOKUTIL_TESTS_SUPPORT_BAR_EXPECT_H
