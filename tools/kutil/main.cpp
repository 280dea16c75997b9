// kutil: the voKUtil library at work on files. See docs/KUTIL.md.
#include <cstdio>
#include <exception>
#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "options.h"
#include "text.h"

namespace kutil {

Output& RunState::Open(const OutputArgs& args, std::vector<std::string> columns) {
  output = std::make_unique<Output>(args.path, args.ParsedFormat(), std::move(columns));
  return *output;
}

void RunState::WriteChart(const std::string& title, const std::vector<Candle>& candles) {
  if (chartPath.empty()) return;
  WriteCandleChart(chartPath, title, candles);
  chartPath.clear();
}

std::vector<std::string> RunState::Abandon() {
  std::vector<std::string> notes;
  if (output) {
    const std::string rows = output->Abandon();
    if (!rows.empty()) notes.push_back(rows);
  } else if (!printed) {
    notes.push_back("nothing was written to the output");
  }
  if (!chartPath.empty()) notes.push_back("no chart was written to '" + chartPath + "'");
  return notes;
}

}  // namespace kutil

int main(int argc, char** argv) {
  using namespace kutil;
  // Exit statuses: 0 success, 2 usage and input errors, 1 anything else.
  constexpr int kInputStatus = 2;
  constexpr int kOtherStatus = 1;

  CLI::App app{
      "kutil: candlestick bars from ticks, buffers and day series, with the voKUtil library",
      "kutil"};
  app.require_subcommand(1, 1);
  const std::vector<Command> commands = {AddDemo(app),   AddSessions(app), AddBars(app),
                                         AddBuffer(app), AddPeriod(app),   AddLadder(app)};
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : kInputStatus;
  }

  const Command* chosen = nullptr;
  for (const Command& command : commands) {
    if (command.app->parsed()) chosen = &command;
  }
  const std::string prefix = "kutil " + chosen->app->get_name() + ": ";
  RunState state;
  int status = 0;
  std::string message;
  try {
    chosen->run(state);
    if (std::fflush(stdout) != 0) throw OutputError("cannot write the output");
    return 0;
  } catch (const InputError& e) {
    status = kInputStatus;
    message = e.what();
  } catch (const OutputError& e) {
    status = kOtherStatus;
    message = e.what();
  } catch (const std::exception& e) {
    status = kOtherStatus;
    message = std::string("unexpected failure: ") + e.what();
  }
  std::cerr << prefix << message << '\n';
  try {
    for (const std::string& note : state.Abandon()) std::cerr << prefix << note << '\n';
  } catch (const std::exception& e) {
    std::cerr << prefix << e.what() << '\n';
  }
  return status;
}
