// The subcommands of kutil. Each Add* function adds one subcommand with its
// options to the application and returns what runs when it is chosen.
#ifndef KUTIL_TOOL_COMMANDS_H
#define KUTIL_TOOL_COMMANDS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chart.h"
#include "output.h"

namespace CLI {
class App;
}

namespace kutil {

struct OutputArgs;

// What a run has started writing, so that a failed run can say what its
// output holds.
struct RunState {
  std::string command;  // the subcommand's name, which starts every message
  bool quiet = false;   // --quiet: no warnings
  std::unique_ptr<Output> output;
  std::string chartPath;  // --svg, written only at the end of a good run
  bool printed = false;   // the run printed its text in full (the demo)
  int status = 0;         // the exit status of a run that succeeded (128 + a signal that ended it)

  Output& Open(const OutputArgs& args, std::vector<std::string> columns);
  // Refuses a run whose -o or --svg is one of the inputs or the other
  // output (see CheckDistinct); then remembers the chart path.
  void Claim(const std::vector<std::string>& inputs, const OutputArgs& args,
             const std::string& svg);
  // "kutil CMD: text" on standard error, unless --quiet.
  void Warn(const std::string& text) const;
  // Draws the chart into chartPath, if one was asked for.
  void WriteChart(const std::string& title, const std::vector<Candle>& candles);
  // After an error: the sentences that say what was and was not written.
  std::vector<std::string> Abandon();
};

using Action = std::function<void(RunState&)>;

struct Command {
  CLI::App* app;
  Action run;
};

Command AddDemo(CLI::App& app);
Command AddSessions(CLI::App& app);
Command AddBars(CLI::App& app);
Command AddBuffer(CLI::App& app);
Command AddPeriod(CLI::App& app);
Command AddLadder(CLI::App& app);
Command AddCalendar(CLI::App& app);

}  // namespace kutil

#endif  // KUTIL_TOOL_COMMANDS_H
