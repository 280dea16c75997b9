// kutil period: a day-bar file folded into week, month, quarter, half-year
// or year bars.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "options.h"
#include "period_fold.h"
#include "progress.h"
#include "records_io.h"

namespace kutil {
namespace {

struct PeriodArgs {
  std::string file;
  std::string freq;
  std::string svg;
  OutputArgs output;
};

void RunPeriod(const PeriodArgs& args, RunState& state) {
  const FrequencyType freq = ParsePeriodFrequency(args.freq);
  state.chartPath = args.svg;
  DayBarReader reader(args.file);
  Progress progress(reader.Csv().Path() + ": day bars");
  Output& out = state.Open(args.output, DayBarColumns());
  PeriodFolder folder(freq);
  std::vector<Candle> candles;
  auto emit = [&](const day_K& bar) {
    out.Row(DayBarCells(bar));
    if (!state.chartPath.empty()) candles.push_back(ToCandle(bar));
  };
  day_K day;
  std::uint64_t count = 0;
  while (reader.Next(day)) {
    progress.Update(++count, reader.Csv().BytesRead(), reader.Csv().TotalBytes());
    if (const auto closed = folder.Add(day)) emit(*closed);
  }
  progress.Clear();
  if (const auto last = folder.Current()) emit(*last);
  out.Finish();
  state.WriteChart(args.file + ": " + args.freq + " bars", candles);
}

}  // namespace

Command AddPeriod(CLI::App& app) {
  auto args = std::make_shared<PeriodArgs>();
  CLI::App* command = app.add_subcommand(
      "period", "day bars folded into week, month, quarter, half-year or year bars");
  command->add_option("file", args->file, "day-bar CSV: date,open,high,low,close,volume")
      ->type_name("FILE")
      ->required();
  command->add_option("--freq", args->freq, "week, month, quarter, halfyear or year")
      ->type_name("FREQ")
      ->required();
  command->add_option("--svg", args->svg, "also draw the bars as a candlestick chart into FILE")
      ->type_name("FILE");
  args->output.AddTo(*command);
  return {command, [args](RunState& state) { RunPeriod(*args, state); }};
}

}  // namespace kutil
