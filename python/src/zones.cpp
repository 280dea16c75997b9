// The zone directories of the time-zone library, so the package can add the
// tzdata package's zone files behind the system's; and the library's time
// stamp conversion cut into shares on threads.
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bindings.h"
#include "ticks.h"
#include "voKUtil/Zone.h"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

namespace vokutil_python {

void ToLocalTimesOnThreads(const std::string& zone, KUtil::TimestampUnit unit, const std::int64_t* stamps,
                           size_t count, std::uint32_t* date, std::uint32_t* time, std::uint32_t threads) {
  // Below this many time stamps a share, a thread costs more than it saves.
  constexpr size_t kLeastShare = size_t{1} << 16;
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const size_t shares = std::min<size_t>(threads, count / kLeastShare);
  if (shares < 2) {
    KUtil::ToLocalTimes(zone, unit, stamps, count, date, time);
    return;
  }
  std::vector<std::exception_ptr> failed(shares);
  const auto run = [&](size_t s) {
    const size_t begin = count / shares * s;
    const size_t end = s + 1 == shares ? count : count / shares * (s + 1);
    try {
      KUtil::ToLocalTimes(zone, unit, stamps + begin, end - begin, date + begin, time + begin);
    } catch (...) {
      failed[s] = std::current_exception();
    }
  };
  std::vector<std::thread> others;
  size_t started = 1;
  try {
    others.reserve(shares - 1);
    for (; started < shares; ++started) others.emplace_back(run, started);
  } catch (...) {
  }
  run(0);
  for (size_t s = started; s < shares; ++s) run(s);
  for (auto& t : others) t.join();
  // A share that failed names its own index: the whole column again on one
  // thread, which throws as the library does for the first bad time stamp.
  if (std::any_of(failed.begin(), failed.end(), [](const std::exception_ptr& e) { return e != nullptr; })) {
    KUtil::ToLocalTimes(zone, unit, stamps, count, date, time);
  }
}

namespace {

// The local times of UTC time stamps in one zone, made a block at a time for
// the library's walk; a time stamp outside the years 100 to 9999 gets date 0,
// which the walk counts under invalidTime.
struct StampTimes {
  const std::string& zone;
  KUtil::TimestampUnit unit;
  const std::int64_t* stamps;

  static void Fill(const void* context, size_t begin, size_t count, std::uint32_t* date, std::uint32_t* time) {
    const auto& s = *static_cast<const StampTimes*>(context);
    try {
      KUtil::ToLocalTimes(s.zone, s.unit, s.stamps + begin, count, date, time);
    } catch (const std::out_of_range&) {
      for (size_t k = 0; k < count; ++k) {
        try {
          const KUtil::LocalTime at = KUtil::ToLocalTime(s.zone, s.unit, s.stamps[begin + k]);
          date[k] = at.calendarDate;
          time[k] = at.timeOfDay;
        } catch (const std::out_of_range&) {
          date[k] = 0;
          time[k] = 0;
        }
      }
    }
  }
};

}  // namespace

nanobind::tuple StampBars(const Ticks& t, const std::string& zone, KUtil::TimestampUnit unit,
                          const KUtil::TradingCalendar& calendar, const KUtil::SessionTemplate& sessions,
                          const BarSettings& settings, std::uint32_t threads) {
  KUtil::TickColumns ticks;
  ticks.count = t.rows;
  ticks.price = t.price ? t.price->data() : nullptr;
  ticks.volume = t.volume ? t.volume->data() : nullptr;
  ticks.tradeDate = t.tradeDate ? t.tradeDate->data() : nullptr;
  ticks.orderKey = t.timestamp->data();
  const StampTimes times{zone, unit, t.timestamp->data()};
  KUtil::BarsResult result;
  {
    nanobind::gil_scoped_release released;
    result = KUtil::BuildBars(ticks, calendar, sessions, settings.options, settings.rules, KUtil::BuildOptions{threads},
                              KUtil::LocalTimeSource{&StampTimes::Fill, &times});
  }
  nanobind::dict summary = SummaryOf(result.summary);
  return nanobind::make_tuple(BarColumnsOf(std::move(result.bars)), summary);
}

void AddZones(nanobind::module_& m) {
  m.def("_add_zone_directory", [](const std::string& directory) { KUtil::AddZoneDirectory(directory); },
        nanobind::arg("directory"));
  m.def("_zone_directories", &KUtil::ZoneDirectories);
}

}  // namespace vokutil_python
