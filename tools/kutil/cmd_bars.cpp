// kutil bars: one bar per slot of a trading day, made from a tick file (each
// slot's ticks through MergeSecK) or from a finer second-bar file
// (MergeHighFreqSecK); optionally the day bar of them (MergeDayK).
#include <CLI/CLI.hpp>

#include "commands.h"
#include "options.h"
#include "progress.h"
#include "records_io.h"
#include "slot_bars.h"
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
  CsvArgs csv;
  GuardArgs guard;
};

using Emit = std::function<void(const sec_K&)>;

void CheckTradeDate(const CsvReader& csv, std::uint32_t tradeDate, std::uint32_t expected) {
  if (tradeDate != expected) {
    csv.FailRow("trading date " + std::to_string(tradeDate) + " is not --trade-date " +
                std::to_string(expected));
  }
}

// Reads the records of `Reader` and places them on the slots; `Item` is
// what a slot's group holds, `toItem` makes it from a record and `close`
// turns a slot's group into its bar. Both inputs, ticks and finer bars, go through
// this one walk, so they are placed by one rule.
template <class Reader, class Item, class ToItem>
void PlaceOnSlots(const BarsArgs& args, const CsvOptions& options, const TradingDay& day,
                  const SlotList& slots, const RunState& state, const char* what,
                  ToItem toItem, typename SlotGroups<Item>::Close close) {
  Reader reader(args.file, options);
  Progress progress(reader.Csv().Path() + ": " + what + "s");
  LeftOut leftOut(what, args.guard.strict);
  SlotGroups<Item> groups(slots, std::move(close));
  typename Reader::Record record;
  while (reader.Next(record)) {
    progress.Update(reader.Csv().Rows(), reader.Csv().BytesRead(), reader.Csv().TotalBytes());
    CheckTradeDate(reader.Csv(), record.time.tradeDate, day.tradeDate);
    if (!groups.Add(record.time, toItem(record))) {
      leftOut.Add(reader.Csv().Path(), reader.Csv().Line(), record.time);
    }
  }
  groups.Finish();
  progress.Clear();
  if (reader.Csv().Rows() == 0) state.Warn(Quote(reader.Csv().Path()) + " holds no " + what);
  leftOut.Report(groups.Placed(), slots, state);
}

void BarsFromTicks(const BarsArgs& args, const CsvOptions& options, const TradingDay& day,
                   const SlotList& slots, const RunState& state, const Emit& emit) {
  PlaceOnSlots<TickReader, tick_K>(
      args, options, day, slots, state, "tick", [](const tick_K& tick) { return tick; },
      [&](size_t slot, std::vector<tick_K>& ticks) { emit(TickSlotBar(ticks, slots, slot)); });
}

void CoarsenSecondBars(const BarsArgs& args, const CsvOptions& options, const TradingDay& day,
                       const SlotList& slots, const RunState& state, const Emit& emit) {
  using Shared = std::shared_ptr<const sec_K>;
  PlaceOnSlots<SecBarReader, Shared>(
      args, options, day, slots, state, "bar",
      [](const sec_K& bar) { return std::make_shared<const sec_K>(bar); },
      [&](size_t slot, std::vector<Shared>& bars) {
        if (const auto merged = CoarseSlotBar(bars, slots, slot)) emit(*merged);
      });
}

void RunBars(const BarsArgs& args, RunState& state) {
  state.quiet = args.guard.quiet;
  state.Claim({args.file}, args.output, args.svg);
  const CsvOptions options = Resolve(
      args.csv, ColumnNames(args.coarsen ? SecBarForm::Columns() : TickForm::Columns()));
  const TradingDay day = Resolve(args.day);
  for (const std::string& warning : SessionDateWarnings(day)) state.Warn(warning);
  const SlotList slots = BarSlots(day, args.freq);

  const bool keep = args.dayBar || !args.svg.empty();
  std::vector<sec_K> kept;
  Output* out = args.dayBar ? nullptr : &state.Open(args.output, SecBarColumns());
  const Emit emit = [&](const sec_K& bar) {
    if (out) out->Row(SecBarCells(bar, args.output.decimals));
    if (keep) kept.push_back(bar);
  };
  if (args.coarsen) {
    CoarsenSecondBars(args, options, day, slots, state, emit);
  } else {
    BarsFromTicks(args, options, day, slots, state, emit);
  }

  if (args.dayBar) {
    Output& dayOut = state.Open(args.output, DayBarColumns());
    if (!kept.empty()) dayOut.Row(DayBarCells(KUtil::MergeDayK(kept), args.output.decimals));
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
  command
      ->add_option("file", args->file,
                   "tick CSV with the columns tradeDate,calendarDate,time,price,volume "
                   "('-': standard input)")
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
  command
      ->add_option("--svg", args->svg,
                   "also draw the bars as a candlestick chart into FILE ('-': standard output)")
      ->type_name("FILE");
  args->output.AddTo(*command);
  args->output.AddDecimalsTo(*command);
  args->csv.AddTo(*command);
  args->guard.AddTo(*command);
  return {command, [args](RunState& state) { RunBars(*args, state); }};
}

}  // namespace kutil
