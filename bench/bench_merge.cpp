// The Merge family: one new day bar into stored series of 10^3 to 10^5 bars
// (shared and value, append and fold), 10^3 shared second bars into 10^5, and
// MergeHighFreqSecK of a day of one-second bars into one-minute slots.
#include <mutex>
#include <string>

#include "data.h"
#include "suite.h"
#include "voFreq/Freq.h"
#include "voKUtil/Calendar.h"
#include "voKUtil/Merge.h"

namespace bench {
namespace {

using SharedDays = std::vector<std::shared_ptr<const day_K>>;
using SharedSecs = std::vector<std::shared_ptr<const sec_K>>;

// A month series whose last bar opened on Monday 2024-03-04: a bar of
// 2024-03-05 folds into it, a bar of 2024-04-01 opens the next month.
constexpr FrequencyType kFreq = FreqMonth;
constexpr std::uint32_t kLastDate = 20240304, kFoldDate = 20240305, kAppendDate = 20240401;

template <std::size_t N>
const std::vector<day_K>& ValueDays() {
  static const auto days = [] {
    auto d = DayBars(N, 19000101, 400);
    d.back().date = kLastDate;
    return d;
  }();
  return days;
}
template <std::size_t N>
const SharedDays& SharedDaysOf() {
  static const auto days = Share(ValueDays<N>());
  return days;
}

// A new bar with a higher high and a lower low than any stored bar, so a
// fold changes every field it may change.
day_K NewBar(std::uint32_t date) { return day_K{date, 50.0, 1001.5, 1000.0, 5000.0, 1.0}; }

day_K Make(const day_K& d, const day_K*) { return d; }
std::shared_ptr<const day_K> Make(const day_K& d, const std::shared_ptr<const day_K>*) {
  return std::make_shared<const day_K>(d);
}

bool IsEmpty(const day_K& d) {
  const double x = KUtil::InvalidDoubleValue;
  return d.date == KUtil::InvalidValue && d.volume == x && d.close == x && d.open == x &&
         d.high == x && d.low == x;
}

// The least any day merge must do: the empty-bar, skip and period tests,
// then one copy of the stored elements into a result of the final size and
// the one new or changed record (at a month frequency the period bar is the
// bar itself).
template <typename Elem>
std::pair<std::vector<Elem>, std::size_t> LimitMergeDay(const std::vector<Elem>& stored,
                                                        std::uint32_t dbDate, const day_K& bar,
                                                        std::uint32_t rtkDate) {
  const std::size_t n = stored.size();
  if (IsEmpty(bar) || KUtil::IsDBIncludeRTK(dbDate, rtkDate)) return {stored, n};
  if (KUtil::IsSameWMQHY(kFreq, Ref(stored.back()).date, bar.date)) {
    std::vector<Elem> out(stored);
    day_K last = Ref(out.back());
    last.volume += bar.volume;
    last.close = bar.close;
    if (bar.high > last.high) last.high = bar.high;
    if (bar.low < last.low) last.low = bar.low;
    out.back() = Make(last, &out.back());
    return {std::move(out), n - 1};
  }
  std::vector<Elem> out;
  out.reserve(n + 1);
  out.insert(out.end(), stored.begin(), stored.end());
  out.push_back(Make(bar, &out.back()));
  return {std::move(out), n};
}

template <typename Elem>
bool SameSeries(const std::pair<std::vector<Elem>, std::size_t>& a,
                const std::pair<std::vector<Elem>, std::size_t>& b) {
  if (a.second != b.second || a.first.size() != b.first.size()) return false;
  for (std::size_t i = 0; i < a.first.size(); ++i) {
    if (!SameDay(Ref(a.first[i]), Ref(b.first[i]))) return false;
  }
  return true;
}

template <typename Series>
void DayMergeCases(const std::string& form, std::size_t n, const Series& (*stored)()) {
  for (const auto& [what, date] : {std::pair{"append", kAppendDate}, std::pair{"fold", kFoldDate}}) {
    const std::string name = "Merge/" + form + "_day_" + what + "/" + std::to_string(n);
    Pair(
        name, 1,
        [stored, date = date, name] {
          const Series& s = stored();
          const day_K bar = NewBar(date);
          if (!SameSeries(KUtil::Merge(kFreq, s, kLastDate, Make(bar, &s.front()), date),
                          LimitMergeDay(s, kLastDate, bar, date))) {
            Disagree(name.c_str());
          }
          return [&s, elem = Make(bar, &s.front()), date] {
            benchmark::DoNotOptimize(KUtil::Merge(kFreq, s, kLastDate, elem, date));
          };
        },
        [stored, date = date] {
          return [&s = stored(), bar = NewBar(date), date] {
            benchmark::DoNotOptimize(LimitMergeDay(s, kLastDate, bar, date));
          };
        });
  }
}

// 10^3 new second bars of 2024-03-02 behind 10^5 stored ones.
const SharedSecs& StoredSecs() {
  static const auto bars = Share(SecondBars(100000, 20240301, 30, 410));
  return bars;
}
const SharedSecs& NewSecs() {
  static const auto bars = Share(SecondBars(1000, 20240302, 30, 411));
  return bars;
}

// The least the shared intraday merge must do: one result of the final size
// holding the stored pointers and then the new ones.
std::pair<SharedSecs, std::size_t> LimitMergeSecs(const SharedSecs& stored, std::uint32_t dbDate,
                                                  const SharedSecs& newBars,
                                                  std::uint32_t rtkDate) {
  const std::size_t n = stored.size();
  if (n == 0) return {newBars, 0};
  if (newBars.empty() || KUtil::IsDBIncludeRTK(dbDate, rtkDate)) return {stored, n};
  SharedSecs out;
  out.reserve(n + newBars.size());
  out.insert(out.end(), stored.begin(), stored.end());
  out.insert(out.end(), newBars.begin(), newBars.end());
  return {std::move(out), n};
}

// sec_time ordering with its common case inline: the library's operator is
// asked only across calendar dates within a trading day (the 24:00 rule).
bool Less(const sec_time& a, const sec_time& b) {
  if (a.tradeDate != b.tradeDate) return a.tradeDate < b.tradeDate;
  if (a.calendarDate == b.calendarDate) return a.timeOfDay < b.timeOfDay;
  return a < b;
}

// The least MergeHighFreqSecK must do: one pass over the bars that compares
// each with the end of its slot and combines it into the slot's accumulator,
// and one record per filled slot.
std::pair<SharedSecs, std::size_t> LimitHighFreq(const SharedSecs& bars, const Slots& slots,
                                                 std::size_t startSlot) {
  std::pair<SharedSecs, std::size_t> result{{}, 0};
  const std::size_t n = bars.size();
  if (n == 0 || startSlot >= slots.size()) return result;
  result.first.reserve(slots.size() - startSlot);
  std::size_t p = 0;
  while (p < n && (!bars[p] || Less(bars[p]->time, slots[startSlot].first))) ++p;
  for (std::size_t s = startSlot; s < slots.size() && p < n; ++s) {
    const sec_time end = slots[s].second;
    sec_K acc;
    bool any = false;
    for (; p < n; ++p) {
      const sec_K* b = bars[p].get();
      if (b == nullptr) continue;
      if (!Less(b->time, end)) break;
      if (!any) {
        acc = *b;
        any = true;
        continue;
      }
      acc.close = b->close;
      if (acc.flags & KUtil::RealBarFlag) {
        acc.volume += b->volume;
        if (b->high > acc.high) acc.high = b->high;
        if (b->low < acc.low) acc.low = b->low;
        if (b->lastSeq > acc.lastSeq) acc.lastSeq = b->lastSeq;
      } else {
        acc.volume = b->volume;
        acc.open = b->open;
        acc.high = b->high;
        acc.low = b->low;
        acc.firstSeq = b->firstSeq;
        acc.lastSeq = b->lastSeq;
      }
      acc.flags |= b->flags;
    }
    if (any) {
      acc.time = slots[s].first;
      result.first.push_back(std::make_shared<const sec_K>(acc));
    } else {
      result.first.push_back(nullptr);
    }
    result.second = s;
  }
  return result;
}

bool SameSecs(const std::pair<SharedSecs, std::size_t>& a, const std::pair<SharedSecs, std::size_t>& b) {
  return a.second == b.second && SameShared(a.first, b.first);
}

constexpr std::uint32_t kDay = 20240315;

const SharedSecs& DaySecs() {
  static const auto bars = Share(SecondBars(86400, kDay, 30, 420));
  return bars;
}
const Slots& MinuteSlots() {
  static const auto slots = DaySlots(kDay, 60);
  return slots;
}

auto HighFreqCase() {
  return [] {
    static std::once_flag checked;
    std::call_once(checked, [] {
      if (!SameSecs(KUtil::MergeHighFreqSecK(DaySecs(), MinuteSlots(), 0),
                    LimitHighFreq(DaySecs(), MinuteSlots(), 0))) {
        Disagree("MergeHighFreqSecK");
      }
    });
    return [&bars = DaySecs(), &slots = MinuteSlots()] {
      benchmark::DoNotOptimize(KUtil::MergeHighFreqSecK(bars, slots, 0));
    };
  };
}
auto HighFreqLimit() {
  return [] {
    return [&bars = DaySecs(), &slots = MinuteSlots()] {
      benchmark::DoNotOptimize(LimitHighFreq(bars, slots, 0));
    };
  };
}

void Register() {
  DayMergeCases("shared", 1000, &SharedDaysOf<1000>);
  DayMergeCases("shared", 10000, &SharedDaysOf<10000>);
  DayMergeCases("shared", 100000, &SharedDaysOf<100000>);
  DayMergeCases("value", 1000, &ValueDays<1000>);
  DayMergeCases("value", 10000, &ValueDays<10000>);
  DayMergeCases("value", 100000, &ValueDays<100000>);

  Pair(
      "Merge/shared_sec_append/1000_into_100000", 1000,
      [] {
        if (!SameSecs(KUtil::Merge(FreqSec1, StoredSecs(), 20240301, NewSecs(), 20240302),
                      LimitMergeSecs(StoredSecs(), 20240301, NewSecs(), 20240302))) {
          Disagree("Merge of shared sec_K");
        }
        return [&stored = StoredSecs(), &more = NewSecs()] {
          benchmark::DoNotOptimize(KUtil::Merge(FreqSec1, stored, 20240301, more, 20240302));
        };
      },
      [] {
        return [&stored = StoredSecs(), &more = NewSecs()] {
          benchmark::DoNotOptimize(LimitMergeSecs(stored, 20240301, more, 20240302));
        };
      });

  Pair("MergeHighFreqSecK/86400_into_1min", 86400, HighFreqCase(), HighFreqLimit());
  ThreadedPair("Threads/MergeHighFreqSecK/86400_into_1min", 86400, HighFreqCase(),
               HighFreqLimit());
}

Registration registration{Register};

}  // namespace
}  // namespace bench
