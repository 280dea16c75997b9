// kutil: the voKUtil library at work on files. See docs/KUTIL.md.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "options.h"
#include "text.h"

namespace kutil {

// The state owns the Output, so the reference holds only until the state ends or Open is called
// again, which replaces the Output.
Output& RunState::Open(const OutputArgs& args, std::vector<std::string> columns) {
  output = std::make_unique<Output>(args.path, args.ParsedFormat(), std::move(columns));
  return *output;
}

void RunState::Claim(const std::vector<std::string>& inputs, const OutputArgs& args,
                     const std::string& svg) {
  std::vector<NamedPath> paths;
  for (const std::string& input : inputs) paths.push_back({"the input", input, false});
  paths.push_back({"-o", args.path, true});
  if (!svg.empty()) paths.push_back({"--svg", svg, true});
  CheckDistinct(paths);
  // Set after CheckDistinct, so that when the check throws, Abandon does not speak of a chart.
  chartPath = svg;
}

void RunState::Warn(const std::string& text) const {
  if (!quiet) std::cerr << "kutil " << command << ": " << Printable(text) << '\n';
}

void RunState::WriteChart(const std::string& title, const std::vector<Candle>& candles) {
  if (chartPath.empty()) return;
  WriteCandleChart(chartPath, title, candles);
  // Cleared only once the write has returned: a path still set tells Abandon that the chart was
  // not written, and a further call does nothing.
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
  if (!chartPath.empty()) {
    notes.push_back("no chart was written to " +
                    (chartPath == "-" ? std::string("standard output") : "'" + chartPath + "'"));
  }
  return notes;
}

}  // namespace kutil

namespace {

// The subcommand that argv names: its first word that is not an option.
// CLI11 options of kutil itself take no value, so no option's value is
// taken for a word here.
std::string NamedCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // An empty argument ends the search as well and comes back as an empty name, which main
    // handles as if no command had been named.
    if (word.empty() || word[0] != '-') return word;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kutil;
  // Exit statuses: 0 success, 2 usage and input errors, 1 anything else.
  constexpr int kInputStatus = 2;
  constexpr int kOtherStatus = 1;
  // A file grown past the size limit fails its write (EFBIG), which the run
  // reports and cleans up after, instead of killing kutil with its
  // temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);

  CLI::App app{
      "kutil: candlestick bars from ticks, buffers and day series, with the voKUtil library",
      "kutil"};
  app.require_subcommand(1, 1);
  app.set_version_flag("--version", "kutil with voKUtil " KUTIL_LIBRARY_VERSION,
                       "print the version of the voKUtil library and exit");
  // The braces evaluate the Add calls from left to right, so the commands are registered in the
  // order in which the messages list them.
  const std::vector<Command> commands = {AddDemo(app),   AddSessions(app), AddBars(app),
                                         AddBuffer(app), AddPeriod(app),   AddLadder(app),
                                         AddCalendar(app)};
  std::string names;
  for (const Command& command : commands) {
    names += (names.empty() ? "" : ", ") + command.app->get_name();
  }
  const std::string named = NamedCommand(argc, argv);
  const bool known = std::any_of(commands.begin(), commands.end(), [&](const Command& command) {
    return command.app->get_name() == named;
  });
  // Tested before the parse, so that a mistyped command is answered with the list of commands
  // instead of a CLI11 error.
  if (!named.empty() && !known) {
    std::cerr << "kutil: unknown command " << Quote(named) << "; the commands are " << names
              << "; nothing was written\n";
    return kInputStatus;
  }
  const std::string prefix = named.empty() ? "kutil: " : "kutil " + named + ": ";
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version too, with exit code 0; app.exit prints their text and
    // returns that code.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::string what = e.what();
    if (named.empty()) what += " (" + names + ")";
    std::cerr << prefix << Printable(what) << "; nothing was written (see kutil " << named
              << (named.empty() ? "" : " ") << "--help)\n";
    return kInputStatus;
  }

  const Command* chosen = nullptr;
  // require_subcommand(1, 1) makes the parse fail unless exactly one command is given, so chosen
  // is not null after this loop.
  for (const Command& command : commands) {
    if (command.app->parsed()) chosen = &command;
  }
  // Declared outside the try block, so that the output and the chart path outlive the exception
  // and Abandon can still settle them below.
  RunState state;
  state.command = chosen->app->get_name();
  int status = 0;
  std::string message;
  try {
    chosen->run(state);
    // Standard output is buffered, so a full disk may show only at this flush; without the check
    // the run would end as a success with rows lost.
    if (std::fflush(stdout) != 0) throw OutputError("cannot write the output");
    return state.status;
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
  std::cerr << prefix << Printable(message) << '\n';
  // Abandon may still write held rows and so may fail itself. Its error is printed here, and the
  // status stays that of the first failure.
  try {
    for (const std::string& note : state.Abandon()) std::cerr << prefix << note << '\n';
  } catch (const std::exception& e) {
    std::cerr << prefix << e.what() << '\n';
  }
  return status;
}
