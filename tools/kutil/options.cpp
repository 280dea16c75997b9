// The command-line options shared by several subcommands.
#include "options.h"

#include <CLI/CLI.hpp>

namespace kutil {

// CLI11 keeps references to these strings and fills them while parsing, so this object must stay
// in place until the parse is over.
void TradingDayArgs::AddTo(CLI::App& command) {
  // Required unless the command works from a calendar; Resolve checks it.
  command.add_option("--trade-date", tradeDate, "trading day")->type_name("YYYYMMDD");
  command
      .add_option("--first-date", firstDate,
                  "calendar date of the first session (default: the trading day)")
      ->type_name("YYYYMMDD");
  command
      .add_option("--resume-date", resumeDate,
                  "calendar date of the sessions after the night (default: the trading day)")
      ->type_name("YYYYMMDD");
  // The comma delimiter splits one argument into entries: 9001015,21:00-02:30 puts two strings
  // into sessions, still as unchecked text.
  command
      .add_option("--sessions", sessions,
                  "session codes (9001015) or ranges (09:00-10:15, 21:00-02:30), comma-separated")
      ->required()
      ->delimiter(',')
      ->type_name("LIST");
}

void OutputArgs::AddTo(CLI::App& command) {
  // The set of names is checked during parsing, and without the option the field keeps its initial
  // csv. A new format needs its name here and a case in ParsedFormat.
  command.add_option("--format", format, "csv (with a header, the default) or table (aligned)")
      ->check(CLI::IsMember({"csv", "table"}))
      ->type_name("FORMAT");
  command
      .add_option("-o,--output", path,
                  "write the rows to FILE instead of standard output; FILE is replaced only "
                  "when the run succeeds")
      ->type_name("FILE");
}

void OutputArgs::AddDecimalsTo(CLI::App& command) {
  // The range refuses -1, so the field's initial -1 stays distinct from a number given by the
  // user.
  command
      .add_option("--decimals", decimals,
                  "write prices and volumes with N decimals (default: as many as each needs)")
      ->check(CLI::Range(0, 17))
      ->type_name("N");
}

void GuardArgs::AddTo(CLI::App& command) {
  command.add_flag("--strict", strict,
                   "make every record left out, or found implausible, an error");
  command.add_flag("--quiet", quiet, "no warnings on standard error");
}

// Text other than table counts as CSV; the IsMember check in AddTo keeps misspelt names from
// getting this far.
Format OutputArgs::ParsedFormat() const { return format == "table" ? Format::Table : Format::Csv; }

// The caller owns svg, which must outlive the parse and keeps its value when the option is absent.
void AddChartOption(CLI::App& command, std::string& svg) {
  command
      .add_option("--svg", svg,
                  "also draw the bars as a candlestick chart into FILE ('-': standard output)")
      ->type_name("FILE");
}

}  // namespace kutil
