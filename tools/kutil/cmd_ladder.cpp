// kutil ladder: prices snapped to and stepped along a spread table.
#include <algorithm>
#include <limits>
#include <optional>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "csv.h"
#include "options.h"
#include "text.h"

namespace kutil {
namespace {

constexpr std::int32_t kOpenEnded = std::numeric_limits<std::int32_t>::max();
constexpr size_t kMaxBands = 16;

struct LadderArgs {
  std::string table;
  std::string tick;
  int decimals = -1;
  int priceDecimals = -1;
  std::vector<std::string> prices;
  std::string pricesFile;
  OutputArgs output;
};

struct BandText {
  std::string lower;
  std::string upper;  // empty: open-ended
  std::string tick;
  std::string where;  // file:line of the row
};

std::vector<BandText> ReadBands(const std::string& path) {
  CsvReader csv(path, {"lower", "upper", "tick"}, 3);
  std::vector<BandText> bands;
  while (csv.Next()) {
    if (bands.size() == kMaxBands) csv.FailRow("a spread table holds at most 16 bands");
    std::string upper(csv.Field(1));
    if (upper == "open") upper.clear();
    bands.push_back({std::string(csv.Field(0)), upper, std::string(csv.Field(2)), csv.Where()});
  }
  if (bands.empty()) throw InputError("'" + path + "' holds no band");
  return bands;
}

std::int32_t ToUnits(const std::string& text, int decimals, const std::string& where) {
  const auto units = ParseFixed(text, decimals);
  if (!units) {
    throw InputError(where + ": " + Quote(text) + " is not a decimal number with at most " +
                     std::to_string(decimals) + " decimals");
  }
  if (*units < std::numeric_limits<std::int32_t>::min() || *units >= kOpenEnded) {
    throw InputError(where + ": " + Quote(text) + " is out of the 32-bit range of price units");
  }
  return static_cast<std::int32_t>(*units);
}

// The spread table of --tick or --table; `decimals` is filled in when not
// given, and `bands` receives the table's rows.
std::shared_ptr<SpreadInfo> BuildTable(const LadderArgs& args, int& decimals,
                                       std::vector<BandText>& bands) {
  auto info = std::make_shared<SpreadInfo>();
  if (!args.tick.empty()) {
    if (decimals < 0) decimals = DecimalsOf(args.tick);
    const std::int32_t tick = ToUnits(args.tick, decimals, "--tick");
    if (tick <= 0 || tick > std::numeric_limits<std::int16_t>::max()) {
      throw InputError("--tick: " + Quote(args.tick) +
                       " must be above 0 and at most 32767 table units");
    }
    info->decimals = static_cast<std::int16_t>(decimals);
    info->fixedTick = static_cast<std::int16_t>(tick);
    return info;
  }
  bands = ReadBands(args.table);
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
    const std::string& where = text.where;
    SpreadBand& band = info->bands[i];
    band.lowerBound = ToUnits(text.lower, decimals, where + ": field 1 (lower)");
    band.upperBound = text.upper.empty()
                          ? kOpenEnded
                          : ToUnits(text.upper, decimals, where + ": field 2 (upper)");
    band.tick = ToUnits(text.tick, decimals, where + ": field 3 (tick)");
    if (band.tick <= 0)
      throw InputError(where + ": field 3 (tick): " + Quote(text.tick) + " is not above 0");
    if (band.upperBound <= band.lowerBound) {
      throw InputError(where + ": field 2 (upper): " + Quote(text.upper) +
                       " is not above the lower bound");
    }
  }
  return info;
}

void RunLadder(const LadderArgs& args, RunState& state) {
  if (args.table.empty() == args.tick.empty())
    throw InputError("give either --table FILE or --tick SIZE");
  if (args.prices.empty() == args.pricesFile.empty()) {
    throw InputError("give the prices as arguments or with --prices FILE");
  }
  int decimals = args.decimals;
  std::vector<BandText> texts;
  const auto table = BuildTable(args, decimals, texts);
  const int priceDecimals = args.priceDecimals < 0 ? decimals : args.priceDecimals;

  // The ladder computes in 32 bits: table values are multiplied by scaleUp,
  // prices by scaleDown. Values whose product leaves that range are refused
  // here rather than wrapped there.
  std::int64_t scaleUp = 1;
  std::int64_t scaleDown = 1;
  for (int d = priceDecimals; d > decimals; --d) scaleUp *= 10;
  for (int d = priceDecimals; d < decimals; ++d) scaleDown *= 10;
  auto fits = [](std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value < kOpenEnded;
  };
  const std::string scaled =
      " leaves the 32-bit range once scaled to --price-decimals " + std::to_string(priceDecimals);
  if (!fits(table->fixedTick * scaleUp)) throw InputError("--tick: " + Quote(args.tick) + scaled);
  std::optional<std::int64_t> openLower;  // the open-ended band's lower bound in price units
  for (size_t i = 0; i < texts.size(); ++i) {
    const SpreadBand& band = table->bands[i];
    const bool open = band.upperBound == kOpenEnded;
    if (!fits(band.lowerBound * scaleUp) || !fits(band.tick * scaleUp) ||
        (!open && !fits(band.upperBound * scaleUp))) {
      throw InputError(texts[i].where + ": the band" + scaled);
    }
    if (open && !openLower) openLower = band.lowerBound * scaleUp / scaleDown;
  }

  Output& out = state.Open(args.output, {"price", "checkLower", "checkUpper", "lower", "upper",
                                         "tick", "bandLower", "bandUpper"});
  auto show = [&](const std::string& text, const std::string& where) {
    const std::int32_t price = ToUnits(text, priceDecimals, where);
    if (!fits(price * scaleDown)) throw InputError(where + ": " + Quote(text) + scaled);
    std::int32_t bandUpper = static_cast<std::int32_t>(KUtil::InvalidValue);
    std::int32_t bandLower = static_cast<std::int32_t>(KUtil::InvalidValue);
    const std::int32_t tick = KUtil::FindSpread(bandUpper, bandLower, price, table, priceDecimals);
    // The open-ended band has no upper bound to show (the library scales
    // its marker 0x7FFFFFFF like any bound).
    const bool inOpenBand = openLower && bandLower == *openLower &&
                            bandUpper != static_cast<std::int32_t>(KUtil::InvalidValue);
    auto bound = [&](std::int32_t value) {
      if (value == static_cast<std::int32_t>(KUtil::InvalidValue)) return std::string();
      return FormatFixed(value, priceDecimals);
    };
    out.Row({FormatFixed(price, priceDecimals),
             FormatFixed(KUtil::CheckLowerPrice(price, table, priceDecimals), priceDecimals),
             FormatFixed(KUtil::CheckUpperPrice(price, table, priceDecimals), priceDecimals),
             FormatFixed(KUtil::GetLowerPrice(price, table, priceDecimals), priceDecimals),
             FormatFixed(KUtil::GetUpperPrice(price, table, priceDecimals), priceDecimals),
             FormatFixed(tick, priceDecimals), bound(bandLower),
             inOpenBand ? std::string("open") : bound(bandUpper)});
  };
  if (!args.pricesFile.empty()) {
    CsvReader csv(args.pricesFile, {"price"}, 1);
    while (csv.Next()) {
      show(std::string(csv.Field(0)), csv.Where(0));
    }
  } else {
    for (const std::string& price : args.prices) show(price, "price");
  }
  out.Finish();
}

}  // namespace

Command AddLadder(CLI::App& app) {
  auto args = std::make_shared<LadderArgs>();
  CLI::App* command =
      app.add_subcommand("ladder", "prices snapped to and stepped along a spread table");
  CLI::Option* table =
      command
          ->add_option("--table", args->table,
                       "spread table CSV: lower,upper,tick (upper empty: open-ended)")
          ->type_name("FILE");
  command->add_option("--tick", args->tick, "one tick size for every price, instead of a table")
      ->type_name("SIZE")
      ->excludes(table);
  command
      ->add_option("--decimals", args->decimals,
                   "decimals of the table's units (default: the most the table or tick uses)")
      ->check(CLI::Range(0, 9));
  command
      ->add_option("--price-decimals", args->priceDecimals,
                   "decimals of the prices (default: --decimals)")
      ->check(CLI::Range(0, 9));
  command->add_option("price", args->prices, "prices, e.g. 10.03")->type_name("PRICE");
  command->add_option("--prices", args->pricesFile, "read the prices from a CSV file, one a row")
      ->type_name("FILE");
  args->output.AddTo(*command);
  return {command, [args](RunState& state) { RunLadder(*args, state); }};
}

}  // namespace kutil
