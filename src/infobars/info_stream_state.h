// The state of an information-bar stream: what it was made with (shared by
// its copies, never changed) and the walk between two chunks.
#ifndef VOKUTIL_SRC_INFOBARS_INFO_STREAM_STATE_H
#define VOKUTIL_SRC_INFOBARS_INFO_STREAM_STATE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "infobars/info_walk.h"
#include "voKUtil/InfoBarStream.h"

namespace KUtil {
namespace detail {

struct InfoStreamConfig {
  InfoStreamConfig(const TradingCalendar& c, const SessionTemplate& t, const InfoBarOptions& o,
                   const InfoStreamOptions& s);
  TradingCalendar calendar;
  SessionTemplate sessions;
  InfoSetup setup;
  InfoStreamOptions stream;
  std::uint64_t fingerprint;  // of all of the above
};

// FNV-1a over the calendar, template and options, field by field in a fixed
// order (holidays, overrides and day thresholds sorted by date).
std::uint64_t InfoStreamFingerprint(const TradingCalendar& calendar, const SessionTemplate& sessions,
                                    const InfoBarOptions& options, const InfoStreamOptions& stream);

}  // namespace detail

struct InfoBarStreamState {
  explicit InfoBarStreamState(std::shared_ptr<const detail::InfoStreamConfig> c)
      : config(std::move(c)), walk(config->setup.options) {}

  std::shared_ptr<const detail::InfoStreamConfig> config;
  detail::InfoWalk walk;
  std::size_t position = 0;  // ticks given so far: the row of the next chunk's first
  std::size_t late = 0, lateDropped = 0;
  // The latest moment met (the last tick folded, or an AdvanceTo), as
  // seconds and as date << 32 | time, and the order key of that tick
  // (the least key after an AdvanceTo).
  bool haveLatest = false;
  std::int64_t latestMoment = 0;
  std::uint64_t latestStamp = 0;
  std::int64_t latestKey = std::numeric_limits<std::int64_t>::min();
  bool advanced = false;  // the latest AdvanceTo
  std::int64_t advancedMoment = 0;
  bool finished = false;
  // The session of the last tick placed: a cache of the calendar's answer,
  // not saved.
  detail::TickPlacer::Session placed;
  detail::LocalMoments moments;  // the seconds of the last tick's date, cached
};

}  // namespace KUtil

#endif  // VOKUTIL_SRC_INFOBARS_INFO_STREAM_STATE_H
