// Seeded data generators of the benchmark suite. The same formulas are
// written in bench/compare_pandas.py, so both sides see identical bars.
#ifndef VOKUTIL_BENCH_DATA_H
#define VOKUTIL_BENCH_DATA_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/records.h"
#include "voKUtil/Records.h"
#include "voKUtil/TradingCalendar.h"

namespace bench {

using Slots = std::vector<std::pair<sec_time, sec_time>>;

// splitmix64 of the i-th number of stream `seed`: the one source of
// randomness, cheap to reproduce in numpy.
constexpr std::uint64_t Mix(std::uint64_t seed, std::uint64_t i) {
  std::uint64_t z = seed + (i + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// yyyymmdd of `date` moved by `days` calendar days.
std::uint32_t AddDays(std::uint32_t date, int days);
// hhmmss of a second of the day, 0 to 86400 (86400 gives 240000).
constexpr std::uint32_t Hhmmss(std::uint32_t second) {
  return second / 3600 * 10000 + second / 60 % 60 * 100 + second % 60;
}

// The second of the day of an hhmmss time.
constexpr std::uint32_t SecondOfDay(std::uint32_t hhmmss) {
  return hhmmss / 10000 * 3600 + hhmmss / 100 % 100 * 60 + hhmmss % 100;
}

// The dates and times of `ticks` ticks in the one-minute slots that start at
// `slotStarts`, appended to `date` and `time` in time order: each tick drawn
// into a slot and a second of it from stream `seed`, the draws counted and
// then laid out second by second, so the slots and seconds hold different
// numbers of ticks, many to a second.
template <typename Dates, typename Times>
void MinuteSlotTicks(const std::vector<sec_time>& slotStarts, std::size_t ticks,
                     std::uint64_t seed, Dates& date, Times& time) {
  std::vector<std::uint32_t> perSecond(slotStarts.size() * 60);
  for (std::size_t i = 0; i < ticks; ++i) ++perSecond[Mix(seed, i) % perSecond.size()];
  date.reserve(date.size() + ticks);
  time.reserve(time.size() + ticks);
  for (std::size_t b = 0; b < perSecond.size(); ++b) {
    const sec_time& start = slotStarts[b / 60];
    const std::uint32_t t = Hhmmss(SecondOfDay(start.timeOfDay) + static_cast<std::uint32_t>(b % 60));
    date.insert(date.end(), perSecond[b], start.calendarDate);
    time.insert(time.end(), perSecond[b], t);
  }
}

// Prices of a random walk in cents: open, high, low and close of bar i, with
// the close of bar i - 1 as the open of bar i, starting at 1000.00.
struct Ohlc {
  double open, high, low, close;
};
std::vector<Ohlc> RandomWalk(std::size_t n, std::uint64_t seed);

// n one-second bars from 00:00:00 of `date` on, one trading day per 86400
// bars (the calendar moves with it). A share `fakedPercent` of them lack the
// real-bar bit 0x10 (carrying 0x00, 0x02, 0x04 or 0x06); the rest have 0x10,
// now and then with 0x08. Volumes are whole numbers 1 to 100; seq = index + 1.
std::vector<sec_K> SecondBars(std::size_t n, std::uint32_t date, unsigned fakedPercent,
                              std::uint64_t seed);

// n day bars on the weekdays from `firstDate` on (whole-number volumes).
std::vector<day_K> DayBars(std::size_t n, std::uint32_t firstDate, std::uint64_t seed);

// n ticks spread evenly over the 86400 seconds of `date`, prices a random
// walk of cents, volumes whole numbers 1 to 100.
std::vector<tick_K> DayTicks(std::size_t n, std::uint32_t date, std::uint64_t seed);

// Slots of `seconds` each over the 24 hours of `date` (00:00 to 24:00),
// built by hand for the families that take a slot list.
Slots DaySlots(std::uint32_t date, std::uint32_t seconds);
// n one-second slots laid day after day from `date` on.
Slots SecondSlots(std::size_t n, std::uint32_t date);

// The library's view of a history's columns, held in members named date,
// time, price and volume.
template <typename History>
KUtil::TickColumns TickColumnsOf(const History& h) {
  KUtil::TickColumns c;
  c.count = h.date.size();
  c.calendarDate = h.date.data();
  c.timeOfDay = h.time.data();
  c.price = h.price.data();
  c.volume = h.volume.data();
  return c;
}

// What `make(n)` returns, made once in the process (the data of a case,
// built on its first run and kept for the repetitions).
template <auto make, std::size_t n>
const auto& MadeOnce() {
  static const auto value = make(n);
  return value;
}

// Shared copies of value records, each its own make_shared allocation, made
// in order (so neighbours in the vector are neighbours in memory, as a feed
// that builds bars one by one leaves them).
template <typename T>
std::vector<std::shared_ptr<const T>> Share(const std::vector<T>& values) {
  std::vector<std::shared_ptr<const T>> out;
  out.reserve(values.size());
  for (const T& v : values) out.push_back(std::make_shared<const T>(v));
  return out;
}

// The record an element of a value or a shared series holds.
template <typename T>
const T& Ref(const T& record) {
  return record;
}
template <typename T>
const T& Ref(const std::shared_ptr<const T>& record) {
  return *record;
}

// Day bars with equal fields (the library has no day_K operator==).
inline bool SameDay(const day_K& a, const day_K& b) {
  return record_support::Same(a, b, record_support::Match::kExact);
}

// Shared second-bar series alike element by element: both null, or records
// with equal fields.
inline bool SameShared(const std::vector<std::shared_ptr<const sec_K>>& a,
                       const std::vector<std::shared_ptr<const sec_K>>& b) {
  return record_support::SameSeries(a, b, record_support::Match::kExact);
}

// Reports a limit baseline that disagrees with the library; main() then
// exits with a failure, so a dishonest or stale baseline cannot pass.
void Disagree(const char* what);
int Disagreements();

// A dump writes the result of a peer case as CSV to stdout; `vokutil_bench
// --dump=NAME` runs it instead of the benchmarks (compare_pandas.py checks
// the pandas side against it).
using DumpFn = void (*)();
bool AddDump(const std::string& name, DumpFn fn);
DumpFn FindDump(const char* name);

}  // namespace bench

#endif  // VOKUTIL_BENCH_DATA_H
