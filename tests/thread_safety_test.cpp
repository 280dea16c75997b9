// Every family of the library called from many threads at once on shared
// inputs. The result of each call is computed once before the threads start;
// every thread then repeats every call, in its own order, and compares what
// it gets with that result. Run under ThreadSanitizer this also shows that no
// call writes anything another call reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/day_number.h"
#include "support/buffer_entries.h"
#include "support/hist_block.h"
#include "support/merge_fixtures.h"
#include "voKUtil/KUtil.h"

// TransformDate re-reads TZ on every call through tzset() and localtime_r(),
// which guard their state with a lock inside the C library that
// ThreadSanitizer cannot see; it would report that guarded state as a race.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  // The runtime finds this hook by its unmangled name and reads one entry per line, so each name
  // needs its own newline. A race report is dropped when a frame of its stacks matches an entry,
  // so a broader pattern here would hide races in the library's own calls too.
  return "race:tzset_internal\nrace:__tzfile_read\nrace:__tz_convert\n";
}

namespace {

using merge_test::Share;

// Also the latch count and the number of mismatch lists. With kRounds, each job runs 12 * 8 = 96
// times during the concurrent phase.
constexpr int kThreads = 12;
constexpr int kRounds = 8;

// Field-by-field equality of results; a NaN equals a NaN, so that equal
// computations always compare equal.
bool Same(double a, double b) { return a == b || (a != a && b != b); }
// The constraint keeps record types out, so a record is compared by its own overload below and not
// by whatever == its type defines. It also takes the elements of a vector of bool, which read as
// plain bool through a const vector.
template <typename T>
std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, bool> Same(T a, T b) {
  return a == b;
}
// Compares the stored fields instead of using ==. 20240607 240000 and 20240608 000000 are one
// moment to the type's own equality, but here they count as different results.
bool Same(const sec_time& a, const sec_time& b) {
  return a.tradeDate == b.tradeDate && a.calendarDate == b.calendarDate &&
         a.timeOfDay == b.timeOfDay;
}
// A field added to a record must be added to its overload as well, or a difference in that field
// goes unnoticed.
bool Same(const day_K& a, const day_K& b) {
  return a.date == b.date && Same(a.volume, b.volume) && Same(a.close, b.close) &&
         Same(a.open, b.open) && Same(a.high, b.high) && Same(a.low, b.low);
}
bool Same(const sec_K& a, const sec_K& b) {
  return Same(a.time, b.time) && Same(a.volume, b.volume) && Same(a.close, b.close) &&
         Same(a.open, b.open) && Same(a.high, b.high) && Same(a.low, b.low) && a.flags == b.flags &&
         a.firstSeq == b.firstSeq && a.lastSeq == b.lastSeq;
}
bool Same(const tick_K& a, const tick_K& b) {
  return Same(a.time, b.time) && a.auxWord1 == b.auxWord1 && a.auxWord2 == b.auxWord2 &&
         Same(a.volume, b.volume) && Same(a.price, b.price) && a.auxValue1 == b.auxValue1 &&
         a.auxValue2 == b.auxValue2 && a.auxByte == b.auxByte && a.auxWord3 == b.auxWord3 &&
         a.auxWord4 == b.auxWord4;
}
bool Same(const sec_TA& a, const sec_TA& b) {
  return a.auxWord1 == b.auxWord1 && a.auxWord2 == b.auxWord2 && a.auxWord3 == b.auxWord3 &&
         a.auxWord4 == b.auxWord4 && a.auxWord5 == b.auxWord5 && a.auxValue == b.auxValue;
}
bool Same(const day_TA& a, const day_TA& b) { return a.date == b.date && Same(a.value, b.value); }
bool Same(const day_SPJ& a, const day_SPJ& b) {
  return a.date == b.date && Same(a.value, b.value) && a.text == b.text;
}
// These are declared ahead of their bodies because results nest, such as a vector of pairs that
// hold vectors. A dependent call finds only the overloads visible where the template is defined,
// plus those in the namespaces of its argument types, and for standard containers that second
// search does not reach this namespace.
template <typename A, typename B>
bool Same(const std::pair<A, B>& a, const std::pair<A, B>& b);
template <typename... T>
bool Same(const std::tuple<T...>& a, const std::tuple<T...>& b);
template <typename T>
bool Same(const std::vector<T>& a, const std::vector<T>& b);
template <typename T>
bool Same(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  // Null equals only null. Otherwise the pointees are compared, because two runs of one call may
  // allocate separate objects with equal contents.
  if (a == nullptr || b == nullptr) return a == b;
  return Same(*a, *b);
}
template <typename A, typename B>
bool Same(const std::pair<A, B>& a, const std::pair<A, B>& b) {
  return Same(a.first, b.first) && Same(a.second, b.second);
}
template <typename... T>
bool Same(const std::tuple<T...>& a, const std::tuple<T...>& b) {
  // The outer apply unpacks a into x and the inner one unpacks b into y; the fold then compares
  // them position by position and stops at the first difference. Both tuples have the same type,
  // so the packs have equal length, and two empty tuples are equal.
  return std::apply(
      [&b](const auto&... x) {
        return std::apply([&](const auto&... y) { return (Same(x, y) && ...); }, b);
      },
      a);
}
template <typename T>
bool Same(const std::vector<T>& a, const std::vector<T>& b) {
  // The size check comes first because the loop indexes b with positions taken from a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i])) return false;
  }
  return true;
}

// One call and the result it gave on a single thread.
struct Job {
  std::string name;
  // Repeats the call and compares the result with the stored one. Several threads invoke the same
  // Job at once, so the call must keep its working data in locals.
  std::function<bool()> matches;
};

// Collects the calls along with their reference results. Add runs the call at once on the calling
// thread, so the list must be complete before any thread starts. Calls that capture references
// keep them, so whatever they refer to must outlive the list.
class JobList {
 public:
  template <typename Call>
  void Add(std::string name, Call call) {
    // std::function needs a copyable callable; holding the result through a shared pointer lets
    // copies of the job share one expected value. It is const because all threads read it.
    auto expected = std::make_shared<const decltype(call())>(call());
    // The lambda is not mutable, so its copy of the call is const, and a callable that changes its
    // own captures would not compile here.
    jobs_.push_back({std::move(name), [call, expected] { return Same(call(), *expected); }});
  }
  const std::vector<Job>& jobs() const { return jobs_; }

 private:
  std::vector<Job> jobs_;
};

// Runs every job kRounds times on each of kThreads threads, all released at
// once; gives the names of the jobs whose results differed.
std::vector<std::string> RunConcurrently(const std::vector<Job>& jobs) {
  // One list per thread, sized before any thread starts and never resized, so no two threads write
  // to the same vector and no lock is needed.
  std::vector<std::vector<std::string>> mismatches(kThreads);
  // The count must equal the number of threads that arrive; with a larger count they would all
  // wait forever.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes t while earlier threads are
    // already running. The other captures are references to locals, which stay alive because the
    // threads are joined before the function returns.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          // Each thread starts 7 jobs further on than the one before and wraps around. With the 25
          // jobs of the test below, threads 0 to 4 start at jobs 0, 7, 14, 21 and 3, and all
          // twelve starts differ. A job count divisible by 7 would leave few distinct starts: 21
          // jobs would give just three.
          const Job& job = jobs[(k + static_cast<std::size_t>(t) * 7) % jobs.size()];
          // A name is added for each mismatch, so a job that differs every time appears 96 times
          // in the final list.
          if (!job.matches()) mismatches[static_cast<std::size_t>(t)].push_back(job.name);
        }
      }
    });
  }
  // Joining comes before the lists are read; it makes each thread's writes visible here and ends
  // all use of the captured locals.
  for (auto& thread : threads) thread.join();
  std::vector<std::string> all;
  for (const auto& m : mismatches) all.insert(all.end(), m.begin(), m.end());
  return all;
}

// Inputs every thread reads: a stored day series with the days after it, a
// day of second bars and one of ticks, made from one seeded generator.
struct SharedInputs {
  // A fixed seed repeats the inputs from run to run. The generator's output is set by the C++
  // standard but the distributions' mapping is not, so another standard library may give different
  // prices.
  static constexpr std::uint32_t kSeed = 20240607;

  std::vector<day_K> days;
  std::vector<day_K> newDays;
  std::vector<sec_K> secBars;
  std::vector<tick_K> ticks;
  // The shared-pointer forms of the series, for the overloads that take them. Their pointees are
  // const, since all threads read the same objects.
  std::vector<std::shared_ptr<const sec_K>> sharedSecBars;
  std::vector<std::shared_ptr<const tick_K>> sharedTicks;
  std::vector<std::shared_ptr<const day_K>> sharedDays;
  std::vector<std::shared_ptr<const day_K>> sharedNewDays;
  std::vector<sec_TA> taRecords;
  std::vector<std::shared_ptr<const sec_TA>> sharedTaRecords;
  std::vector<day_TA> dayValues;
  std::vector<day_SPJ> dayTexts;
  // A night session over midnight, then a day of three sessions.
  std::vector<std::int32_t> sessionCodes{21002400, 230, 9001015, 10301130, 13301500};
  std::vector<std::pair<sec_time, sec_time>> minuteSlots;
  std::unique_ptr<buffer_fixture::Buffer> tickBuffer;
  // The pointee is not const, but it is filled in the constructor, before any job exists, and the
  // jobs here only pass it on.
  std::shared_ptr<SpreadInfo> spread = std::make_shared<SpreadInfo>();
  std::unique_ptr<hist_test::HistBlockFixture<hist_test::DayRecord>> dayBlock;
  std::unique_ptr<hist_test::HistBlockFixture<hist_test::SecRecord>> secBlock;

  // Builds the value series first and derives the shared forms, slots, buffer and blocks from
  // them, so the order of the steps matters. The random values come from one generator in a fixed
  // order; an extra draw anywhere shifts all the values drawn after it.
  SharedInputs() {
    std::mt19937 random(kSeed);
    std::uniform_real_distribution<double> move(-0.5, 0.5);
    std::uniform_int_distribution<int> volume(0, 500);
    double price = 100.0;
    // A random walk: each call moves the price by at most 0.5 and returns the new value, so
    // neighbouring bars stay close together.
    auto nextPrice = [&] { return price += move(random); };

    std::uint32_t date = 20230102;
    // With NextDate moving one calendar day at a time, weekends included, the 280 stored days run
    // from Monday 20230102 to Sunday 20231008 and the 20 new ones from 20231009 to 20231028. The
    // first new day thus opens a new week but stays in the stored month, quarter, half-year and
    // year, so the merges meet both cases.
    for (int i = 0; i < 300; ++i) {
      const double open = nextPrice();
      const double close = nextPrice();
      (i < 280 ? days : newDays)
          .push_back(day_K{date, double(volume(random)), close, open, std::max(open, close) + 0.25,
                           std::min(open, close) - 0.25});
      date = static_cast<std::uint32_t>(KUtil::detail::NextDate(date));
    }
    for (std::uint32_t s = 0; s < 240; ++s) {
      sec_K bar;
      // Turns the count s into hhmmss by carrying minutes: s = 125 gives 93000 + 200 + 5 = 93205.
      // The last bar, s = 239, is 93359, so the minutes never need a carry into the hour.
      bar.time = sec_time{20240607, 20240607, 93000 + (s / 60) * 100 + s % 60};
      bar.open = nextPrice();
      bar.close = nextPrice();
      bar.high = std::max(bar.open, bar.close) + 0.1;
      bar.low = std::min(bar.open, bar.close) - 0.1;
      bar.volume = volume(random);
      // Bars 2, 5, 8 and so on lack the flag, 80 of the 240, which gives FilterFakedBar both kinds
      // to work on.
      bar.flags = s % 3 == 2 ? 0x00 : KUtil::RealBarFlag;
      // Consecutive bars take adjoining number pairs: 1 and 2, then 3 and 4. Numbering starts at
      // 1, which leaves 0 free to mark the empty entries of the tick buffer.
      bar.firstSeq = static_cast<std::int32_t>(2 * s + 1);
      bar.lastSeq = static_cast<std::int32_t>(2 * s + 2);
      secBars.push_back(bar);
      tick_K tick;
      tick.time = bar.time;
      tick.price = bar.close;
      tick.volume = bar.volume;
      // Numbers the ticks, so that one landing in the wrong place is noticed even when its price
      // and volume agree.
      tick.auxWord1 = s;
      ticks.push_back(tick);
    }
    for (std::uint32_t k = 0; k < 120; ++k) {
      // k is widened before the shift, because shifting a 32-bit value by 33 is undefined. For k =
      // 1 the value is 8589934592, which no longer fits in 32 bits.
      taRecords.push_back(sec_TA{k, 2 * k, 3 * k, 4 * k, 5 * k, std::int64_t{k} << 33});
    }
    for (const day_K& d : days) {
      dayValues.push_back(day_TA{d.date, d.close});
      dayTexts.push_back(day_SPJ{d.date, d.open, "note " + std::to_string(d.date)});
    }
    sharedSecBars = Share(secBars);
    sharedTicks = Share(ticks);
    sharedDays = Share(days);
    sharedNewDays = Share(newDays);
    sharedTaRecords = Share(taRecords);
    // The second bars lie within the first four minutes of this session code, from 093000 to
    // 093359.
    minuteSlots = KUtil::GetSecTradeTime(FreqMin1, 20240607, 20240607, 20240607, {9301130});
    // The second bars as minute-tick entries of layout 74, every fifth empty.
    std::vector<buffer_fixture::Tick> entries;
    std::vector<hist_test::DayRecord> dayRecords;
    std::vector<hist_test::SecRecord> secRecords;
    for (std::size_t i = 0; i < secBars.size(); ++i) {
      const sec_K& b = secBars[i];
      const bool empty = i % 5 == 4;
      // Entries 4, 9, 14 and so on get sequence numbers 0 but keep their prices and volume. The
      // flags are stored 32 higher than in the bar, here and in the second records below.
      entries.push_back({empty ? 0 : b.firstSeq, empty ? 0 : b.lastSeq, b.open, b.high, b.low,
                         b.close, b.volume, 0, static_cast<std::int8_t>(b.flags + 32)});
      // Dividing by 100 drops the seconds, so 93205 becomes 932 and sixty records in a row share
      // one minute. The result stays far below the limit of 16 bits.
      secRecords.push_back({static_cast<std::int32_t>(b.time.tradeDate),
                            static_cast<std::int32_t>(b.time.calendarDate),
                            static_cast<std::uint16_t>(b.time.timeOfDay / 100), b.open, b.high,
                            b.low, b.close, b.volume, static_cast<unsigned char>(b.flags + 32)});
    }
    // The layout number must match the 74 that the tick buffer jobs pass along with this buffer's
    // data.
    tickBuffer = std::make_unique<buffer_fixture::Buffer>(74, buffer_fixture::Day(entries));
    for (const day_K& d : days) {
      dayRecords.push_back(
          {static_cast<std::int32_t>(d.date), d.open, d.high, d.low, d.close, d.volume});
    }
    dayBlock = std::make_unique<hist_test::HistBlockFixture<hist_test::DayRecord>>(
        dayRecords, hist_test::BlockLayout().Start(3).RecordSize(46));
    secBlock = std::make_unique<hist_test::HistBlockFixture<hist_test::SecRecord>>(
        secRecords, hist_test::BlockLayout().Start(2));
    // Bands [0, 1000) tick 1, [1000, 5000) tick 5, [5000, open) tick 10.
    spread->decimals = 2;
    spread->bands[0] = {0, 1000, 1};
    spread->bands[1] = {1000, 5000, 5};
    spread->bands[2] = {5000, 0x7FFFFFFF, 10};
  }
};

// Like the other Add functions, this registers lambdas that outlive the function. Capturing the
// parameter by reference binds them to the SharedInputs object itself, so they stay valid as long
// as that object does.
void AddCalendarJobs(const SharedInputs& in, JobList& list) {
  list.Add("IsSameWMQHY", [&] {
    std::vector<bool> same;
    for (FrequencyType f : {FreqWeek, FreqMonth, FreqQuarter, FreqHalfYear, FreqYear, FreqDay}) {
      // Takes neighbouring days, every third pair: i runs 1, 4, 7 up to 277, which makes 93 pairs
      // per frequency.
      for (std::size_t i = 1; i < in.days.size(); i += 3) {
        same.push_back(KUtil::IsSameWMQHY(f, in.days[i - 1].date, in.days[i].date));
      }
    }
    return same;
  });
  list.Add("TransformDate", [] {
    std::vector<std::uint32_t> dates;
    // Starts one day before the epoch, at a negative value, and goes on beyond 2147483647, the
    // largest signed 32-bit number. The step of about 114 days gives 406 dates.
    for (std::int64_t s = -86400; s < 4'000'000'000LL; s += 9'876'543) {
      dates.push_back(KUtil::TransformDate(s, 7));
    }
    return dates;
  });
  list.Add("GetDBPartOfRTK", [&] {
    std::vector<std::pair<day_K, bool>> parts;
    for (std::uint32_t rtk : {20240105u, 20240131u, 20240201u, 20231230u}) {
      parts.push_back(KUtil::GetDBPartOfRTK(FreqMonth, in.days, in.days.back().date, rtk));
      parts.push_back(KUtil::GetDBPartOfRTK(FreqWeek, in.days, rtk - 1, rtk));
    }
    return parts;
  });
  list.Add("MergeAction", [&] {
    std::vector<KUtil::MergeActionType> actions;
    for (std::int16_t fold = 0; fold < 4; ++fold) {
      for (const day_K& d : in.newDays) {
        actions.push_back(KUtil::MergeAction(FreqMonth, in.days.back().date, in.days.back().date,
                                             fold, d.date, d.date));
      }
    }
    return actions;
  });
}

// The value and shared-pointer overloads are separate jobs, so a mismatch names the overload that
// caused it.
void AddAggregationJobs(const SharedInputs& in, JobList& list) {
  list.Add("MergeSecK of ticks", [&] { return KUtil::MergeSecK(in.ticks); });
  list.Add("MergeSecK of shared ticks", [&] { return KUtil::MergeSecK(in.sharedTicks); });
  list.Add("MergeDayK of ticks", [&] { return KUtil::MergeDayK(in.ticks); });
  list.Add("MergeDayK of shared ticks", [&] { return KUtil::MergeDayK(in.sharedTicks); });
  list.Add("MergeDayK of second bars", [&] { return KUtil::MergeDayK(in.secBars); });
  list.Add("MergeDayK of shared second bars", [&] { return KUtil::MergeDayK(in.sharedSecBars); });
  list.Add("TickK2DayK", [&] {
    std::vector<day_K> days;
    for (const tick_K& t : in.ticks) days.push_back(KUtil::TickK2DayK(t));
    return days;
  });
}

// The stored series cut at `count` elements, so one input serves several merges.
template <typename T>
std::vector<T> Head(const std::vector<T>& v, std::size_t count) {
  // Clamping the count means a request beyond the end yields the whole series instead of an
  // invalid iterator. The result is a copy; for shared pointers that raises reference counts which
  // all threads share, and those are atomic.
  return std::vector<T>(v.begin(),
                        v.begin() + static_cast<std::ptrdiff_t>(std::min(count, v.size())));
}

constexpr FrequencyType kDayFrequencies[] = {FreqDay,     FreqWeek,     FreqMonth,
                                             FreqQuarter, FreqHalfYear, FreqYear};

// In these jobs lastDate is captured by value, because it is a local that is gone by the time the
// threads run.
void AddMergeJobs(const SharedInputs& in, JobList& list) {
  const std::uint32_t lastDate = in.days.back().date;
  list.Add("Merge of shared day bars", [&in, lastDate] {
    std::vector<std::pair<std::vector<std::shared_ptr<const day_K>>, std::size_t>> merged;
    std::vector<std::uint32_t> sizes;
    for (FrequencyType f : kDayFrequencies) {
      // The first eight new days, 20231009 to 20231016, reach into a second week. The temporary
      // vector is itself the loop's range, so it lives until the loop ends.
      for (const auto& bar : Head(in.sharedNewDays, 8)) {
        merged.push_back(KUtil::Merge(f, in.sharedDays, lastDate, bar, bar->date));
        sizes.push_back(KUtil::MergeSize(f, in.sharedDays, lastDate, bar, bar->date));
      }
    }
    return std::make_pair(merged, sizes);
  });
  list.Add("Merge of value day bars", [&in, lastDate] {
    std::vector<std::pair<std::vector<day_K>, std::size_t>> merged;
    std::vector<std::uint32_t> sizes;
    for (FrequencyType f : kDayFrequencies) {
      merged.push_back(
          KUtil::Merge(f, in.days, lastDate, in.newDays.front(), in.newDays.front().date));
      merged.push_back(KUtil::Merge(f, in.days, lastDate, in.newDays, in.newDays.back().date));
      sizes.push_back(KUtil::MergeSize(f, in.days, lastDate, in.newDays, in.newDays.back().date));
    }
    return std::make_pair(merged, sizes);
  });
  list.Add("Merge of shared intraday series", [&in] {
    const auto stored = Head(in.sharedSecBars, 150);
    // These 90 bars follow the 150 stored ones without overlap. The tick and sec_TA merges below
    // pass the whole series instead, so there the new data repeats the stored part.
    const std::vector<std::shared_ptr<const sec_K>> fresh(in.sharedSecBars.begin() + 150,
                                                          in.sharedSecBars.end());
    const auto storedTicks = Head(in.sharedTicks, 100);
    const auto storedTa = Head(in.sharedTaRecords, 60);
    // The stored date is mostly the day before the new one; the second tick call passes the same
    // date for both, so that case runs too. The last two calls use the overload without dates,
    // once with each value of its flag.
    return std::make_tuple(
        KUtil::Merge(FreqSec1, stored, 20240606, fresh, 20240607),
        KUtil::MergeSize(FreqSec1, stored, 20240606, fresh, 20240607),
        KUtil::Merge(FreqTick, storedTicks, 20240606, in.sharedTicks, 20240607),
        KUtil::MergeSize(FreqTick, storedTicks, 20240607, in.sharedTicks, 20240607),
        KUtil::Merge(FreqMin1, storedTa, 20240606, in.sharedTaRecords, 20240607),
        KUtil::MergeSize(FreqMin1, storedTa, 20240606, in.sharedTaRecords, 20240607),
        KUtil::Merge(FreqTick, storedTicks, in.sharedTicks, true),
        KUtil::Merge(FreqTick, storedTicks, in.sharedTicks, false));
  });
  list.Add("Merge of value intraday series", [&in] {
    const auto stored = Head(in.secBars, 150);
    const auto storedTicks = Head(in.ticks, 100);
    const auto storedTa = Head(in.taRecords, 60);
    // Unlike the shared form, the second bars here are the whole series, so the new data overlaps
    // the 150 stored bars.
    return std::make_tuple(KUtil::Merge(FreqSec1, stored, 20240606, in.secBars, 20240607),
                           KUtil::MergeSize(FreqSec1, stored, 20240606, in.secBars, 20240607),
                           KUtil::Merge(FreqTick, storedTicks, 20240606, in.ticks, 20240607),
                           KUtil::MergeSize(FreqTick, storedTicks, 20240606, in.ticks, 20240607),
                           KUtil::Merge(FreqMin1, storedTa, 20240607, in.taRecords, 20240607),
                           KUtil::MergeSize(FreqMin1, storedTa, 20240606, in.taRecords, 20240607));
  });
  list.Add("Merge of daily values", [&in, lastDate] {
    std::vector<std::pair<std::vector<day_TA>, std::size_t>> values;
    std::vector<std::pair<std::vector<day_SPJ>, std::size_t>> texts;
    std::vector<std::uint32_t> sizes;
    for (FrequencyType f : kDayFrequencies) {
      // The fold also picks the new day: folds 0, 1 and 2 go with 20231009, 20231010 and 20231011.
      for (std::int16_t fold = 0; fold < 3; ++fold) {
        const day_K& next = in.newDays[static_cast<std::size_t>(fold)];
        const day_TA value{next.date, next.close};
        const day_SPJ text{next.date, next.open, "new"};
        values.push_back(KUtil::Merge(f, in.dayValues, lastDate, fold, value, next.date));
        texts.push_back(KUtil::Merge(f, in.dayTexts, lastDate, fold, text, next.date));
        sizes.push_back(KUtil::MergeSize(f, in.dayValues, lastDate, fold, value, next.date));
        sizes.push_back(KUtil::MergeSize(f, in.dayTexts, lastDate, fold, text, next.date));
      }
    }
    return std::make_tuple(values, texts, sizes);
  });
  list.Add("MergeSize2 and MergePartial", [&in, lastDate] {
    std::vector<std::pair<std::size_t, std::size_t>> sizes;
    std::vector<std::pair<std::vector<std::shared_ptr<const day_K>>, std::size_t>> dayWindows;
    std::vector<std::pair<std::vector<std::shared_ptr<const sec_K>>, std::size_t>> secWindows;
    const auto storedBars = Head(in.sharedSecBars, 150);
    for (FrequencyType f : kDayFrequencies) {
      sizes.push_back(
          KUtil::MergeSize2(f, in.sharedDays, lastDate, in.sharedNewDays, in.newDays[0].date));
      // With 280 stored and 20 new bars, the starts lie before the beginning, at it, inside the
      // stored part, on its last bar and just past it. From 279 on, start + 40 also exceeds the
      // 300 bars there are in total.
      for (int start : {-5, 0, 100, 279, 280}) {
        dayWindows.push_back(KUtil::MergePartial(f, in.sharedDays, lastDate, in.sharedNewDays,
                                                 in.newDays[0].date, start, start + 40));
      }
    }
    sizes.push_back(KUtil::MergeSize2(FreqSec1, storedBars, 20240606, in.sharedSecBars, 20240607));
    // The same kind of edges for 150 stored bars: 149 is the last stored one and 200 lies beyond
    // them.
    for (int start : {-5, 0, 120, 149, 200}) {
      secWindows.push_back(KUtil::MergePartial(FreqSec1, storedBars, 20240606, in.sharedSecBars,
                                               20240607, start, start + 60));
    }
    return std::make_tuple(sizes, dayWindows, secWindows);
  });
  list.Add("MergeHighFreqSecK", [&in] {
    std::vector<std::pair<std::vector<std::shared_ptr<const sec_K>>, std::size_t>> merged;
    for (std::size_t start : {0, 1, 3}) {
      merged.push_back(KUtil::MergeHighFreqSecK(in.sharedSecBars, in.minuteSlots, start));
    }
    return merged;
  });
}

void AddSessionJobs(const SharedInputs& in, JobList& list) {
  list.Add("GetTradeTime and GetSecTradeTime", [&in] {
    std::vector<std::vector<std::pair<sec_time, sec_time>>> lists;
    lists.push_back(KUtil::GetTradeTime(20240607, 20240606, 20240607, in.sessionCodes));
    // These codes run to midnight and on past it, so the field-by-field comparison of sec_time
    // matters here: a list that changed between 240000 and the next date's 000000 would count as a
    // mismatch.
    for (FrequencyType f :
         {FreqSec1, FreqSec15, FreqMin1, FreqMin5, FreqMin30, FreqMin60, FreqDay, FreqWeek}) {
      lists.push_back(KUtil::GetSecTradeTime(f, 20240607, 20240606, 20240607, in.sessionCodes));
    }
    return lists;
  });
}

// One calendar, template and tick history that every thread reads.
void AddTradingCalendarJobs(JobList& list) {
  struct History {
    KUtil::TradingCalendar calendar = KUtil::ParseCalendar("holiday,20240610\nno-night,20240612\n");
    KUtil::SessionTemplate sessions = KUtil::ParseSessionTemplate("21:00-02:30,09:00-11:30,13:30-15:00");
    std::vector<std::uint32_t> dates, times;
    std::vector<double> prices, volumes;
    History() {
      // The raw engine output is reduced with %, without a distribution, so these prices and
      // volumes are the same on any standard library.
      std::mt19937 rng(5);
      // The dates take in a Saturday, 20240608, the calendar's holiday, 20240610, and its no-night
      // day, 20240612, besides ordinary weekdays.
      for (std::uint32_t date : {20240606u, 20240607u, 20240608u, 20240610u, 20240611u, 20240612u}) {
        for (int k = 0; k < 400; ++k) {
          // Spreads 400 ticks evenly over the whole day, 216 seconds apart, so they fall both
          // inside and outside the sessions. Multiplying first keeps the step exact, and the
          // largest product, 86400 * 399, fits in 32 bits.
          const std::uint32_t second = 86400u * static_cast<std::uint32_t>(k) / 400u;
          dates.push_back(date);
          // Converts seconds of the day to hhmmss: k = 101 gives 21816 seconds, which is 6 hours,
          // 3 minutes and 36 seconds, so 60336.
          times.push_back(second / 3600 * 10000 + second / 60 % 60 * 100 + second % 60);
          prices.push_back(100.0 + static_cast<double>(rng() % 50));
          volumes.push_back(static_cast<double>(rng() % 9));
        }
      }
    }
  };
  // Static storage lets the lambda use it without a capture after this function has returned. It
  // is built here, on the calling thread, before any other thread exists.
  static const History h;
  list.Add("trading calendar and BuildBars", [] {
    // The columns are bare pointers into the history's vectors, each of which holds 6 * 400 = 2400
    // values. They stay valid because nothing changes those vectors after construction.
    KUtil::TickColumns ticks;
    ticks.count = h.dates.size();
    ticks.calendarDate = h.dates.data();
    ticks.timeOfDay = h.times.data();
    ticks.price = h.prices.data();
    ticks.volume = h.volumes.data();
    const auto bars = KUtil::BuildSecBars(ticks, h.calendar, h.sessions, {FreqMin5, true});
    std::vector<std::vector<std::pair<sec_time, sec_time>>> sessions;
    for (std::uint32_t day : KUtil::GetTradingDays(h.calendar, 20240606, 20240614)) {
      sessions.push_back(KUtil::GetTradingDaySessions(h.calendar, h.sessions, day));
    }
    // The summary counts are compared along with the bars, so ticks put in the wrong category show
    // up even if the bars agree. The last lookup falls in the night session of the Friday before
    // the holiday Monday.
    return std::make_tuple(bars.bars, bars.summary.used, bars.summary.outsideSessions,
                           bars.summary.nonTradingDay, sessions,
                           KUtil::FindTradingDay(h.calendar, h.sessions, 20240607, 220000));
  });
}

void AddTickBufferJobs(const SharedInputs& in, JobList& list) {
  list.Add("MinTickToSecK, shared form", [&in] {
    // Handed to all three calls in turn, so their order is part of the result. Being local, it
    // belongs to one run of the job and is not shared between threads.
    std::uint32_t lastSeq = 0;
    auto bars = KUtil::MinTickToSecK(lastSeq, 74, in.tickBuffer->data(), 0, 150, 0, 1.0, 100.0,
                                     10000.0, in.minuteSlots, true);
    auto beyond = KUtil::MinTickToSecK(lastSeq, 74, in.tickBuffer->data(), 100, 200, 50, 1.0, 1.0,
                                       10000.0, in.minuteSlots, false);
    auto plain = KUtil::MinTickToSecKWithoutDPAndLotSize(lastSeq, 74, in.tickBuffer->data(), 0, 240,
                                                         10, 10000.0, in.minuteSlots);
    return std::make_tuple(bars, beyond, plain, lastSeq);
  });
  list.Add("MinTickToSecK, value form", [&in] {
    std::uint32_t lastSeq = 0;
    std::vector<sec_K> bars;
    double cumAfterLast = 0;
    double cumBeforeLast = 0;
    KUtil::MinTickToSecK(lastSeq, bars, 74, in.tickBuffer->data(), 0, 80, 0, 1.0, 100.0, 10000.0,
                         0xFFFFFFFFu, 10.0, cumAfterLast, cumBeforeLast, in.minuteSlots, false);
    // Takes up where the first call stopped: 80 and 79 replace 0 and 0xFFFFFFFF, and the last
    // close replaces 10.0. The first call must have left at least one bar, since back() on an
    // empty vector is undefined.
    KUtil::MinTickToSecK(lastSeq, bars, 74, in.tickBuffer->data(), 0, 240, 80, 1.0, 100.0, 10000.0,
                         79, bars.back().close, cumAfterLast, cumBeforeLast, in.minuteSlots, false);
    return std::make_tuple(bars, lastSeq, cumAfterLast, cumBeforeLast);
  });
  list.Add("FilterFakedBar", [&in] {
    return std::make_tuple(
        KUtil::FilterFakedBar(in.secBars, 0), KUtil::FilterFakedBar(in.secBars, 40),
        KUtil::FilterFakedBar(in.sharedSecBars, 0), KUtil::FilterFakedBar(in.sharedSecBars, 40));
  });
}

void AddLadderJobs(const SharedInputs& in, JobList& list) {
  list.Add("price ladder", [&in] {
    std::vector<std::int32_t> prices;
    for (int priceDecimals : {1, 2, 3}) {
      // The 615 prices from 900 to 5198 cross both band edges, 1000 and 5000. The decimals 1, 2
      // and 3 lie below, at and above the spread's own 2.
      for (std::int32_t p = 900; p < 5200; p += 7) {
        // Both are reset for each price, so if FindSpread leaves them alone, the recorded value is
        // this known one and not a leftover of the previous price.
        std::int32_t upper = static_cast<std::int32_t>(KUtil::InvalidValue);
        std::int32_t lower = upper;
        prices.push_back(KUtil::CheckLowerPrice(p, in.spread, priceDecimals));
        prices.push_back(KUtil::CheckUpperPrice(p, in.spread, priceDecimals));
        prices.push_back(KUtil::FindLowerPrice(p, in.spread, priceDecimals));
        prices.push_back(KUtil::FindUpperPrice(p, in.spread, priceDecimals));
        prices.push_back(KUtil::GetLowerPrice(p, in.spread, priceDecimals));
        prices.push_back(KUtil::GetUpperPrice(p, in.spread, priceDecimals));
        prices.push_back(KUtil::FindSpread(upper, lower, p, in.spread, priceDecimals));
        // Recorded after FindSpread has returned, because that call may set both.
        prices.push_back(upper);
        prices.push_back(lower);
      }
    }
    return prices;
  });
}

void AddHistJobs(const SharedInputs& in, JobList& list) {
  list.Add("historical blocks", [&in] {
    // All threads convert the same two blocks without a copy of their own, so a conversion that
    // changed a block in place would show up as a mismatch or a race.
    return std::make_tuple(KUtil::TransformDayKWithDP(in.dayBlock->hist(), 100.0, 0.01),
                           KUtil::TransformDayKWithLotSize(in.dayBlock->hist(), 100.0),
                           KUtil::TransformSecKWithDP(in.secBlock->hist(), 100.0, 0.01),
                           KUtil::TransformSecKWithLotSize(in.secBlock->hist(), 100.0));
  });
}

TEST(ThreadSafety, EveryFamilyAtOnceGivesTheSingleThreadedResults) {
  // Declared before the list because the jobs refer to it. The Add calls below also run each job
  // once on this thread, so the reference results are complete before RunConcurrently starts the
  // first thread.
  static const SharedInputs inputs;
  JobList list;
  AddCalendarJobs(inputs, list);
  AddAggregationJobs(inputs, list);
  AddMergeJobs(inputs, list);
  AddSessionJobs(inputs, list);
  AddTradingCalendarJobs(list);
  AddTickBufferJobs(inputs, list);
  AddLadderJobs(inputs, list);
  AddHistJobs(inputs, list);
  // Comparing with an empty list, and not just testing for emptiness, makes a failure print the
  // names of the jobs that differed.
  EXPECT_EQ(RunConcurrently(list.jobs()), std::vector<std::string>{})
      << "calls whose results on " << kThreads << " threads differed from the single-threaded one";
}

}  // namespace
