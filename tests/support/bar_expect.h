// Field-by-field expectations on bars, with doubles compared by their bits so
// that a NaN or the sign of a zero must come through as expected. A failure
// names the field.
#ifndef VOKUTIL_TESTS_SUPPORT_BAR_EXPECT_H
#define VOKUTIL_TESTS_SUPPORT_BAR_EXPECT_H

#include <gtest/gtest.h>

#include "support/records.h"
#include "voKUtil/Records.h"

#define EXPECT_SAME_DOUBLE(got, want)                                                    \
  EXPECT_TRUE(record_support::SameDouble(got, want, record_support::Match::kBits))       \
      << #got << " is " << (got) << ", want " << (want)

// got and want agree in every field (a sec_time, day_K or sec_K).
template <typename Record>
void ExpectSame(const Record& got, const Record& want) {
  EXPECT_EQ(record_support::Differences(got, want, record_support::Match::kBits), "");
}

#endif  // VOKUTIL_TESTS_SUPPORT_BAR_EXPECT_H
