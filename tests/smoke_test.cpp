/*
 * Checks the empty day bar's date and a Sunday-to-Saturday week across New Year.
 */
#include <gtest/gtest.h>

#include "voKUtil/KUtil.h"

TEST(Smoke, DefaultRecordsCarryTheMarker) {
  EXPECT_EQ(day_K{}.date, KUtil::InvalidValue);
  EXPECT_TRUE(KUtil::IsSameWMQHY(FreqWeek, 20231231, 20240106));
}
