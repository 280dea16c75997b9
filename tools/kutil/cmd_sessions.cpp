// kutil sessions: the sessions of a trading day, or with --freq its bar slots.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "options.h"
#include "text.h"

namespace kutil {
namespace {

// An empty freq asks for the sessions themselves; anything else is read as a slot length.
struct SessionsArgs {
  TradingDayArgs day;
  std::string freq;
  OutputArgs output;
  GuardArgs guard;
};

void RunSessions(const SessionsArgs& args, RunState& state) {
  state.quiet = args.guard.quiet;
  state.Claim({}, args.output, "");
  const TradingDay day = Resolve(args.day);
  // Doubtful dates only give warnings; the listing still follows.
  for (const std::string& warning : SessionDateWarnings(day)) state.Warn(warning);
  const bool slots = !args.freq.empty();
  // Both branches give the same kind of list of start and end pairs, so one loop prints either.
  // Only the heading of the first column tells them apart.
  const SlotList list =
      slots ? BarSlots(day, ParseSlotLength(args.freq))
            : KUtil::GetTradeTime(day.tradeDate, day.firstDate, day.resumeDate, day.codes);
  Output& out = state.Open(args.output, {slots ? "slot" : "session", "tradeDate", "startDate",
                                         "startTime", "endDate", "endTime"});
  for (size_t i = 0; i < list.size(); ++i) {
    // Start and end each show their own calendar date, since a night session can end on a later
    // date than it began. The index counts from 0.
    const auto& [start, end] = list[i];
    out.Row({std::to_string(i), FormatDate(start.tradeDate), FormatDate(start.calendarDate),
             FormatTime(start.timeOfDay), FormatDate(end.calendarDate),
             FormatTime(end.timeOfDay)});
  }
  out.Finish();
}

}  // namespace

Command AddSessions(CLI::App& app) {
  auto args = std::make_shared<SessionsArgs>();
  CLI::App* command =
      app.add_subcommand("sessions", "the sessions of a trading day, or its bar slots");
  args->day.AddTo(*command);
  command->add_option("--freq", args->freq, "list the bar slots of this length: 1s .. 240m, or any whole number of seconds under a day, as 90s, 7min or 1h30m")
      ->type_name("FREQ");
  args->output.AddTo(*command);
  // Added by hand instead of through the guard's AddTo, so this command offers just this one of
  // the guard's settings.
  command->add_flag("--quiet", args->guard.quiet, "no warnings on standard error");
  return {command, [args](RunState& state) { RunSessions(*args, state); }};
}

}  // namespace kutil
