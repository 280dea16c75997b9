// Seeded generators of merge arguments for the agreement tests. Dates cluster
// in a few months of 2022 and 2023, so that the period tests of every
// frequency both hold and fail often; seams (dbDate, rtkDate) make the skip
// test hold, fail, or meet an invalid date.
#ifndef VOKUTIL_TESTS_SUPPORT_MERGE_GENERATORS_H
#define VOKUTIL_TESTS_SUPPORT_MERGE_GENERATORS_H

#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "voKUtil/KUtil.h"

namespace merge_test {

class MergeGenerator {
 public:
  explicit MergeGenerator(std::uint32_t seed) : rng_(seed) {}

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Uniform(1, 100) <= percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& choices) {
    return choices[static_cast<std::size_t>(Uniform(0, static_cast<int>(choices.size()) - 1))];
  }

  FrequencyType Frequency() {
    static const std::vector<FrequencyType> kAll{FreqTick, FreqSec5, FreqMin1, FreqMin60,
                                                 FreqDay,  FreqWeek, FreqMonth, FreqQuarter,
                                                 FreqHalfYear, FreqYear};
    return Pick(kAll);
  }

  // A date of December 2022 to April 2023, now and then the marker or 0.
  std::uint32_t Date() {
    if (Chance(3)) return Chance(50) ? KUtil::InvalidValue : 0u;
    const int month = Uniform(0, 4);  // 0 is December 2022
    const std::uint32_t yearMonth = month == 0 ? 202212u : 202300u + static_cast<std::uint32_t>(month);
    return yearMonth * 100u + static_cast<std::uint32_t>(Uniform(1, 28));
  }

  // dbDate and rtkDate: the stored part holds the real-time day, or not yet,
  // or one of the dates is invalid.
  std::pair<std::uint32_t, std::uint32_t> Seam() {
    const std::uint32_t rtk = 20230100u + static_cast<std::uint32_t>(Uniform(10, 20));
    switch (Uniform(0, 5)) {
      case 0: return {rtk, rtk};
      case 1: return {rtk + 1, rtk};
      case 2: return {0u, rtk};
      case 3: return {rtk, KUtil::InvalidValue};
      default: return {rtk - 1, rtk};
    }
  }

  double Price() {
    if (Chance(4)) return KUtil::InvalidDoubleValue;
    if (Chance(3)) return std::numeric_limits<double>::quiet_NaN();
    return Uniform(100, 10000) / 100.0;
  }

  // A day bar; now and then the empty bar.
  day_K DayBar() {
    if (Chance(12)) return day_K{};
    return day_K{Date(), static_cast<double>(Uniform(0, 1000)), Price(), Price(), Price(), Price()};
  }
  std::vector<day_K> DayBars(int maxLength) {
    std::vector<day_K> bars(static_cast<std::size_t>(Uniform(0, maxLength)));
    for (day_K& bar : bars) bar = DayBar();
    return bars;
  }

  // Intraday records told apart by a counter, which the merges only carry.
  template <typename T>
  std::vector<T> Numbered(int maxLength);

  // A window around a series of `length` elements, sometimes reversed.
  std::pair<int, int> Window(int length) {
    const int start = Uniform(-3, length + 3);
    const int end = Chance(15) ? Uniform(-4, start) : Uniform(start, length + 4);
    return {start, end};
  }

  std::mt19937& Engine() { return rng_; }

 private:
  std::mt19937 rng_;
  std::int64_t counter_ = 0;
};

template <>
inline std::vector<sec_K> MergeGenerator::Numbered<sec_K>(int maxLength) {
  std::vector<sec_K> records(static_cast<std::size_t>(Uniform(0, maxLength)));
  for (sec_K& r : records) r.volume = static_cast<double>(++counter_);
  return records;
}
template <>
inline std::vector<tick_K> MergeGenerator::Numbered<tick_K>(int maxLength) {
  std::vector<tick_K> records(static_cast<std::size_t>(Uniform(0, maxLength)));
  for (tick_K& r : records) r.auxValue1 = ++counter_;
  return records;
}
template <>
inline std::vector<sec_TA> MergeGenerator::Numbered<sec_TA>(int maxLength) {
  std::vector<sec_TA> records(static_cast<std::size_t>(Uniform(0, maxLength)));
  for (sec_TA& r : records) r.auxValue = ++counter_;
  return records;
}

}  // namespace merge_test

#endif  // VOKUTIL_TESTS_SUPPORT_MERGE_GENERATORS_H
