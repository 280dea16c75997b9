// kutil bars: one bar per slot of a trading day, made from a tick file (each
// slot's ticks through MergeSecK) or from a finer second-bar file
// (MergeHighFreqSecK); optionally the day bar of them (MergeDayK).
#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "options.h"
#include "progress.h"
#include "records_io.h"
#include "slot_fold.h"
#include "text.h"

namespace kutil {
namespace {

struct BarsArgs {
  std::string file;
  bool coarsen = false;
  TradingDayArgs day;
  std::string freq = "1m";
  bool dayBar = false;
  std::string svg;
  OutputArgs output;
};

using Emit = std::function<void(const sec_K&)>;

// Records outside the slot grid, counted for one warning at the end.
struct LeftOut {
  size_t count = 0;
  size_t firstLine = 0;

  void Add(size_t line) {
    if (count++ == 0) firstLine = line;
  }
  void Warn(const char* what) const {
    if (count == 0) return;
    std::cerr << "kutil bars: left out " << count << ' ' << what << (count == 1 ? "" : "s")
              << " outside the slots of the sessions, the first on line " << firstLine << '\n';
  }
};

void CheckTradeDate(const CsvReader& csv, std::uint32_t tradeDate, std::uint32_t expected) {
  if (tradeDate != expected) {
    csv.FailRow("trading date " + std::to_string(tradeDate) + " is not --trade-date " +
                std::to_string(expected));
  }
}

void BarsFromTicks(const std::string& path, const TradingDay& day, const SlotList& slots,
                   const Emit& emit) {
  TickReader reader(path);
  Progress progress(reader.Csv().Path() + ": ticks");
  LeftOut leftOut;
  SlotFolder folder(slots, emit);
  tick_K tick;
  std::uint64_t count = 0;
  while (reader.Next(tick)) {
    progress.Update(++count, reader.Csv().BytesRead(), reader.Csv().TotalBytes());
    CheckTradeDate(reader.Csv(), tick.time.tradeDate, day.tradeDate);
    if (!folder.Add(tick)) leftOut.Add(reader.Csv().Line());
  }
  folder.Finish();
  progress.Clear();
  leftOut.Warn("tick");
}

void CoarsenSecondBars(const std::string& path, const TradingDay& day, const SlotList& slots,
                       const Emit& emit) {
  SecBarReader reader(path);
  Progress progress(reader.Csv().Path() + ": bars");
  LeftOut leftOut;
  std::vector<std::shared_ptr<const sec_K>> bars;
  sec_K bar;
  while (reader.Next(bar)) {
    progress.Update(bars.size() + 1, reader.Csv().BytesRead(), reader.Csv().TotalBytes());
    CheckTradeDate(reader.Csv(), bar.time.tradeDate, day.tradeDate);
    if (bar.time < slots.front().first || !(bar.time < slots.back().second)) {
      leftOut.Add(reader.Csv().Line());
    }
    bars.push_back(std::make_shared<const sec_K>(bar));
  }
  progress.Clear();
  const auto coarse = KUtil::MergeHighFreqSecK(bars, slots, 0);
  for (const auto& merged : coarse.first) {
    if (merged) emit(*merged);
  }
  leftOut.Warn("bar");
}

void RunBars(const BarsArgs& args, RunState& state) {
  const TradingDay day = Resolve(args.day);
  const SlotList slots = BarSlots(day, args.freq);
  state.chartPath = args.svg;

  const bool keep = args.dayBar || !args.svg.empty();
  std::vector<sec_K> kept;
  Output* out = args.dayBar ? nullptr : &state.Open(args.output, SecBarColumns());
  const Emit emit = [&](const sec_K& bar) {
    if (out) out->Row(SecBarCells(bar));
    if (keep) kept.push_back(bar);
  };
  if (args.coarsen) {
    CoarsenSecondBars(args.file, day, slots, emit);
  } else {
    BarsFromTicks(args.file, day, slots, emit);
  }

  if (args.dayBar) {
    Output& dayOut = state.Open(args.output, DayBarColumns());
    if (!kept.empty()) dayOut.Row(DayBarCells(KUtil::MergeDayK(kept)));
    dayOut.Finish();
  } else {
    out->Finish();
  }
  std::vector<Candle> candles;
  for (const sec_K& bar : kept) candles.push_back(ToCandle(bar));
  state.WriteChart(args.file + ": " + args.freq + " bars of " + std::to_string(day.tradeDate),
                   candles);
}

}  // namespace

Command AddBars(CLI::App& app) {
  auto args = std::make_shared<BarsArgs>();
  CLI::App* command =
      app.add_subcommand("bars", "one bar per slot of a trading day, from ticks or finer bars");
  command->add_option("file", args->file, "tick CSV: tradeDate,calendarDate,time,price,volume")
      ->type_name("FILE")
      ->required();
  command->add_flag(
      "--coarsen", args->coarsen,
      "the file holds second bars (tradeDate,calendarDate,time,open,high,low,close,volume"
      "[,flags,firstSeq,lastSeq]) to merge onto the coarser slots");
  args->day.AddTo(*command);
  command->add_option("--freq", args->freq, "bar frequency, 1s .. 240m (default 1m)")
      ->type_name("FREQ");
  command->add_flag("--day", args->dayBar,
                    "write the day bar of the slot bars instead of the bars");
  command->add_option("--svg", args->svg, "also draw the bars as a candlestick chart into FILE")
      ->type_name("FILE");
  args->output.AddTo(*command);
  return {command, [args](RunState& state) { RunBars(*args, state); }};
}

}  // namespace kutil
