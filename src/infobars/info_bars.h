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

// The check of a session's consecutive ticks, made as they are folded, for
// ticks that all lie after the session's start and before its end where
// their dates and times never go back: a tick is the session's when its date
// is the session's start or end date, its time of day is real and its
// trading day (where given) is the day's. A tick that goes back (in date and
// time, or by its order key) is refused as well, so that a walk that took
// the ticks to be in order finds out that they are not. The ticks of one
// minute that follow a checked tick need only a few comparisons: one date,
// and a time from the last tick's to the minute's end (which is a real
// second of that minute).
class SessionRun {
 public:
  SessionRun() = default;
  SessionRun(const TickColumns& ticks, std::uint32_t day, std::uint32_t startDate,
             std::uint32_t endDate)
      : date_(ticks.calendarDate), time_(ticks.timeOfDay), tradeDate_(ticks.tradeDate),
        key_(ticks.orderKey), day_(day), startDate_(startDate), endDate_(endDate) {}

  // Without trade dates and order keys Holds<true> is Holds<false>.
  bool Plain() const { return tradeDate_ == nullptr && key_ == nullptr; }

  // Whether tick i (which follows the last tick checked) lies in that
  // tick's minute at or after it.
  template <bool kPlain>
  bool Holds(std::size_t i) {
    const std::uint32_t t = time_[i];
    bool in = (date_[i] == windowDate_) & (t >= from_) & (t < until_);
    if constexpr (!kPlain) {
      in = in && (tradeDate_ == nullptr || tradeDate_[i] == day_) &&
           (key_ == nullptr || i == 0 || key_[i] >= key_[i - 1]);
    }
    from_ = t;
    return in;
  }
  // The check in full; the minute of tick i becomes the window when it passes.
  bool Renew(std::size_t i) {
    const std::uint32_t d = date_[i], t = time_[i];
    const bool valid = t <= 240000u && t % 100u < 60u && t / 100u % 100u < 60u &&
                       (d == startDate_ || d == endDate_) &&
                       (tradeDate_ == nullptr || tradeDate_[i] == day_) &&
                       (i == 0 || !GoesBack(i));
    if (!valid) return false;
    windowDate_ = d;
    from_ = t;
    // 240000 is the only second of its minute.
    until_ = t >= 240000u ? t + 1 : t - t % 100u + 60u;
    return true;
  }
  // Whether tick i (above 0) comes before tick i - 1 by date and time or by
  // order key.
  bool GoesBack(std::size_t i) const {
    return date_[i] < date_[i - 1] || (date_[i] == date_[i - 1] && time_[i] < time_[i - 1]) ||
           (key_ != nullptr && key_[i] < key_[i - 1]);
  }

 private:
  const std::uint32_t* date_ = nullptr;
  const std::uint32_t* time_ = nullptr;
  const std::uint32_t* tradeDate_ = nullptr;
  const std::int64_t* key_ = nullptr;
  std::uint32_t day_ = 0, startDate_ = 0, endDate_ = 0;
  std::uint32_t windowDate_ = 0, from_ = 0, until_ = 0;
};

// Walks the ticks in time order (as given when the moments, and the order
// keys, never go back; else a stable sort by moment, ties by the order key)
// and hands the ticks in sessions on in spans: visit(order, begin, end, day,
// session, run) for the processing positions [begin, end) (tick order[k], or
// k when order is null), all in one session of trading day `day` when run is
// null; else (order null) the ticks from begin up to the first that `run`
// refuses are, and visit returns that position (end when it refuses none).
// The ticks left out are counted in the summary (ticks, outsideSessions,
// nonTradingDay, tradeDateMismatch, invalidTime, outOfOrder, sorted,
// firstLeftOut).
//
// Hopeful, the placer takes the dates and times (and order keys) to never go
// back without looking first, and Run returns false as soon as it meets one
// that does (the walk is then to be made again by a placer that looks
// first); else Run returns true.
//
// FindTradingDays names each tick's trading day and GetTradingDaySessions
// the day's sessions; a tick strictly inside the session of the tick placed
// before it lies in that session (trading days never share a moment inside
// a session), so only the other ticks ask the calendar, a window of ticks
// at a time.
class TickPlacer {
 public:
  TickPlacer(const TickColumns& ticks, const TradingCalendar& calendar,
             const SessionTemplate& sessions, BarsSummary& summary, bool hopeful);

  // Whether every tick left out had a finite price and a finite volume 0 or
  // above (the ticks handed on are the visitor's to check).
  bool Valid() const { return valid_; }

  // The session of the tick placed last, as the next walk over later ticks
  // may start from it (a tick strictly inside it is in it, whatever came
  // between), so that a stream's chunks need not ask the calendar again.
  struct Session {
    std::uint32_t day = 0x80000000u, session = 0;
    std::uint32_t startDate = 0, startTime = 0, endDate = 0, endTime = 0;
  };
  Session Current() const { return {day_, session_, startDate_, startTime_, endDate_, endTime_}; }
  void Resume(const Session& s) {
    day_ = s.day;
    session_ = s.session;
    startDate_ = s.startDate;
    startTime_ = s.startTime;
    endDate_ = s.endDate;
    endTime_ = s.endTime;
  }

  template <typename Visit>
  bool Run(Visit&& visit) {
    const std::size_t n = ticks_.count;
    const std::size_t* order = order_.empty() ? nullptr : order_.data();
    const std::uint32_t* date = ticks_.calendarDate;
    const std::uint32_t* time = ticks_.timeOfDay;
    const std::uint32_t* tradeDate = ticks_.tradeDate;
    std::size_t k = 0;
    while (k < n) {
      const std::size_t begin = k;
      std::size_t i = order != nullptr ? order[k] : k;
      if (hopeful_ && k > 0 && SessionRun(ticks_, 0, 0, 0).GoesBack(k)) return false;
      ++k;
      if (!Inside(date[i], time[i], tradeDate, i) &&
          !Place(begin, i, moments_(date[i], time[i]))) {
        // A tick left out is checked here, the others where they are folded.
        const double p = ticks_.price[i];
        const double v = ticks_.volume[i];
        valid_ &= (p - p == 0) & (v >= 0) & (v - v == 0);
        continue;
      }
      if (rawInOrder_) {
        // Dates and times that never go back: the session's ticks run up to
        // the first at or after its end, and the visitor checks each after
        // the first as it folds it, stopping at the first that is not the
        // session's. (The first may be one that the check refuses: the tick
        // at a session's end belongs to it.)
        visit(order, begin, k, day_, session_, nullptr);
        SessionRun run(ticks_, day_, startDate_, endDate_);
        if (!run.Renew(begin)) continue;
        const std::uint64_t endKey = std::uint64_t{endDate_} << 32 | endTime_;
        const auto before = [&](std::size_t j) { return (std::uint64_t{date[j]} << 32 | time[j]) < endKey; };
        // Galloping, then halving: the cost grows with the log of the span.
        std::size_t lo = k, step = 1;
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
        if (lo > k) k = visit(order, k, lo, day_, session_, &run);
        continue;
      }
      for (; k < n; ++k) {
        i = order != nullptr ? order[k] : k;
        if (!Inside(date[i], time[i], tradeDate, i)) break;
      }
      visit(order, begin, k, day_, session_, nullptr);
    }
    return true;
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
  bool hopeful_ = false;     // rawInOrder_ taken, not seen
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
