// The command-line options shared by several subcommands.
#include "options.h"

#include <CLI/CLI.hpp>

namespace kutil {

void TradingDayArgs::AddTo(CLI::App& command) {
  command.add_option("--trade-date", tradeDate, "trading day")->required()->type_name("YYYYMMDD");
  command
      .add_option("--first-date", firstDate,
                  "calendar date of the first session (default: the trading day)")
      ->type_name("YYYYMMDD");
  command
      .add_option("--resume-date", resumeDate,
                  "calendar date of the sessions after the night (default: the trading day)")
      ->type_name("YYYYMMDD");
  command
      .add_option("--sessions", sessions,
                  "session codes (9001015) or ranges (09:00-10:15, 21:00-02:30), comma-separated")
      ->required()
      ->delimiter(',')
      ->type_name("LIST");
}

void OutputArgs::AddTo(CLI::App& command) {
  command.add_option("--format", format, "csv (with a header, the default) or table (aligned)")
      ->check(CLI::IsMember({"csv", "table"}))
      ->type_name("FORMAT");
  command.add_option("-o,--output", path, "write the rows to FILE instead of standard output")
      ->type_name("FILE");
}

Format OutputArgs::ParsedFormat() const { return format == "table" ? Format::Table : Format::Csv; }

}  // namespace kutil
