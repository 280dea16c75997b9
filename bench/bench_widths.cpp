// BuildBars over int64, int32 and uint64 date and time columns
// (WideTickColumns, read by the walk in place, int64 as uint64), over int64
// dates beside uint64 times (a pair the walk is not built for, narrowed a
// chunk at a time) and, as the
// other way a caller has, int64 columns narrowed whole into new vectors
// first; the baseline of each is BuildBars over the same ticks in uint32
// columns. One-minute bars of 20 trading days with a night session, values
// checked (as the Python package calls it). The columns lie on huge pages,
// as numpy's do. The bars are checked equal before timing.
#include <cstring>
#include <vector>

#include "data.h"
#include "huge_pages.h"
#include "suite.h"
#include "voKUtil/TradingCalendar.h"
#include "voKUtil/WideTicks.h"

namespace bench {
namespace {

struct WideHistory {
  KUtil::TradingCalendar calendar;
  KUtil::SessionTemplate sessions;
  Column<std::uint32_t> date, time;
  Column<std::int64_t> date64, time64;
  Column<std::int32_t> date32, time32;
  Column<std::uint64_t> dateU64, timeU64;
  Column<double> price, volume;
};

WideHistory MakeWideHistory(std::size_t ticks) {
  WideHistory h;
  h.sessions = KUtil::ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00");
  auto days = KUtil::GetTradingDays(h.calendar, 20240311, AddDays(20240311, 40));
  days.resize(20);
  std::vector<sec_time> slots;
  for (const std::uint32_t day : days) {
    for (const auto& slot : KUtil::GetTradingDaySlots(FreqMin1, h.calendar, h.sessions, day)) {
      slots.push_back(slot.first);
    }
  }
  MinuteSlotTicks(slots, ticks, 41, h.date, h.time);
  h.date64.assign(h.date.begin(), h.date.end());
  h.time64.assign(h.time.begin(), h.time.end());
  h.date32.assign(h.date.begin(), h.date.end());
  h.time32.assign(h.time.begin(), h.time.end());
  h.dateU64.assign(h.date.begin(), h.date.end());
  h.timeU64.assign(h.time.begin(), h.time.end());
  for (std::size_t i = 0; i < ticks; ++i) {
    h.price.push_back(3500.0 + static_cast<double>(Mix(19, i) % 200) * 0.1);
    h.volume.push_back(static_cast<double>(1 + Mix(7, i) % 19));
  }
  return h;
}

template <std::size_t ticks>
const WideHistory& Data() {
  return MadeOnce<MakeWideHistory, ticks>();
}

KUtil::BarRules Checked() {
  KUtil::BarRules rules;
  rules.checkValues = true;
  return rules;
}

KUtil::BarsResult Uint32(const WideHistory& h) {
  return KUtil::BuildBars(TickColumnsOf(h), h.calendar, h.sessions, {FreqMin1, false}, Checked());
}

KUtil::BarsResult Wide(const WideHistory& h, KUtil::IntegerColumnRef date, KUtil::IntegerColumnRef time) {
  KUtil::WideTickColumns w;
  w.count = h.date.size();
  w.calendarDate = date;
  w.timeOfDay = time;
  w.price = h.price.data();
  w.volume = h.volume.data();
  return KUtil::BuildBars(w, h.calendar, h.sessions, {FreqMin1, false}, Checked());
}

KUtil::BarsResult Int64(const WideHistory& h) {
  return Wide(h, {h.date64.data(), KUtil::IntegerType::Int64, "calendarDate"},
              {h.time64.data(), KUtil::IntegerType::Int64, "time"});
}

KUtil::BarsResult Int32(const WideHistory& h) {
  return Wide(h, {h.date32.data(), KUtil::IntegerType::Int32, "calendarDate"},
              {h.time32.data(), KUtil::IntegerType::Int32, "time"});
}

KUtil::BarsResult UInt64(const WideHistory& h) {
  return Wide(h, {h.dateU64.data(), KUtil::IntegerType::UInt64, "calendarDate"},
              {h.timeU64.data(), KUtil::IntegerType::UInt64, "time"});
}

// Times as uint64 beside int64 dates: no pair of one type, so narrowed a
// chunk at a time.
KUtil::BarsResult Chunked(const WideHistory& h) {
  return Wide(h, {h.date64.data(), KUtil::IntegerType::Int64, "calendarDate"},
              {h.time64.data(), KUtil::IntegerType::UInt64, "time"});
}

KUtil::BarsResult NarrowedWhole(const WideHistory& h) {
  const std::size_t n = h.date64.size();
  std::vector<std::uint32_t> date(n), time(n);
  KUtil::NarrowColumn(h.date64.data(), n, date.data(), "calendarDate");
  KUtil::NarrowColumn(h.time64.data(), n, time.data(), "time");
  KUtil::TickColumns t = TickColumnsOf(h);
  t.calendarDate = date.data();
  t.timeOfDay = time.data();
  return KUtil::BuildBars(t, h.calendar, h.sessions, {FreqMin1, false}, Checked());
}

template <KUtil::BarsResult (*call)(const WideHistory&), std::size_t ticks>
void RegisterWidth(const std::string& name) {
  Pair(
      name + "/" + std::to_string(ticks), ticks,
      [] {
        const WideHistory& h = Data<ticks>();
        const auto got = call(h);
        const auto want = Uint32(h);
        const auto& a = got.bars.close;
        const auto& b = want.bars.close;
        if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) != 0 ||
            got.bars.timeOfDay != want.bars.timeOfDay || got.summary.used != want.summary.used) {
          Disagree("BuildBars over wide and uint32 columns");
        }
        return [&h] { benchmark::DoNotOptimize(call(h).bars.open.data()); };
      },
      [] {
        const WideHistory& h = Data<ticks>();
        return [&h] { benchmark::DoNotOptimize(Uint32(h).bars.open.data()); };
      });
}

void RegisterAll() {
  const char* cap = std::getenv("VOKUTIL_BENCH_MAX_TICKS");
  const std::size_t most = cap != nullptr ? std::strtoull(cap, nullptr, 10) : 10'000'000;
  RegisterWidth<Int64, 1'000'000>("WideColumns/Int64");
  RegisterWidth<Int32, 1'000'000>("WideColumns/Int32");
  RegisterWidth<UInt64, 1'000'000>("WideColumns/UInt64");
  RegisterWidth<Chunked, 1'000'000>("WideColumns/Int64DatesUint64TimesChunked");
  RegisterWidth<NarrowedWhole, 1'000'000>("WideColumns/Int64NarrowedWhole");
  if (most >= 10'000'000) {
    RegisterWidth<Int64, 10'000'000>("WideColumns/Int64");
    RegisterWidth<Int32, 10'000'000>("WideColumns/Int32");
    RegisterWidth<UInt64, 10'000'000>("WideColumns/UInt64");
    RegisterWidth<Chunked, 10'000'000>("WideColumns/Int64DatesUint64TimesChunked");
    RegisterWidth<NarrowedWhole, 10'000'000>("WideColumns/Int64NarrowedWhole");
  }
}

Registration registration{RegisterAll};

}  // namespace
}  // namespace bench
