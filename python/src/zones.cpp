// The zone directories of the time-zone library, so the package can add the
// tzdata package's zone files behind the system's; and the library's time
// stamp conversion cut into shares on threads.
#include <algorithm>
#include <exception>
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

void AddZones(nanobind::module_& m) {
  m.def("_add_zone_directory", [](const std::string& directory) { KUtil::AddZoneDirectory(directory); },
        nanobind::arg("directory"));
  m.def("_zone_directories", &KUtil::ZoneDirectories);
}

}  // namespace vokutil_python
