/*
 * Builds the bars, ticks and slots that the benchmark cases run on, and keeps two process-wide
 * records: the count of baseline disagreements and the list of named dumps. Generated numbers
 * depend only on seed and index through Mix, so a repeated call gives the same series. Prices move
 * in whole cents and are divided by 100 only on output, so no rounding error builds up along a
 * walk.
 */
#include "data.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace bench {

namespace {

// Calendar arithmetic goes through a day count, so month ends and leap years need no special case:
// 20240228 plus one day becomes 20240229.
std::chrono::sys_days ToDays(std::uint32_t date) {
  using namespace std::chrono;
  return sys_days{year{static_cast<int>(date / 10000)} / month{date / 100 % 100} /
                  day{date % 100}};
}

std::uint32_t ToDate(std::chrono::sys_days d) {
  const std::chrono::year_month_day ymd{d};
  return static_cast<std::uint32_t>(static_cast<int>(ymd.year())) * 10000 +
         static_cast<unsigned>(ymd.month()) * 100 + static_cast<unsigned>(ymd.day());
}

// Stream numbers of the generators; compare_pandas.py uses the same.
constexpr std::uint64_t kStepStream = 0, kHighStream = 1, kLowStream = 2, kVolumeStream = 3,
                        kFlagStream = 4;

// The stream number is added to the seed, so nearby seeds overlap: volumes of seed 500 draw the
// same numbers as steps of seed 503.
double Volume(std::uint64_t seed, std::size_t i) {
  return static_cast<double>(1 + Mix(seed + kVolumeStream, i) % 100);
}

std::atomic<int> disagreements{0};

struct Dump {
  std::string name;
  DumpFn fn;
};
std::vector<Dump>& Dumps() {
  // Constructed on first use, so AddDump also works while namespace-scope objects of other files
  // are being initialised.
  static std::vector<Dump> dumps;
  return dumps;
}

}  // namespace

int Disagreements() { return disagreements.load(); }

void Disagree(const char* what) {
  std::fprintf(stderr, "limit baseline disagrees with the library: %s\n", what);
  ++disagreements;
}

bool AddDump(const std::string& name, DumpFn fn) {
  Dumps().push_back({name, fn});
  return true;
}

DumpFn FindDump(const char* name) {
  for (const Dump& d : Dumps()) {
    // Compares text, not pointers; with duplicate names the first one added wins.
    if (d.name == name) return d.fn;
  }
  return nullptr;
}

std::uint32_t AddDays(std::uint32_t date, int days) {
  return ToDate(ToDays(date) + std::chrono::days{days});
}

std::vector<Ohlc> RandomWalk(std::size_t n, std::uint64_t seed) {
  std::vector<Ohlc> out(n);
  std::int64_t close = 100000;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t open = close;
    // The remainder 0 to 20 becomes a step of -10 to +10 cents. The cast comes before the
    // subtraction because unsigned arithmetic would wrap below zero.
    close += static_cast<std::int64_t>(Mix(seed + kStepStream, i) % 21) - 10;
    const std::int64_t high =
        std::max(open, close) + static_cast<std::int64_t>(Mix(seed + kHighStream, i) % 5);
    const std::int64_t low =
        std::min(open, close) - static_cast<std::int64_t>(Mix(seed + kLowStream, i) % 5);
    out[i] = {open / 100.0, high / 100.0, low / 100.0, close / 100.0};
  }
  return out;
}

std::vector<sec_K> SecondBars(std::size_t n, std::uint32_t date, unsigned fakedPercent,
                              std::uint64_t seed) {
  const std::vector<Ohlc> walk = RandomWalk(n, seed);
  std::vector<sec_K> out(n);
  std::uint32_t day = date;
  for (std::size_t i = 0; i < n; ++i) {
    // Index 0 is excluded, or the series would start a day late.
    if (i > 0 && i % 86400 == 0) day = AddDays(day, 1);
    sec_K& b = out[i];
    b.time = {day, day, Hhmmss(static_cast<std::uint32_t>(i % 86400))};
    b.volume = Volume(seed, i);
    b.open = walk[i].open;
    b.high = walk[i].high;
    b.low = walk[i].low;
    b.close = walk[i].close;
    const std::uint64_t h = Mix(seed + kFlagStream, i);
    if (h % 100 < fakedPercent) {
      b.flags = static_cast<std::int32_t>((h >> 8) % 4 * 2);  // 0x00, 0x02, 0x04, 0x06
    } else {
      b.flags = (h >> 8) % 8 == 0 ? KUtil::RealBarFlag | 0x08 : KUtil::RealBarFlag;
    }
    b.firstSeq = b.lastSeq = static_cast<std::int32_t>(i + 1);
  }
  return out;
}

std::vector<day_K> DayBars(std::size_t n, std::uint32_t firstDate, std::uint64_t seed) {
  const std::vector<Ohlc> walk = RandomWalk(n, seed);
  std::vector<day_K> out(n);
  std::chrono::sys_days d = ToDays(firstDate);
  for (std::size_t i = 0; i < n; ++i) {
    // 0 is Sunday and 6 Saturday: after Friday 20240308 the next bar is dated 20240311.
    while (std::chrono::weekday{d}.c_encoding() == 0 || std::chrono::weekday{d}.c_encoding() == 6) {
      d += std::chrono::days{1};
    }
    // Positional: day_K takes close before open, unlike Ohlc, and swapped doubles would still
    // compile.
    out[i] = {ToDate(d), Volume(seed, i), walk[i].close, walk[i].open, walk[i].high,
              walk[i].low};
    d += std::chrono::days{1};
  }
  return out;
}

std::vector<tick_K> DayTicks(std::size_t n, std::uint32_t date, std::uint64_t seed) {
  std::vector<tick_K> out(n);
  std::int64_t cents = 100000;
  for (std::size_t i = 0; i < n; ++i) {
    cents += static_cast<std::int64_t>(Mix(seed + kStepStream, i) % 21) - 10;
    tick_K& t = out[i];
    // Multiplying first keeps the fraction: n = 4 gives 000000, 060000, 120000 and 180000.
    t.time = {date, date, Hhmmss(static_cast<std::uint32_t>(i * 86400 / n))};
    t.price = cents / 100.0;
    t.volume = Volume(seed, i);
  }
  return out;
}

Slots DaySlots(std::uint32_t date, std::uint32_t seconds) {
  Slots out;
  // `seconds` must be above zero or the loop never ends; a last slot that would pass midnight is
  // cut at 240000.
  for (std::uint32_t s = 0; s < 86400; s += seconds) {
    out.push_back({{date, date, Hhmmss(s)}, {date, date, Hhmmss(std::min(s + seconds, 86400u))}});
  }
  return out;
}

Slots SecondSlots(std::size_t n, std::uint32_t date) {
  Slots out;
  out.reserve(n);
  std::uint32_t day = date;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && i % 86400 == 0) day = AddDays(day, 1);
    const auto s = static_cast<std::uint32_t>(i % 86400);
    out.push_back({{day, day, Hhmmss(s)}, {day, day, Hhmmss(s + 1)}});
  }
  return out;
}

}  // namespace bench
