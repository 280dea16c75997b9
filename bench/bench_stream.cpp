// BarStream against one whole-history call over the same ticks (the
// baseline of each pair): a history of one-minute bars over 20 trading days
// with a night session over midnight, pushed in chunks of 10^4 ticks, and
// pushed one tick at a time. The ratio is the stream's cost over the one
// call's; the bars are checked equal before timing.
#include <cmath>
#include <cstring>
#include <vector>

#include "data.h"
#include "suite.h"
#include "voKUtil/BarStream.h"
#include "voKUtil/TradingCalendar.h"

namespace bench {
namespace {

constexpr std::uint32_t kFirstDay = 20240311;  // a Monday
constexpr std::size_t kDays = 20;

struct StreamHistory {
  KUtil::TradingCalendar calendar;
  KUtil::SessionTemplate sessions;
  std::vector<std::uint32_t> date, time;
  std::vector<double> price, volume;
};

// Ticks in the one-minute slots of the 20 trading days, many to a second,
// prices a random walk rounded to 0.1, whole volumes 1 to 19.
StreamHistory MakeStreamHistory(std::size_t ticks) {
  StreamHistory h;
  h.calendar.holidays = {20240329};
  h.sessions = KUtil::ParseSessionTemplate("21:00-02:30,09:00-10:15,10:30-11:30,13:30-15:00");
  auto days = KUtil::GetTradingDays(h.calendar, kFirstDay, AddDays(kFirstDay, 40));
  days.resize(kDays);
  std::vector<sec_time> slots;
  for (const std::uint32_t day : days) {
    for (const auto& slot : KUtil::GetTradingDaySlots(FreqMin1, h.calendar, h.sessions, day)) {
      slots.push_back(slot.first);
    }
  }
  MinuteSlotTicks(slots, ticks, 31, h.date, h.time);
  double walk = 3500.0;
  for (std::size_t i = 0; i < ticks; ++i) {
    walk += (static_cast<double>(Mix(17, i) % 5) - 2.0) * 0.1;
    h.price.push_back(std::round(walk * 10) / 10);
    h.volume.push_back(static_cast<double>(1 + Mix(6, i) % 19));
  }
  return h;
}

template <std::size_t ticks>
const StreamHistory& Data() {
  return MadeOnce<MakeStreamHistory, ticks>();
}

// How the stream is fed: the bars returned by each push, or appended to the
// caller's columns (emptied once taken, as a live feed would: kept with
// their room, or given up for new ones), and whether the values are checked
// (as the Python stream does).
// With kByValues each tick is pushed by its values (PushTick), not as a chunk.
enum Feed { kReturned = 0, kAppended = 1, kChecked = 2, kFreshColumns = 4, kByValues = 8 };

// Empties bar columns and keeps their room for the next bars.
void Empty(KUtil::BarColumns& b) {
  for (auto* column : {&b.open, &b.high, &b.low, &b.close, &b.volume}) column->clear();
  for (auto* column : {&b.tradeDate, &b.calendarDate, &b.timeOfDay}) column->clear();
  b.flags.clear();
}

KUtil::BarRules RulesOf(int feed) {
  KUtil::BarRules rules;
  rules.checkValues = (feed & kChecked) != 0;
  return rules;
}

KUtil::BarsResult Whole(const StreamHistory& h, int feed = kReturned) {
  return KUtil::BuildBars(TickColumnsOf(h), h.calendar, h.sessions, {FreqMin1, false}, RulesOf(feed));
}

// The stream's bars over chunks of `chunk` ticks.
std::size_t Streamed(const StreamHistory& h, std::size_t chunk, int feed, KUtil::BarColumns* all = nullptr) {
  KUtil::BarStream stream(h.calendar, h.sessions, {FreqMin1, false}, RulesOf(feed));
  const KUtil::TickColumns ticks = TickColumnsOf(h);
  KUtil::BarColumns closed;
  std::size_t bars = 0;
  const auto take = [&](const KUtil::BarColumns& b) {
    bars += b.open.size();
    if (all != nullptr) {
      all->open.insert(all->open.end(), b.open.begin(), b.open.end());
      all->high.insert(all->high.end(), b.high.begin(), b.high.end());
      all->low.insert(all->low.end(), b.low.begin(), b.low.end());
      all->close.insert(all->close.end(), b.close.begin(), b.close.end());
      all->volume.insert(all->volume.end(), b.volume.begin(), b.volume.end());
      all->timeOfDay.insert(all->timeOfDay.end(), b.timeOfDay.begin(), b.timeOfDay.end());
    }
  };
  for (std::size_t at = 0; at < ticks.count; at += chunk) {
    if ((feed & kByValues) != 0) {  // a feed's callback with the tick's values: no columns
      if (stream.PushTick(h.date[at], h.time[at], h.price[at], h.volume[at], closed) != 0) {
        take(closed);
        Empty(closed);
      }
      continue;
    }
    KUtil::TickColumns c = ticks;
    c.count = std::min(chunk, ticks.count - at);
    c.calendarDate += at;
    c.timeOfDay += at;
    c.price += at;
    c.volume += at;
    if ((feed & kAppended) == 0) {
      take(stream.Push(c));
    } else if (stream.Push(c, closed) != 0) {
      take(closed);
      if ((feed & kFreshColumns) != 0) {
        closed = KUtil::BarColumns{};
      } else {
        Empty(closed);
      }
    }
  }
  take(stream.Finish());
  return bars;
}

void CheckEqual(const StreamHistory& h, std::size_t chunk, int feed) {
  KUtil::BarColumns streamed;
  Streamed(h, chunk, feed, &streamed);
  const auto whole = Whole(h, feed);
  const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
  };
  if (!same(streamed.open, whole.bars.open) || !same(streamed.high, whole.bars.high) ||
      !same(streamed.low, whole.bars.low) || !same(streamed.close, whole.bars.close) ||
      !same(streamed.volume, whole.bars.volume) || streamed.timeOfDay != whole.bars.timeOfDay) {
    Disagree("BarStream and BuildBars");
  }
}

template <std::size_t ticks, std::size_t chunk, int feed = kReturned>
void RegisterStream(const std::string& name) {
  Pair(
      name + "/" + std::to_string(ticks), ticks,
      [] {
        const StreamHistory& h = Data<ticks>();
        CheckEqual(h, chunk, feed);
        return [&h] { benchmark::DoNotOptimize(Streamed(h, chunk, feed)); };
      },
      [] {
        const StreamHistory& h = Data<ticks>();
        return [&h] { benchmark::DoNotOptimize(Whole(h, feed).bars.open.data()); };
      });
}

void RegisterAll() {
  const char* cap = std::getenv("VOKUTIL_BENCH_MAX_TICKS");
  const std::size_t most = cap != nullptr ? std::strtoull(cap, nullptr, 10) : 10'000'000;
  if (most >= 1'000'000) RegisterStream<1'000'000, 1>("BarStream/PushEachTick");
  if (most >= 1'000'000) RegisterStream<1'000'000, 1, kAppended>("BarStream/PushEachTickAppended");
  if (most >= 1'000'000) {
    RegisterStream<1'000'000, 1, kAppended | kFreshColumns>("BarStream/PushEachTickAppendedFreshColumns");
    RegisterStream<1'000'000, 1, kAppended | kByValues>("BarStream/PushTickEachTick");
  }
  if (most >= 10'000'000) RegisterStream<10'000'000, 10'000>("BarStream/PushChunks10000");
  if (most >= 10'000'000) RegisterStream<10'000'000, 10'000, kChecked>("BarStream/PushChunks10000Checked");
  if (most >= 10'000'000) RegisterStream<10'000'000, 1 << 18, kChecked>("BarStream/PushChunks262144Checked");
}

Registration registration{RegisterAll};

}  // namespace
}  // namespace bench
