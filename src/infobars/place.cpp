// The ticks of a history in time order, each placed on its trading day (and
// session) by the public trading calendar: FindTradingDays names the day,
// GetTradingDaySessions its sessions. No calendar rule is repeated here.
#include <chrono>
#include <numeric>

#include "infobars/info_bars.h"

namespace KUtil::detail {

std::int64_t LocalMoments::operator()(std::uint32_t date, std::uint32_t time) {
  if (time > 240000u || time / 100u % 100u > 59u || time % 100u > 59u) return kNoMoment;
  if (date != date_) {
    const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(date / 10000u)),
                                          std::chrono::month(date / 100u % 100u),
                                          std::chrono::day(date % 100u)};
    date_ = date;
    base_ = date / 10000u < 100u || date / 10000u > 9999u || !ymd.ok()
                ? kNoMoment
                : std::int64_t{std::chrono::sys_days(ymd).time_since_epoch().count()} * 86400;
  }
  if (base_ == kNoMoment) return kNoMoment;
  return base_ + time / 10000u * 3600 + time / 100u % 100u * 60 + time % 100u;
}

TickPlacer::TickPlacer(const TickColumns& ticks, const TradingCalendar& calendar,
                       const SessionTemplate& sessions, BarsSummary& summary, bool hopeful)
    : ticks_(ticks), calendar_(calendar), sessions_(sessions), summary_(summary) {
  const std::size_t n = ticks.count;
  summary.ticks = n;
  if (hopeful) {
    rawInOrder_ = hopeful_ = true;
    return;
  }
  const std::int64_t* key = ticks.orderKey;
  // Dates and times that never go back are moments that never go back; only
  // when they do are the moments compared (a tick at a time that does not
  // exist, or 240000 before 000000 of the next date, goes back only so).
  // Counted without a branch, in loops the compiler vectorises.
  std::uint32_t back = 0;
  const std::uint32_t* date = ticks.calendarDate;
  const std::uint32_t* time = ticks.timeOfDay;
#pragma omp simd reduction(| : back)
  for (std::size_t i = 1; i < n; ++i) {
    back |= static_cast<std::uint32_t>(date[i] < date[i - 1]) |
            (static_cast<std::uint32_t>(date[i] == date[i - 1]) & static_cast<std::uint32_t>(time[i] < time[i - 1]));
  }
  if (key != nullptr) {
#pragma omp simd reduction(| : back)
    for (std::size_t i = 1; i < n; ++i) back |= static_cast<std::uint32_t>(key[i] < key[i - 1]);
  }
  const bool rawInOrder = back == 0;
  rawInOrder_ = rawInOrder;
  if (rawInOrder) return;
  bool inOrder = true;
  std::int64_t last = LocalMoments::kNoMoment;
  LocalMoments moments;
  for (std::size_t i = 0; i < n && inOrder; ++i) {
    if (key != nullptr && i > 0 && key[i] < key[i - 1]) inOrder = false;
    const std::int64_t m = moments(ticks.calendarDate[i], ticks.timeOfDay[i]);
    if (m == LocalMoments::kNoMoment) continue;
    if (m < last) inOrder = false;
    last = m;
  }
  if (inOrder) return;

  summary.sorted = false;
  for (std::size_t i = 1; i < n; ++i) {
    summary.outOfOrder +=
        key != nullptr ? key[i] < key[i - 1]
                       : std::uint64_t{ticks.calendarDate[i]} * 1000000u + ticks.timeOfDay[i] <
                             std::uint64_t{ticks.calendarDate[i - 1]} * 1000000u + ticks.timeOfDay[i - 1];
  }
  std::vector<std::int64_t> moment(n);
  for (std::size_t i = 0; i < n; ++i) moment[i] = moments(ticks.calendarDate[i], ticks.timeOfDay[i]);
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
    if (moment[a] != moment[b]) return moment[a] < moment[b];
    return key != nullptr && key[a] < key[b];
  });
}

bool TickPlacer::Place(std::size_t position, std::size_t i, std::int64_t m) {
  const auto leaveOut = [&](std::size_t BarsSummary::*reason) {
    ++(summary_.*reason);
    summary_.firstLeftOut = std::min(summary_.firstLeftOut, i);
    return false;
  };
  if (m == LocalMoments::kNoMoment) return leaveOut(&BarsSummary::invalidTime);
  if (position >= windowEnd_) {
    // The trading days of the next window of ticks, in one call.
    windowBegin_ = position;
    windowEnd_ = std::min(ticks_.count, position + kWindow);
    const std::size_t count = windowEnd_ - windowBegin_;
    windowDays_.resize(count);
    const std::uint32_t* dates = ticks_.calendarDate + position;
    const std::uint32_t* times = ticks_.timeOfDay + position;
    if (!order_.empty()) {
      dates_.resize(count);
      times_.resize(count);
      for (std::size_t k = 0; k < count; ++k) {
        dates_[k] = ticks_.calendarDate[order_[position + k]];
        times_[k] = ticks_.timeOfDay[order_[position + k]];
      }
      dates = dates_.data();
      times = times_.data();
    }
    FindTradingDays(calendar_, sessions_, count, dates, times, windowDays_.data());
  }
  const std::uint32_t day = windowDays_[position - windowBegin_];
  if (day == InvalidValue) {
    return leaveOut(IsTradingDay(calendar_, ticks_.calendarDate[i]) ? &BarsSummary::outsideSessions
                                                                    : &BarsSummary::nonTradingDay);
  }
  if (ticks_.tradeDate != nullptr && ticks_.tradeDate[i] != day) {
    return leaveOut(&BarsSummary::tradeDateMismatch);
  }
  // The session that holds m: the first that holds it before its end, else
  // the one that ends at m.
  if (day != boundsDay_) {
    boundsDay_ = day;
    bounds_.clear();
    LocalMoments bound;
    dated_ = GetTradingDaySessions(calendar_, sessions_, day);
    for (const auto& s : dated_) {
      bounds_.emplace_back(bound(s.first.calendarDate, s.first.timeOfDay),
                           bound(s.second.calendarDate, s.second.timeOfDay));
    }
  }
  std::size_t k = 0;
  while (k < bounds_.size() && !(bounds_[k].first <= m && m < bounds_[k].second)) ++k;
  if (k == bounds_.size()) {
    k = 0;
    while (k + 1 < bounds_.size() && m != bounds_[k].second) ++k;
  }
  day_ = day;
  session_ = static_cast<std::uint32_t>(k);
  // A session ending at 240000 ends at 000000 of the next date as well;
  // as 240000 it holds every time of its last date after its start.
  startDate_ = endDate_ = 0;
  if (!dated_.empty()) {
    startDate_ = dated_[k].first.calendarDate;
    startTime_ = dated_[k].first.timeOfDay;
    endDate_ = dated_[k].second.calendarDate;
    endTime_ = dated_[k].second.timeOfDay;
  }
  return true;
}

}  // namespace KUtil::detail
