// kutil ladder: prices snapped to and stepped along a spread table.
#include <algorithm>
#include <limits>
#include <optional>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "csv.h"
#include "options.h"
#include "records_io.h"
#include "text.h"

namespace kutil {
namespace {

// Marks a band without an upper bound. ToUnits refuses this very value in the input, so a written
// number cannot be taken for the marker.
constexpr std::int32_t kOpenEnded = std::numeric_limits<std::int32_t>::max();
// Taken from the array in SpreadInfo itself. ReadBands stops at this count, which keeps the
// indexing in BandTable inside the array.
constexpr size_t kMaxBands = std::size(SpreadInfo{}.bands);

// One of table and tick is set, and one of prices and pricesFile; RunLadder checks both pairs
// before it uses them.
struct LadderArgs {
  std::string table;
  std::string tick;
  // -1 stands for not given: the decimals are then taken from the table or tick text.
  int decimals = -1;
  // -1 stands for not given: the prices then use the table's decimals.
  int priceDecimals = -1;
  std::vector<std::string> prices;
  std::string pricesFile;
  OutputArgs output;
  CsvArgs csv;
};

// One row of the table as written, with where each cell stands
// ("file:line: field N (name)").
struct BandText {
  std::string lower;
  std::string upper;  // empty: open-ended
  std::string tick;
  std::string where;  // file:line of the row
  std::string lowerWhere;
  std::string upperWhere;
  std::string tickWhere;
};

// The order here fixes the indexes 0, 1 and 2 that ReadBands uses for the fields and their
// positions.
const std::vector<Column> kBandColumns = {{"lower"}, {"upper"}, {"tick"}};
const std::vector<Column> kPriceColumns = {{"price"}};

// Keeps the cells as text, because the number of decimals may depend on all rows and so is known
// only after the last one. The positions are kept too, for messages about faults found later.
std::vector<BandText> ReadBands(const std::string& path, const CsvOptions& options) {
  CsvReader csv(path, kBandColumns, options);
  std::vector<BandText> bands;
  while (csv.Next()) {
    // Tested before the row is stored, so a full table is accepted and the message points at the
    // first row too many.
    if (bands.size() == kMaxBands) {
      // One band more than a table holds: the library's words for it.
      csv.FailRow(KUtil::FindSpreadTableFault(SpreadInfo{}, kMaxBands + 1).problem);
    }
    std::string upper(csv.Field(1));
    // The word open and an empty cell mean the same, and from here on only the empty string stands
    // for it.
    if (upper == "open") upper.clear();
    bands.push_back({std::string(csv.Field(0)), upper, std::string(csv.Field(2)), csv.Where(),
                     csv.Where(0), csv.Where(1), csv.Where(2)});
  }
  if (bands.empty()) throw InputError("'" + csv.Path() + "' holds no band");
  return bands;
}

// Turns a decimal text into a whole number of units: 10.03 with 2 decimals is 1003, with 3
// decimals 10030. Text with more decimals than allowed is refused, not rounded.
std::int32_t ToUnits(const std::string& text, int decimals, const std::string& where) {
  const auto units = ParseFixed(text, decimals);
  if (!units) {
    throw InputError(where + ": " + Quote(text) + " is not a decimal number with at most " +
                     std::to_string(decimals) + " decimals");
  }
  // The range is tested on the parsed value before the cast narrows it. The upper limit is
  // exclusive because kOpenEnded is reserved.
  if (*units < std::numeric_limits<std::int32_t>::min() || *units >= kOpenEnded) {
    throw InputError(where + ": " + Quote(text) + " is out of the 32-bit range of price units");
  }
  return static_cast<std::int32_t>(*units);
}

// decimals goes in and out: a negative value is replaced by the decimals of the text, and the
// caller goes on with the result. A tick of 0.05 gives 2 decimals and a fixedTick of 5.
std::shared_ptr<SpreadInfo> FixedTickTable(const std::string& tickText, int& decimals) {
  auto info = std::make_shared<SpreadInfo>();
  if (decimals < 0) decimals = DecimalsOf(tickText);
  const std::int32_t tick = ToUnits(tickText, decimals, "--tick");
  // fixedTick is a 16-bit field, so the value must fit before it is cast. With 4 decimals, 3.2767
  // is the largest tick that passes.
  if (tick <= 0 || tick > std::numeric_limits<std::int16_t>::max()) {
    throw InputError("--tick: " + Quote(tickText) +
                     " must be above 0 and at most 32767 table units");
  }
  info->decimals = static_cast<std::int16_t>(decimals);
  info->fixedTick = static_cast<std::int16_t>(tick);
  if (const auto fault = KUtil::FindSpreadTableFault(*info, 0); !fault.problem.empty()) {
    throw InputError("--tick: " + fault.problem);
  }
  return info;
}

// A band table, sound as the library judges tables.
std::shared_ptr<SpreadInfo> BandTable(const std::vector<BandText>& bands, int& decimals) {
  auto info = std::make_shared<SpreadInfo>();
  // One number of decimals serves the whole table, so it must be the largest of any cell, found
  // before the first conversion. With bounds 0 and 10 and a tick of 0.005 it is 3, and the band
  // becomes 0, 10000 and 5.
  if (decimals < 0) {
    decimals = 0;
    for (const BandText& band : bands) {
      decimals = std::max(
          {decimals, DecimalsOf(band.lower), DecimalsOf(band.upper), DecimalsOf(band.tick)});
    }
  }
  info->decimals = static_cast<std::int16_t>(decimals);
  for (size_t i = 0; i < bands.size(); ++i) {
    const BandText& text = bands[i];
    SpreadBand& band = info->bands[i];
    band.lowerBound = ToUnits(text.lower, decimals, text.lowerWhere);
    band.upperBound = text.upper.empty() ? kOpenEnded : ToUnits(text.upper, decimals, text.upperWhere);
    band.tick = ToUnits(text.tick, decimals, text.tickWhere);
  }
  const KUtil::SpreadTableFault fault = KUtil::FindSpreadTableFault(*info, bands.size());
  if (!fault.problem.empty()) {
    // The library names the band and its field; the message names the cell.
    if (fault.band < 0) throw InputError("--table: " + fault.problem);
    const BandText& text = bands[static_cast<size_t>(fault.band)];
    // The order follows the fault's field number: 0 is the row as a whole, 1 lower, 2 upper, 3
    // tick. The row has no text of its own to quote, hence the null pointer.
    const std::pair<const std::string*, const std::string*> cells[] = {
        {&text.where, nullptr},
        {&text.lowerWhere, &text.lower},
        {&text.upperWhere, &text.upper},
        {&text.tickWhere, &text.tick}};
    const auto& [where, cell] = cells[fault.field];
    throw InputError(*where + ": " + (cell ? Quote(*cell) + " " : std::string()) + fault.problem);
  }
  return info;
}

// The ladder computes in 32 bits: table values are multiplied by up,
// prices by down. Values the library finds leaving that range once scaled
// are refused here rather than wrapped there.
struct Scales {
  // At least one of the two factors stays 1. A table in 2 decimals with prices in 3 gives up 10
  // and down 1; the reverse gives up 1 and down 10.
  std::int64_t up = 1;
  std::int64_t down = 1;
  std::string refusal;  // the end of the message that refuses a value
  std::optional<std::int64_t> openLower;  // the open-ended band's lower bound in price units
};

Scales CheckScales(const LadderArgs& args, const SpreadInfo& table,
                   const std::vector<BandText>& texts, int decimals, int priceDecimals) {
  Scales scales;
  for (int d = priceDecimals; d > decimals; --d) scales.up *= 10;
  for (int d = priceDecimals; d < decimals; ++d) scales.down *= 10;
  scales.refusal =
      " leaves the 32-bit range once scaled to --price-decimals " + std::to_string(priceDecimals);
  // The result is empty when everything fits. A negative band means the fixed tick, which has no
  // row to point at, so the option is named instead.
  if (const auto band = KUtil::FindSpreadScaleFault(table, texts.size(), priceDecimals)) {
    if (*band < 0) throw InputError("--tick: " + Quote(args.tick) + scales.refusal);
    throw InputError(texts[static_cast<size_t>(*band)].where + ": the band" + scales.refusal);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const SpreadBand& band = table.bands[i];
    if (band.upperBound == kOpenEnded && !scales.openLower) {
      // Computed in 64 bits, multiplying before dividing. LadderRow compares this value with the
      // bound that FindSpread reports to recognise the open-ended band. A fixed tick has no rows,
      // so openLower stays empty there.
      scales.openLower = band.lowerBound * scales.up / scales.down;
    }
  }
  return scales;
}

// LadderRow returns its cells in this order.
const std::vector<std::string> kLadderColumns = {"price", "checkLower", "checkUpper", "lower",
                                                 "upper", "tick",       "bandLower",  "bandUpper",
                                                 "offTable"};

// The row of one price. The library's stepping is shown as it is; a step
// that lands on a price the table does not hold (at a band boundary below a
// coarser band) is named in offTable. A step that would leave the 32-bit
// range, where the library's arithmetic wraps, is refused.
std::vector<std::string> LadderRow(const std::shared_ptr<SpreadInfo>& table, const Scales& scales,
                                   int priceDecimals, const std::string& text,
                                   const std::string& where) {
  const std::int32_t price = ToUnits(text, priceDecimals, where);
  // Must come before the library calls below, which work on the price in 32 bits.
  if (!KUtil::PriceFitsSpreadTable(price, *table, priceDecimals)) {
    throw InputError(where + ": " + Quote(text) + scales.refusal);
  }
  const std::int32_t checkLower = KUtil::CheckLowerPrice(price, table, priceDecimals);
  const std::int32_t checkUpper = KUtil::CheckUpperPrice(price, table, priceDecimals);
  const std::int32_t lower = KUtil::GetLowerPrice(price, table, priceDecimals);
  const std::int32_t upper = KUtil::GetUpperPrice(price, table, priceDecimals);
  // A step of less than 2^31 that wraps lands on the wrong side of the price.
  if (checkLower > price || lower > price) {
    throw InputError(where + ": " + Quote(text) + ": the next price down leaves the 32-bit range");
  }
  if (checkUpper < price || upper < price) {
    throw InputError(where + ": " + Quote(text) + ": the next price up leaves the 32-bit range");
  }
  // Both bounds start as InvalidValue and are passed for FindSpread to set. A bound that still
  // holds it afterwards is shown as an empty cell.
  std::int32_t bandUpper = static_cast<std::int32_t>(KUtil::InvalidValue);
  std::int32_t bandLower = static_cast<std::int32_t>(KUtil::InvalidValue);
  const std::int32_t tick = KUtil::FindSpread(bandUpper, bandLower, price, table, priceDecimals);
  // The open-ended band has no upper bound to show (the library scales
  // its marker 0x7FFFFFFF like any bound).
  const bool inOpenBand = scales.openLower && bandLower == *scales.openLower &&
                          bandUpper != static_cast<std::int32_t>(KUtil::InvalidValue);
  auto bound = [&](std::int32_t value) {
    if (value == static_cast<std::int32_t>(KUtil::InvalidValue)) return std::string();
    return FormatFixed(value, priceDecimals);
  };
  // A price of the table is one that snapping leaves where it is.
  auto onTable = [&](std::int32_t value) {
    return KUtil::CheckLowerPrice(value, table, priceDecimals) == value;
  };
  std::string offTable;
  // offTable ends up empty, "lower", "upper" or "lower upper"; the blank is added only when both
  // steps miss the table.
  if (!onTable(lower)) offTable = "lower";
  if (!onTable(upper)) offTable += offTable.empty() ? "upper" : " upper";
  return {FormatFixed(price, priceDecimals),
          FormatFixed(checkLower, priceDecimals),
          FormatFixed(checkUpper, priceDecimals),
          FormatFixed(lower, priceDecimals),
          FormatFixed(upper, priceDecimals),
          FormatFixed(tick, priceDecimals),
          bound(bandLower),
          inOpenBand ? std::string("open") : bound(bandUpper),
          offTable};
}

void RunLadder(const LadderArgs& args, RunState& state) {
  // The two sides are equal when both options are given or neither is, so one test refuses both
  // cases.
  if (args.table.empty() == args.tick.empty())
    throw InputError("give either --table FILE or --tick SIZE");
  if (args.prices.empty() == args.pricesFile.empty()) {
    throw InputError("give the prices as arguments or with --prices FILE");
  }
  std::vector<std::string> inputs;
  for (const std::string& input : {args.table, args.pricesFile}) {
    if (!input.empty()) inputs.push_back(input);
  }
  // Standard input can be read only once, so it cannot feed two readers.
  if (args.table == "-" && args.pricesFile == "-") {
    throw InputError("--table and --prices cannot both read standard input");
  }
  state.Claim(inputs, args.output, "");
  // One set of CSV options serves both the table and the price file, so the column names of both
  // must be known when it is resolved.
  std::vector<std::string> known = ColumnNames(kBandColumns);
  known.push_back(kPriceColumns[0].name);
  const CsvOptions options = Resolve(args.csv, known);

  int decimals = args.decimals;
  std::vector<BandText> texts;
  std::shared_ptr<SpreadInfo> table;
  if (args.tick.empty()) {
    texts = ReadBands(args.table, options);
    table = BandTable(texts, decimals);
  } else {
    table = FixedTickTable(args.tick, decimals);
  }
  // Must follow the building of the table, which replaces a negative decimals with the number
  // found in the text.
  const int priceDecimals = args.priceDecimals < 0 ? decimals : args.priceDecimals;
  const Scales scales = CheckScales(args, *table, texts, decimals, priceDecimals);

  // Opened only once the table and its scaling have passed their checks, so a bad table is refused
  // before any output is begun.
  Output& out = state.Open(args.output, kLadderColumns);
  if (!args.pricesFile.empty()) {
    CsvReader csv(args.pricesFile, kPriceColumns, options);
    while (csv.Next()) {
      out.Row(LadderRow(table, scales, priceDecimals, std::string(csv.Field(0)), csv.Where(0)));
    }
    // A price file without rows is not an error: it gives a warning and an output without price
    // rows.
    if (csv.Rows() == 0) state.Warn(Quote(csv.Path()) + " holds no price");
  } else {
    for (const std::string& price : args.prices) {
      out.Row(LadderRow(table, scales, priceDecimals, price, "price"));
    }
  }
  out.Finish();
}

}  // namespace

Command AddLadder(CLI::App& app) {
  auto args = std::make_shared<LadderArgs>();
  CLI::App* command =
      app.add_subcommand("ladder", "prices snapped to and stepped along a spread table");
  // Kept so that --tick can exclude it. The parser then refuses both together, while giving
  // neither is left to RunLadder.
  CLI::Option* table =
      command
          ->add_option("--table", args->table,
                       "spread table CSV with the columns lower,upper,tick (upper empty: "
                       "open-ended; '-': standard input)")
          ->type_name("FILE");
  command->add_option("--tick", args->tick, "one tick size for every price, instead of a table")
      ->type_name("SIZE")
      ->excludes(table);
  // The range applies to values the user gives, so the default of -1 can still mean not given.
  command
      ->add_option("--decimals", args->decimals,
                   "decimals of the table's units (default: the most the table or tick uses)")
      ->check(CLI::Range(0, 9));
  command
      ->add_option("--price-decimals", args->priceDecimals,
                   "decimals of the prices (default: --decimals)")
      ->check(CLI::Range(0, 9));
  command->add_option("price", args->prices, "prices, e.g. 10.03")->type_name("PRICE");
  command
      ->add_option("--prices", args->pricesFile,
                   "read the prices from a CSV file with a column price ('-': standard input)")
      ->type_name("FILE");
  args->output.AddTo(*command);
  args->csv.AddTo(*command);
  return {command, [args](RunState& state) { RunLadder(*args, state); }};
}

}  // namespace kutil
