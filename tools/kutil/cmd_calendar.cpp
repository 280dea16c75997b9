// kutil calendar: the trading days of a calendar file over a date range and,
// with --sessions, each one's dated sessions (or with --freq its bar slots).
#include <CLI/CLI.hpp>

#include "commands.h"
#include "history.h"
#include "options.h"
#include "text.h"

namespace kutil {
namespace {

// The dates and the slot length stay text until RunCalendar parses them; an empty sessions or freq
// means the option was not given and decides which table is written.
struct CalendarArgs {
  std::string calendar;
  std::vector<std::string> sessions;
  std::string from;
  std::string to;
  std::string freq;
  OutputArgs output;
};

void RunCalendar(const CalendarArgs& args, RunState& state) {
  state.Claim({args.calendar}, args.output, "");
  const KUtil::TradingCalendar calendar = LoadCalendar(args.calendar);
  const std::uint32_t from = ParseDateArgument("--from", args.from);
  const std::uint32_t to = ParseDateArgument("--to", args.to);
  // Equal dates pass, giving a range of one day.
  if (to < from) throw InputError("--to " + args.to + " lies before --from " + args.from);
  // Slots are cut from sessions, so a slot length without a template has nothing to divide.
  if (!args.freq.empty() && args.sessions.empty()) throw InputError("--freq needs --sessions");
  const auto days = KUtil::GetTradingDays(calendar, from, to);
  if (args.sessions.empty()) {
    Output& out = state.Open(args.output, {"tradeDate"});
    for (const std::uint32_t day : days) out.Row({std::to_string(day)});
    out.Finish();
    return;
  }
  const KUtil::SessionTemplate sessions = TemplateOf(args.sessions);
  const bool slots = !args.freq.empty();
  // Parsed before the output is opened, so a bad --freq fails first. Without --freq the FreqDay
  // value is only a placeholder: the choice below tests slots before it looks at length.
  const KUtil::BarLength length = slots ? ParseSlotLength(args.freq) : KUtil::BarLength{FreqDay, 0};
  Output& out = state.Open(args.output, {"tradeDate", slots ? "slot" : "session", "startDate",
                                         "startTime", "endDate", "endTime"});
  for (const std::uint32_t day : days) {
    // A nonzero seconds selects the overload taking a number of seconds, so 90 there asks for
    // 90-second slots; with 0 the freq member is used instead.
    const auto list = !slots ? KUtil::GetTradingDaySessions(calendar, sessions, day)
                      : length.seconds != 0 ? KUtil::GetTradingDaySlots(length.seconds, calendar, sessions, day)
                                            : KUtil::GetTradingDaySlots(length.freq, calendar, sessions, day);
    // The index restarts at 0 on each trading day, and a day with an empty list adds no row.
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& [start, end] = list[i];
      // Start and end each carry their own calendar date, because a session such as 21:00-02:30
      // runs past midnight and either date can differ from the trading day.
      out.Row({FormatDate(day), std::to_string(i), FormatDate(start.calendarDate),
               FormatTime(start.timeOfDay), FormatDate(end.calendarDate),
               FormatTime(end.timeOfDay)});
    }
  }
  out.Finish();
}

}  // namespace

Command AddCalendar(CLI::App& app) {
  // CLI11 writes into these fields when it parses, after this function has returned; the
  // callback's copy of the pointer keeps them alive until the command runs.
  auto args = std::make_shared<CalendarArgs>();
  CLI::App* command = app.add_subcommand(
      "calendar", "the trading days of a calendar file, with their dated sessions or bar slots");
  command->add_option("--calendar", args->calendar, "trading calendar CSV (docs/CALENDAR.md)")
      ->required()
      ->type_name("FILE");
  // The comma delimiter splits one argument into several elements: 21:00-02:30,09:00-15:00 arrives
  // as two strings.
  command
      ->add_option("--sessions", args->sessions,
                   "session template, e.g. 21:00-02:30,09:00-15:00 or "
                   "'17:00-16:00; night=previous-calendar-day'")
      ->delimiter(',')
      ->type_name("TEMPLATE");
  command->add_option("--from", args->from, "first date")->required()->type_name("YYYYMMDD");
  command->add_option("--to", args->to, "last date")->required()->type_name("YYYYMMDD");
  command->add_option("--freq", args->freq, "list the bar slots of this length: 1s .. 240m, or any whole number of seconds under a day, as 90s or 7min")
      ->type_name("FREQ");
  args->output.AddTo(*command);
  return {command, [args](RunState& state) { RunCalendar(*args, state); }};
}

}  // namespace kutil
