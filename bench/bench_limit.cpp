// BuildBars next to the read limit: the least any bar builder must do is read
// each input column once, so its baseline is one pass that sums the date,
// time, price and volume columns (24 bytes a tick), written so that the
// compiler vectorises it. Histories of 10^4 to 10^8 ticks over the same 20
// trading days (a night session over midnight, a holiday), to one-minute bars:
// at the small end what a call does besides reading ticks shows, at the large
// end the input is far out of the cache and the pass meets the memory's speed.
#include <mutex>
#include <vector>

#include "data.h"
#include "huge_pages.h"
#include "read_once.h"
#include "suite.h"
#include "voKUtil/TradingCalendar.h"

namespace bench {
namespace {

constexpr std::size_t kDays = 20;
constexpr std::uint32_t kFirstDay = 20240311;  // a Monday
const char* const kTemplate = "21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00";

struct Columns {
  Column<std::uint32_t> date, time;
  Column<double> price, volume;
  KUtil::TickColumns View() const { return TickColumnsOf(*this); }
};

struct Market {
  KUtil::TradingCalendar calendar;
  KUtil::SessionTemplate sessions;
  std::vector<sec_time> slots;  // each one-minute slot's start, over the 20 days
};

const Market& TheMarket() {
  static const Market m = [] {
    Market m;
    m.calendar.holidays = {20240329};
    m.sessions = KUtil::ParseSessionTemplate(kTemplate);
    auto days = KUtil::GetTradingDays(m.calendar, kFirstDay, AddDays(kFirstDay, 40));
    days.resize(kDays);
    for (const std::uint32_t day : days) {
      for (const auto& slot : KUtil::GetTradingDaySlots(FreqMin1, m.calendar, m.sessions, day)) {
        m.slots.push_back(slot.first);
      }
    }
    return m;
  }();
  return m;
}

// Each tick in a one-minute slot of the 20 days and a second of it drawn at
// random, in time order (a counting sort of the draws, so slots and seconds
// hold different numbers of ticks); prices a random walk of steps of -0.2 to
// +0.2 in tenths, whole volumes 1 to 19. Cheap enough per tick that 10^8 ticks
// are made in about a second.
Columns MakeTicks(std::size_t ticks) {
  const Market& m = TheMarket();
  Columns c;
  MinuteSlotTicks(m.slots, ticks, 31, c.date, c.time);
  c.price.resize(ticks);
  c.volume.resize(ticks);
  std::int64_t tenths = 35000;
  for (std::size_t i = 0; i < ticks; ++i) {
    const std::uint64_t draw = Mix(32, i);
    tenths += static_cast<std::int64_t>(draw % 5) - 2;
    c.price[i] = static_cast<double>(tenths) / 10;
    c.volume[i] = static_cast<double>(1 + (draw >> 32) % 19);
  }
  return c;
}

template <std::size_t ticks>
const Columns& Data() {
  return MadeOnce<MakeTicks, ticks>();
}

using Sums = ColumnSums;

// One pass over the four columns, vectorised by the compiler.
Sums ReadOnce(const Columns& c) {
  return ReadColumnsOnce(c.date.data(), c.time.data(), c.price.data(), c.volume.data(), 0, c.date.size());
}

KUtil::BarsResult Bars(const Columns& c) {
  const Market& m = TheMarket();
  return KUtil::BuildBars(c.View(), m.calendar, m.sessions, {FreqMin1, false});
}

// The pass must have read what BuildBars read: every tick is in a session,
// so the volumes of the bars add up to the volume column (whole numbers, so
// the sums are exact in any order) and every tick is used.
template <std::size_t ticks>
void Check() {
  static std::once_flag checked;
  std::call_once(checked, [] {
    const Columns& c = Data<ticks>();
    const KUtil::BarsResult lib = Bars(c);
    double volume = 0;
    for (const double v : lib.bars.volume) volume += v;
    const Sums sums = ReadOnce(c);
    if (lib.summary.used != ticks || !lib.summary.sorted || sums.volume != volume) {
      Disagree("BuildBars against the read limit");
    }
  });
}

template <std::size_t ticks>
void Register() {
  Pair(
      "ReadOnce/BuildBars/1m_20days/" + std::to_string(ticks), ticks,
      [] {
        Check<ticks>();
        return [] { benchmark::DoNotOptimize(Bars(Data<ticks>())); };
      },
      [] {
        Check<ticks>();
        return [] { benchmark::DoNotOptimize(ReadOnce(Data<ticks>())); };
      });
}

// VOKUTIL_BENCH_MAX_TICKS caps the sizes (the smoke run stops at 10^7: the
// 2.4 GB of 10^8 ticks take seconds to write, as many as the rest together).
void RegisterAll() {
  const char* cap = std::getenv("VOKUTIL_BENCH_MAX_TICKS");
  const std::size_t most = cap != nullptr ? std::strtoull(cap, nullptr, 10) : ~std::size_t{0};
  if (most >= 10'000) Register<10'000>();
  if (most >= 100'000) Register<100'000>();
  if (most >= 1'000'000) Register<1'000'000>();
  if (most >= 10'000'000) Register<10'000'000>();
  if (most >= 100'000'000) Register<100'000'000>();
}

Registration registration{RegisterAll};

}  // namespace
}  // namespace bench
