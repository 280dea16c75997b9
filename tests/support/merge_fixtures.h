// Builders and comparisons for the merge and aggregation tests: bars from
// named fields, shared copies of value series, and field-by-field comparisons
// that name the element and the field that differ.
#ifndef VOKUTIL_TESTS_SUPPORT_MERGE_FIXTURES_H
#define VOKUTIL_TESTS_SUPPORT_MERGE_FIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/records.h"
#include "voKUtil/KUtil.h"

namespace merge_test {

template <typename T>
using Shared = std::vector<std::shared_ptr<const T>>;

inline constexpr double kNoValue = KUtil::InvalidDoubleValue;

// A day bar with every price set; the fields are named at the call site.
struct DayBarFields {
  std::uint32_t date = KUtil::InvalidValue;
  double volume = 1.0;
  double close = 10.0;
  double open = 10.0;
  double high = 10.0;
  double low = 10.0;
};
inline day_K DayBar(const DayBarFields& f) {
  return day_K{f.date, f.volume, f.close, f.open, f.high, f.low};
}
// A plain bar of `date`, told apart from others by its volume.
inline day_K DayBar(std::uint32_t date, double volume = 1.0) {
  return DayBar({.date = date, .volume = volume});
}

// A second bar of one trading day, stamped hhmmss.
struct SecBarFields {
  std::uint32_t time = 93000;
  double volume = 1.0;
  double close = 10.0;
  double open = 10.0;
  double high = 10.0;
  double low = 10.0;
  std::int32_t flags = KUtil::RealBarFlag;  // real bar unless said otherwise
  std::int32_t firstSeq = -1;
  std::int32_t lastSeq = -1;
  std::uint32_t tradeDate = 20240315;
};
inline sec_time At(std::uint32_t hhmmss, std::uint32_t date = 20240315) {
  return sec_time{date, date, hhmmss};
}
inline sec_K SecBar(const SecBarFields& f) {
  return sec_K{At(f.time, f.tradeDate), f.volume, f.close, f.open, f.high,
               f.low, f.flags, f.firstSeq, f.lastSeq};
}

template <typename T>
Shared<T> Share(const std::vector<T>& records) {
  Shared<T> shared;
  for (const T& r : records) shared.push_back(std::make_shared<const T>(r));
  return shared;
}

// The two forms of a merge argument, for tests typed over them: records held
// by value, or each behind its own shared pointer.
struct ValueForm {
  static constexpr const char* kName = "value";
  template <typename T>
  static std::vector<T> Series(const std::vector<T>& records) { return records; }
  template <typename T>
  static T One(const T& record) { return record; }
};
struct SharedForm {
  static constexpr const char* kName = "shared";
  template <typename T>
  static Shared<T> Series(const std::vector<T>& records) { return Share(records); }
  template <typename T>
  static std::shared_ptr<const T> One(const T& record) { return std::make_shared<const T>(record); }
};

// The records a shared series points to; a null element must not occur.
template <typename T>
std::vector<T> Records(const Shared<T>& series) {
  std::vector<T> records;
  for (const auto& p : series) {
    EXPECT_NE(p, nullptr) << "null element where a record was expected";
    records.push_back(p != nullptr ? *p : T{});
  }
  return records;
}
template <typename T>
std::vector<T> Records(const std::vector<T>& series) { return series; }

// Field-by-field comparison, NaN-aware: two forms that compute the same NaN
// agree.
using record_support::Differences;
using record_support::SameDouble;
using record_support::SameTime;

// Two record lists hold the same records in the same order.
template <typename T>
testing::AssertionResult SameRecords(const std::vector<T>& actual, const std::vector<T>& expected) {
  if (actual.size() != expected.size()) {
    return testing::AssertionFailure()
           << "length " << actual.size() << ", expected " << expected.size();
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const std::string diff = Differences(actual[i], expected[i]);
    if (!diff.empty()) return testing::AssertionFailure() << "element " << i << ":" << diff;
  }
  return testing::AssertionSuccess();
}

// series[at + i] is the very pointer expected[i], for the first `count`
// elements of `expected` (all of them by default).
template <typename T>
testing::AssertionResult SamePointers(const Shared<T>& series, std::size_t at,
                                      const Shared<T>& expected,
                                      std::size_t count = static_cast<std::size_t>(-1)) {
  if (count > expected.size()) count = expected.size();
  if (at + count > series.size()) {
    return testing::AssertionFailure()
           << "series of " << series.size() << " has no room for " << count << " at " << at;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (series[at + i] != expected[i]) {
      return testing::AssertionFailure() << "element " << at + i << " is not input pointer " << i;
    }
  }
  return testing::AssertionSuccess();
}

// Element `i` is a record that no input holds.
template <typename T>
testing::AssertionResult IsNewRecord(const Shared<T>& series, std::size_t i,
                                     const std::vector<const Shared<T>*>& inputs) {
  if (i >= series.size() || series[i] == nullptr) {
    return testing::AssertionFailure() << "no record at " << i;
  }
  for (const Shared<T>* input : inputs) {
    for (const auto& p : *input) {
      if (p == series[i]) return testing::AssertionFailure() << "element " << i << " is an input";
    }
  }
  return testing::AssertionSuccess();
}

}  // namespace merge_test

#endif  // VOKUTIL_TESTS_SUPPORT_MERGE_FIXTURES_H
