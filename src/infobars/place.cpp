// The ticks of a history in time order, each placed on its trading day (and
// session) by the public trading calendar: FindTradingDays names the day,
// GetTradingDaySessions its sessions. No calendar rule is repeated here.
#include <algorithm>
#include <chrono>
#include <limits>
#include <numeric>
#include <optional>

#include "infobars/info_bars.h"

namespace KUtil::detail {
namespace {

constexpr std::int64_t kDaySeconds = 86400;
constexpr std::int64_t kNoMoment = std::numeric_limits<std::int64_t>::min();

// Seconds since 1970-01-01 of the local moment (yyyymmdd, hhmmss); 240000
// of a day is 000000 of the next. Nothing for a date that is not real or a
// time of day that is not hh <= 24, mm, ss < 60 and at most 240000.
std::optional<std::int64_t> LocalMoment(std::uint32_t date, std::uint32_t time) {
  if (time > 240000u || time / 100u % 100u > 59u || time % 100u > 59u) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(date / 10000u)),
                                        std::chrono::month(date / 100u % 100u),
                                        std::chrono::day(date % 100u)};
  if (date / 10000u < 100u || date / 10000u > 9999u || !ymd.ok()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  return days * kDaySeconds + time / 10000u * 3600 + time / 100u % 100u * 60 + time % 100u;
}

std::int64_t MomentOf(const sec_time& t) { return LocalMoment(t.calendarDate, t.timeOfDay).value_or(0); }

void LeaveOut(BarsSummary& summary, std::size_t i, std::size_t BarsSummary::*reason) {
  ++(summary.*reason);
  summary.firstLeftOut = std::min(summary.firstLeftOut, i);
}

// The sessions of the trading day last asked for, as moments.
class SessionFinder {
 public:
  SessionFinder(const TradingCalendar& calendar, const SessionTemplate& sessions)
      : calendar_(calendar), sessions_(sessions) {}

  // The session of `tradeDay` that holds moment m: the first that holds it
  // before its end, else the one that ends at m.
  std::uint32_t operator()(std::uint32_t tradeDay, std::int64_t m) {
    if (tradeDay != day_) {
      day_ = tradeDay;
      bounds_.clear();
      for (const auto& s : GetTradingDaySessions(calendar_, sessions_, tradeDay)) {
        bounds_.emplace_back(MomentOf(s.first), MomentOf(s.second));
      }
    }
    for (std::size_t k = 0; k < bounds_.size(); ++k) {
      if (bounds_[k].first <= m && m < bounds_[k].second) return static_cast<std::uint32_t>(k);
    }
    for (std::size_t k = 0; k < bounds_.size(); ++k) {
      if (m == bounds_[k].second) return static_cast<std::uint32_t>(k);
    }
    return 0;
  }

 private:
  const TradingCalendar& calendar_;
  const SessionTemplate& sessions_;
  std::uint32_t day_ = InvalidValue;
  std::vector<std::pair<std::int64_t, std::int64_t>> bounds_;
};

}  // namespace

std::vector<PlacedTick> PlaceTicks(const TickColumns& ticks, const TradingCalendar& calendar,
                                   const SessionTemplate& sessions, bool numberSessions,
                                   BarsSummary& summary) {
  const std::size_t n = ticks.count;
  summary.ticks = n;
  std::vector<std::int64_t> moment(n);
  for (std::size_t i = 0; i < n; ++i) {
    moment[i] = LocalMoment(ticks.calendarDate[i], ticks.timeOfDay[i]).value_or(kNoMoment);
  }

  // The order of processing: as given when the moments (and order keys) do
  // not go back, else a stable sort by moment, ties by the order key.
  const std::int64_t* key = ticks.orderKey;
  bool inOrder = true;
  std::int64_t last = kNoMoment;
  for (std::size_t i = 0; i < n && inOrder; ++i) {
    if (key != nullptr && i > 0 && key[i] < key[i - 1]) inOrder = false;
    if (moment[i] == kNoMoment) continue;
    if (moment[i] < last) inOrder = false;
    last = moment[i];
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!inOrder) {
    summary.sorted = false;
    for (std::size_t i = 1; i < n; ++i) {
      const bool before =
          key != nullptr ? key[i] < key[i - 1]
                         : std::uint64_t{ticks.calendarDate[i]} * 1000000u + ticks.timeOfDay[i] <
                               std::uint64_t{ticks.calendarDate[i - 1]} * 1000000u + ticks.timeOfDay[i - 1];
      summary.outOfOrder += before;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      if (moment[a] != moment[b]) return moment[a] < moment[b];
      return key != nullptr && key[a] < key[b];
    });
  }

  std::vector<std::uint32_t> day(n);
  FindTradingDays(calendar, sessions, n, ticks.calendarDate, ticks.timeOfDay, day.data());
  SessionFinder sessionOf(calendar, sessions);
  std::vector<PlacedTick> placed;
  placed.reserve(n);
  for (const std::size_t i : order) {
    if (moment[i] == kNoMoment) {
      LeaveOut(summary, i, &BarsSummary::invalidTime);
    } else if (day[i] == InvalidValue) {
      LeaveOut(summary, i,
               IsTradingDay(calendar, ticks.calendarDate[i]) ? &BarsSummary::outsideSessions
                                                             : &BarsSummary::nonTradingDay);
    } else if (ticks.tradeDate != nullptr && ticks.tradeDate[i] != day[i]) {
      LeaveOut(summary, i, &BarsSummary::tradeDateMismatch);
    } else {
      placed.push_back({i, day[i], numberSessions ? sessionOf(day[i], moment[i]) : 0u});
    }
  }
  return placed;
}

}  // namespace KUtil::detail
