// Field-by-field expectations on bars, with doubles compared by their bits so
// that a NaN or the sign of a zero must come through as expected. A failure
// names the field.
#ifndef VOKUTIL_TESTS_SUPPORT_BAR_EXPECT_H
#define VOKUTIL_TESTS_SUPPORT_BAR_EXPECT_H

#include <gtest/gtest.h>

#include "support/records.h"
#include "voKUtil/Records.h"
#include "voKUtil/TradingCalendar.h"

#define EXPECT_SAME_DOUBLE(got, want)                                                    \
  EXPECT_TRUE(record_support::SameDouble(got, want, record_support::Match::kBits))       \
      << #got << " is " << (got) << ", want " << (want)

// got and want agree in every field (a sec_time, day_K or sec_K).
template <typename Record>
void ExpectSame(const Record& got, const Record& want) {
  EXPECT_EQ(record_support::Differences(got, want, record_support::Match::kBits), "");
}

// Two summaries of BuildBars agree in every count.
inline void ExpectSameSummary(const KUtil::BarsSummary& got, const KUtil::BarsSummary& want) {
  EXPECT_EQ(got.ticks, want.ticks);
  EXPECT_EQ(got.used, want.used);
  EXPECT_EQ(got.outsideSessions, want.outsideSessions);
  EXPECT_EQ(got.nonTradingDay, want.nonTradingDay);
  EXPECT_EQ(got.tradeDateMismatch, want.tradeDateMismatch);
  EXPECT_EQ(got.invalidTime, want.invalidTime);
  EXPECT_EQ(got.outOfOrder, want.outOfOrder);
  EXPECT_EQ(got.sorted, want.sorted);
  EXPECT_EQ(got.tradingDays, want.tradingDays);
  EXPECT_EQ(got.bars, want.bars);
  EXPECT_EQ(got.firstLeftOut, want.firstLeftOut);
}

#endif  // VOKUTIL_TESTS_SUPPORT_BAR_EXPECT_H
