// kutil bars --follow: the bars of a growing tick file (or of standard
// input), each written as it closes, through a KUtil::BarStream.
#ifndef KUTIL_TOOL_FOLLOW_H
#define KUTIL_TOOL_FOLLOW_H

#include <cstdint>
#include <string>
#include <vector>

#include "csv.h"
#include "history.h"
#include "options.h"
#include "voKUtil/KUtil.h"

namespace CLI {
class App;
}

namespace kutil {

struct RunState;

// --follow and the options that go with it.
struct FollowArgs {
  bool on = false;
  std::uint32_t closeDelay = 0;  // whole seconds past a slot's end before the clock closes it
  bool noClock = false;      // only ticks close bars
  std::string exchangeZone;  // the zone of the clock when the ticks are local times
  double idleExit = 0.0;     // end after this many seconds without input (0: never)
  std::string late = "drop";
  std::uint32_t reviseWindow = 0;

  void AddTo(CLI::App& command);
  // Any of the options that go with --follow was given.
  bool Given() const {
    return closeDelay != 0 || noClock || !exchangeZone.empty() || idleExit != 0 || late != "drop" ||
           reviseWindow != 0;
  }
};

// What kutil bars hands to a run with --follow, checked there.
struct FollowInput {
  std::string file;
  std::string freq;
  std::vector<std::string> sessions;
  HistoryArgs history;
  KUtil::BarRules rules;
  CsvOptions csv;
  OutputArgs output;
  GuardArgs guard;
};

// Follows the input until it ends (standard input), SIGINT or SIGTERM (the
// forming bar is written and the run's status is 128 + the signal), or
// --idle-exit seconds without growth.
void RunFollow(const FollowInput& input, const FollowArgs& args, RunState& state);

}  // namespace kutil

#endif  // KUTIL_TOOL_FOLLOW_H
