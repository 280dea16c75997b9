// kutil period: a day-bar file folded into week, month, quarter, half-year
// or year bars.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "options.h"
#include "progress.h"
#include "records_io.h"
#include "text.h"

namespace kutil {
namespace {

struct PeriodArgs {
  std::string file;
  std::string freq;
  std::string svg;
  OutputArgs output;
  CsvArgs csv;
  GuardArgs guard;
};

void RunPeriod(const PeriodArgs& args, RunState& state) {
  // Set first, so that it already holds for the warning about an empty file further down.
  state.quiet = args.guard.quiet;
  state.Claim({args.file}, args.output, args.svg);
  const FrequencyType freq = ParsePeriodFrequency(args.freq);
  DayBarReader reader(args.file, Resolve(args.csv, ColumnNames(DayBarForm::Columns())));
  Progress progress(reader.Csv().Path() + ": day bars");
  Output& out = state.Open(args.output, DayBarColumns());
  // Its date is InvalidValue until the first day is folded in, which the test after the loop
  // relies on.
  day_K open;  // the period bar still open
  std::vector<Candle> candles;
  // Candles are gathered only when a chart is wanted, so without one the bars are not kept in
  // memory.
  auto emit = [&](const day_K& bar) {
    out.Row(DayBarCells(bar, args.output.decimals));
    if (!state.chartPath.empty()) candles.push_back(ToCandle(bar));
  };
  day_K day;
  while (reader.Next(day)) {
    progress.Update(reader.Csv().Rows(), reader.Csv().BytesRead(), reader.Csv().TotalBytes());
    // Folds the day into the open bar. When the day starts a new period, the finished bar comes
    // back with done set and is written. By week, Monday 20240311 after Friday 20240308 closes the
    // earlier week.
    if (const auto [closed, done] = KUtil::FoldDayIntoPeriod(freq, open, day); done) emit(closed);
  }
  progress.Clear();
  if (reader.Csv().Rows() == 0) state.Warn(Quote(reader.Csv().Path()) + " holds no day bar");
  // No later day closes the last period, so it is written here. With no input the date is still
  // invalid and nothing is written.
  if (open.date != KUtil::InvalidValue) emit(open);
  out.Finish();
  state.WriteChart(args.file + ": " + args.freq + " bars", candles);
}

}  // namespace

// The action holds the shared arguments, which the parser fills after this function returns.
Command AddPeriod(CLI::App& app) {
  auto args = std::make_shared<PeriodArgs>();
  CLI::App* command = app.add_subcommand(
      "period", "day bars folded into week, month, quarter, half-year or year bars");
  command
      ->add_option("file", args->file,
                   "day-bar CSV with the columns date,open,high,low,close,volume "
                   "('-': standard input)")
      ->type_name("FILE")
      ->required();
  command->add_option("--freq", args->freq, "week, month, quarter, halfyear or year")
      ->type_name("FREQ")
      ->required();
  AddChartOption(*command, args->svg);
  args->output.AddTo(*command);
  args->output.AddDecimalsTo(*command);
  args->csv.AddTo(*command);
  args->guard.AddTo(*command);
  return {command, [args](RunState& state) { RunPeriod(*args, state); }};
}

}  // namespace kutil
