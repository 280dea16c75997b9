// Internal declarations of the information-bar family: the ticks of a
// history in time order, placed on their trading days and sessions through
// the public trading calendar.
#ifndef VOKUTIL_SRC_INFOBARS_INFO_BARS_H
#define VOKUTIL_SRC_INFOBARS_INFO_BARS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "voKUtil/InfoBars.h"

namespace KUtil::detail {

// Seconds since 1970-01-01 of local moments, the date's part cached between
// calls; nothing (kNoMoment) for a date that is not real or a time of day
// that is not hh <= 24, mm, ss < 60 and at most 240000. 240000 of a day is
// 000000 of the next.
class LocalMoments {
 public:
  static constexpr std::int64_t kNoMoment = std::numeric_limits<std::int64_t>::min();
  std::int64_t operator()(std::uint32_t date, std::uint32_t time);

 private:
  std::uint32_t date_ = 0x80000000u;
  std::int64_t base_ = kNoMoment;
};

// Walks the ticks in time order (as given when the moments, and the order
// keys, never go back; else a stable sort by moment, ties by the order key)
// and hands the ticks in sessions on in spans: visit(order, begin, end, day,
// session) for the processing positions [begin, end) (tick order[k], or k
// when order is null), all in one session of trading day `day`. The ticks
// left out are counted in the summary (ticks, outsideSessions,
// nonTradingDay, tradeDateMismatch, invalidTime, outOfOrder, sorted,
// firstLeftOut).
//
// FindTradingDays names each tick's trading day and GetTradingDaySessions
// the day's sessions; a tick strictly inside the session of the tick placed
// before it lies in that session (trading days never share a moment inside
// a session), so only the other ticks ask the calendar, a window of ticks
// at a time.
class TickPlacer {
 public:
  TickPlacer(const TickColumns& ticks, const TradingCalendar& calendar,
             const SessionTemplate& sessions, BarsSummary& summary);

  // Whether every tick left out had a finite price and a finite volume 0 or
  // above (the ticks handed on are the visitor's to check).
  bool Valid() const { return valid_; }

  template <typename Visit>
  void Run(Visit&& visit) {
    const std::size_t n = ticks_.count;
    const std::size_t* order = order_.empty() ? nullptr : order_.data();
    const std::uint32_t* date = ticks_.calendarDate;
    const std::uint32_t* time = ticks_.timeOfDay;
    const std::uint32_t* tradeDate = ticks_.tradeDate;
    std::size_t k = 0;
    while (k < n) {
      const std::size_t begin = k;
      std::size_t i = order != nullptr ? order[k] : k;
      ++k;
      if (!Inside(date[i], time[i], tradeDate, i) &&
          !Place(begin, i, moments_(date[i], time[i]))) {
        // A tick left out is checked here, the others where they are folded.
        const double p = ticks_.price[i];
        const double v = ticks_.volume[i];
        valid_ &= (p - p == 0) & (v >= 0) & (v - v == 0);
        continue;
      }
      if (rawInOrder_ && k < n && Inside(date[k], time[k], tradeDate, k)) {
        // Dates and times that never go back: the session's ticks run up to
        // the first at or after its end, and are checked in one pass
        // without a branch per tick.
        const std::uint64_t endKey = std::uint64_t{endDate_} << 32 | endTime_;
        const auto before = [&](std::size_t j) { return (std::uint64_t{date[j]} << 32 | time[j]) < endKey; };
        // Galloping, then halving: the cost grows with the log of the span.
        std::size_t lo = k + 1, step = 1;
        while (lo + step < n && before(lo + step)) {
          lo += step;
          step *= 2;
        }
        std::size_t hi = std::min(n, lo + step);
        while (lo < hi) {
          const std::size_t mid = lo + (hi - lo) / 2;
          if (before(mid)) {
            lo = mid + 1;
          } else {
            hi = mid;
          }
        }
        const std::uint32_t startDate = startDate_, endDate = endDate_, day = day_;
        std::uint32_t outside = 0;
#pragma omp simd reduction(| : outside)
        for (std::size_t j = k; j < lo; ++j) {
          // hhmm and hh of a time of day up to 240000 by float products,
          // which vectorise where integer division does not: (x + 0.5) / 100
          // lies at least 0.005 from a whole number, far above the float
          // error (checked for every such time).
          const std::uint32_t t = time[j];
          const std::uint32_t d = date[j];
          const auto clamped = static_cast<std::int32_t>(std::min(t, 240000u));
          const auto hhmm = static_cast<std::int32_t>((static_cast<float>(clamped) + 0.5f) * 0.01f);
          const auto hh = static_cast<std::int32_t>((static_cast<float>(hhmm) + 0.5f) * 0.01f);
          outside |= static_cast<std::uint32_t>(t > 240000u) |
                     static_cast<std::uint32_t>(clamped - hhmm * 100 >= 60) |
                     static_cast<std::uint32_t>(hhmm - hh * 100 >= 60) |
                     static_cast<std::uint32_t>((d != startDate) & (d != endDate));
        }
        if (tradeDate != nullptr) {
#pragma omp simd reduction(| : outside)
          for (std::size_t j = k; j < lo; ++j) outside |= static_cast<std::uint32_t>(tradeDate[j] != day);
        }
        if (outside == 0) k = lo;
      }
      for (; k < n; ++k) {
        i = order != nullptr ? order[k] : k;
        if (!Inside(date[i], time[i], tradeDate, i)) break;
      }
      visit(order, begin, k, day_, session_);
    }
  }

 private:
  static constexpr std::size_t kWindow = 256;

  // Whether (date, time) lies strictly inside the current session (and
  // carries its trading day), told from the raw columns: the session's
  // start and end as dates and times, at most a day apart.
  bool Inside(std::uint32_t date, std::uint32_t time, const std::uint32_t* tradeDate,
              std::size_t i) const {
    const bool validTime = time <= 240000u && time % 100u < 60u && time / 100u % 100u < 60u;
    const bool afterStart = date == startDate_ ? time > startTime_ : date == endDate_ && date != startDate_;
    const bool beforeEnd = date == endDate_ ? time < endTime_ : date == startDate_ && date != endDate_;
    return validTime & afterStart & beforeEnd & (tradeDate == nullptr || tradeDate[i] == day_);
  }
  // A tick not inside the current session: false when it is left out (and
  // counted), else true with the current session moved to its own.
  bool Place(std::size_t position, std::size_t i, std::int64_t moment);

  const TickColumns& ticks_;
  const TradingCalendar& calendar_;
  const SessionTemplate& sessions_;
  BarsSummary& summary_;
  std::vector<std::size_t> order_;  // processing position -> tick; empty: as given
  LocalMoments moments_;
  bool valid_ = true;
  bool rawInOrder_ = false;  // dates and times (and order keys) never go back
  // The trading days of the processing positions [windowBegin_, windowEnd_).
  std::size_t windowBegin_ = 0, windowEnd_ = 0;
  std::vector<std::uint32_t> windowDays_, dates_, times_;
  // The session of the tick placed last, as moments.
  std::uint32_t day_ = 0x80000000u;
  std::uint32_t session_ = 0;
  std::uint32_t startDate_ = 0, startTime_ = 0, endDate_ = 0, endTime_ = 0;
  std::uint32_t boundsDay_ = 0x80000000u;
  std::vector<std::pair<std::int64_t, std::int64_t>> bounds_;  // of boundsDay_'s sessions
  std::vector<std::pair<sec_time, sec_time>> dated_;            // the same as dates and times
};

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_INFOBARS_INFO_BARS_H
