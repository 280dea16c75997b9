// kutil bars --follow. The input is read as it grows, a complete line at a
// time, through kutil's one CSV reader; each batch of rows read is pushed
// into a KUtil::BarStream and the bars it closes are written and flushed at
// once. While no input comes, the stream is advanced to the exchange's
// current local time, so that a slot closes on time without waiting for
// the next tick (unless --no-clock).
#include "follow.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "records_io.h"
#include "text.h"
#include "voKUtil/BarStream.h"
#include "voKUtil/Zone.h"

namespace kutil {
namespace {

// The signal that asks the run to end (SIGINT or SIGTERM), 0 until one comes.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void AskToStop(int signal) { stopSignal = signal; }

// Catches SIGINT and SIGTERM for the life of the run, so that a wait for
// input is interrupted and the run ends in order; the former handlers come
// back at the end.
class StopSignals {
 public:
  StopSignals() {
    stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = AskToStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a wait returns at once
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

// How often a run with nothing to read looks for input, the clock and a signal.
constexpr int kWaitMilliseconds = 50;
constexpr size_t kReadBytes = size_t{1} << 16;

// The lines of a growing file or of standard input, each given only once its
// newline has come. When no complete line is at hand, `idle` runs (the rows
// read so far are pushed) and then, between waits, `tick` (the clock).
class Feed {
 public:
  Feed(const std::string& path, double idleExit, std::function<void()> idle, std::function<void()> tick)
      : idleExit_(idleExit), idle_(std::move(idle)), tick_(std::move(tick)) {
    if (path == "-") {
      fd_ = STDIN_FILENO;
      name_ = "<stdin>";
    } else {
      fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) throw InputError("cannot open '" + path + "': " + std::strerror(errno));
      owns_ = true;
      name_ = path;
    }
    struct stat info {};
    if (fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
      Close();
      throw InputError("cannot read '" + path + "': it is a directory");
    }
    // A regular file reads as ended when it has not grown yet; a pipe or a
    // terminal only at its real end. A named regular file is followed as it
    // grows; standard input, whatever it is, and any other named input end
    // at their end.
    regular_ = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    endsAtEnd_ = path == "-" || !regular_;
    grown_ = std::chrono::steady_clock::now();
  }
  ~Feed() { Close(); }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  const std::string& Name() const { return name_; }
  // The bytes after the last newline, which were not read as a line.
  size_t Unfinished() const { return buffer_.size() - start_; }

  bool Line(std::string& line) {
    while (true) {
      const size_t end = buffer_.find('\n', start_);
      if (end != std::string::npos) {
        line.assign(buffer_, start_, end + 1 - start_);
        start_ = end + 1;
        return true;
      }
      if (ended_) {
        // Standard input's last line may end without a newline, as a file
        // read whole may; a growing file's unfinished line is not a line yet.
        if (!tailIsLine_ || start_ == buffer_.size()) return false;
        line.assign(buffer_, start_, std::string::npos);
        start_ = buffer_.size();
        return true;
      }
      // A signal ends the input here, after the complete lines already
      // read, even when more keeps coming; a line cut off by it is not read.
      if (stopSignal != 0) {
        ended_ = true;
        tailIsLine_ = false;
        continue;
      }
      buffer_.erase(0, start_);
      start_ = 0;
      if (Fill()) continue;
      idle_();
      if (stopSignal != 0) continue;
      if (idleExit_ > 0 &&
          std::chrono::duration<double>(std::chrono::steady_clock::now() - grown_).count() >= idleExit_) {
        ended_ = true;
        tailIsLine_ = false;
        continue;
      }
      Wait();
      tick_();
    }
  }

 private:
  // Reads what has come; false when nothing has (yet).
  bool Fill() {
    if (!regular_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 0) <= 0) return false;
    }
    char chunk[kReadBytes];
    const ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got > 0) {
      buffer_.append(chunk, static_cast<size_t>(got));
      grown_ = std::chrono::steady_clock::now();
      return true;
    }
    if (got == 0 && endsAtEnd_) {
      ended_ = true;  // the end of standard input (or of a pipe): its last line is one
      tailIsLine_ = true;
      return true;
    }
    if (got < 0 && errno != EINTR && errno != EAGAIN) {
      throw InputError("cannot read '" + name_ + "': " + std::strerror(errno));
    }
    return false;
  }

  // Waits for input (or, for a regular file, a while), or a signal.
  void Wait() const {
    pollfd ready{fd_, POLLIN, 0};
    if (regular_) {
      poll(nullptr, 0, kWaitMilliseconds);
    } else {
      poll(&ready, 1, kWaitMilliseconds);
    }
  }

  void Close() {
    if (owns_ && fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  bool owns_ = false;
  bool regular_ = false;
  bool endsAtEnd_ = false;  // the input ends where reading it meets its end
  bool ended_ = false;
  bool tailIsLine_ = false;  // the bytes after the last newline are read as a line at the end
  std::string name_;
  std::string buffer_;
  size_t start_ = 0;
  double idleExit_;
  std::chrono::steady_clock::time_point grown_;
  std::function<void()> idle_, tick_;
};

// Rows read and not yet pushed, with the line of each for messages.
struct Pending {
  HistoryTicks ticks;
  std::vector<size_t> lines;

  size_t Size() const { return lines.size(); }
  void Clear() {
    ticks = HistoryTicks{};
    lines.clear();
  }
};

// Rows pushed at once at most, so that a long input that keeps coming
// still has its bars written as it goes.
constexpr size_t kPushRows = 4096;

// The row K of the stream's message "...: row K: rest" on a chunk, and the rest.
std::optional<std::pair<size_t, std::string>> RowOf(const std::string& message) {
  const std::string marker = ": row ";
  const auto at = message.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::string digits = message.substr(at + marker.size());
  size_t used = 0;
  try {
    const unsigned long k = std::stoul(digits, &used);
    if (digits.compare(used, 2, ": ") != 0) return std::nullopt;
    return std::pair<size_t, std::string>{k, digits.substr(used + 2)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

KUtil::LateTicks ParseLate(const std::string& name) {
  if (name == "drop") return KUtil::LateTicks::Drop;
  if (name == "error") return KUtil::LateTicks::Error;
  if (name == "revise") return KUtil::LateTicks::Revise;
  throw InputError("--late: " + Quote(name) + " is not drop, error or revise");
}

// The summary of a stream's run: what became of the ticks, and the late ones.
std::string StreamText(const KUtil::StreamSummary& s) {
  KUtil::BarsSummary bars = s.bars;
  bars.sorted = true;  // a stream folds in the order given; its own words below
  std::string text = SummaryText(bars);
  if (s.bars.outOfOrder > 0) {
    text += "; " + std::to_string(s.bars.outOfOrder) + " ticks came after a later moment";
  }
  text += "; " + std::to_string(s.late) + " late ticks (" + std::to_string(s.lateDropped) + " dropped, " +
          std::to_string(s.revisions) + " bars revised)";
  return text;
}

}  // namespace

void FollowArgs::AddTo(CLI::App& command) {
  command.add_flag("--follow", on,
                   "with --calendar: read the file as it grows (or standard input) and write each bar "
                   "as it closes (docs/KUTIL.md, Following a file)");
  command.add_option("--close-delay", closeDelay,
                     "--follow: whole seconds past a slot's end before the clock closes its bar (default 0)")
      ->type_name("SECONDS");
  command.add_flag("--no-clock", noClock, "--follow: only ticks close bars, not the time of day");
  command.add_option("--exchange-tz", exchangeZone,
                     "--follow: the exchange's time zone, for the clock, when the ticks are local times")
      ->type_name("ZONE");
  command.add_option("--idle-exit", idleExit, "--follow: end after this many seconds without new input")
      ->type_name("SECONDS")
      ->check(CLI::NonNegativeNumber);
  command.add_option("--late", late, "--follow: a tick whose slot has closed: drop (default), error or revise")
      ->type_name("WHAT");
  command.add_option("--revise-window", reviseWindow, "--late revise: closed slots a late tick may still reach")
      ->type_name("N");
}

void RunFollow(const FollowInput& input, const FollowArgs& args, RunState& state) {
  const bool utc = !input.history.zone.empty();
  if (!utc && !input.history.unit.empty()) throw InputError("--timestamp-unit goes with --tz");
  const KUtil::TimestampUnit unit = ParseTimestampUnit(input.history.unit);
  if (utc && !args.exchangeZone.empty() && args.exchangeZone != input.history.zone) {
    throw InputError("--exchange-tz " + Quote(args.exchangeZone) + " is not --tz " + Quote(input.history.zone) +
                     ": the ticks are stamped in the exchange's zone");
  }
  const std::string zone = utc ? input.history.zone : args.exchangeZone;
  if (!args.noClock && zone.empty()) {
    throw InputError("--follow closes bars on the exchange's clock: give its zone with --exchange-tz "
                     "(or --tz), or --no-clock to close them by ticks alone");
  }
  if (!zone.empty() && !KUtil::IsKnownZone(zone)) {
    const char* option = utc ? "--tz" : "--exchange-tz";
    try {
      KUtil::ToLocalTime(zone, unit, 0);
    } catch (const std::invalid_argument& e) {
      throw InputError(std::string(option) + ": " + e.what());
    }
    throw InputError(std::string(option) + ": unknown time zone " + Quote(zone));
  }
  if (args.reviseWindow != 0 && args.late != "revise") throw InputError("--revise-window goes with --late revise");
  if (input.output.ParsedFormat() != Format::Csv) {
    throw InputError("--follow writes CSV rows as bars close; --format table waits for the end");
  }
  const KUtil::TradingCalendar calendar = LoadCalendar(input.history.calendar);
  const KUtil::SessionTemplate sessions = TemplateOf(input.sessions);
  const KUtil::BarLength length = ParseIntradayLength(input.freq);
  KUtil::BarRules rules = input.rules;
  rules.slotSeconds = length.seconds;
  KUtil::BarStreamOptions streamOptions;
  streamOptions.closeDelay = args.closeDelay;
  streamOptions.late = ParseLate(args.late);
  streamOptions.reviseWindow = args.reviseWindow;
  std::optional<KUtil::BarStream> stream;
  try {
    stream.emplace(calendar, sessions, KUtil::BarOptions{length.freq, input.history.fill}, rules, streamOptions);
  } catch (const std::invalid_argument& e) {
    std::string message = e.what();
    const std::string prefix = "BarStream: ";
    if (message.rfind(prefix, 0) == 0) message = message.substr(prefix.size());
    if (message.find("late policy") != std::string::npos || message.find("revise") != std::string::npos) {
      message = "--late: " + message;
    }
    throw InputError(message);
  }

  StopSignals signals;
  Output& out = state.Open(input.output, SecBarColumns());
  const int decimals = input.output.decimals;
  const auto write = [&](const KUtil::BarColumns& bars) {
    if (bars.open.empty()) return;
    for (const sec_K& bar : KUtil::ToSecBars(bars)) out.Row(SecBarCells(bar, decimals));
    out.Flush();
  };

  Pending pending;
  std::string name;
  std::vector<std::uint32_t> localDate, localTime;
  // Pushes the first `count` rows of `batch`.
  const auto pushRows = [&](const Pending& batch, size_t count) {
    const HistoryTicks& t = batch.ticks;
    KUtil::TickColumns columns;
    columns.count = count;
    columns.price = t.price.data();
    columns.volume = t.volume.data();
    columns.tradeDate = t.tradeDate.empty() ? nullptr : t.tradeDate.data();
    if (utc) {
      localDate.resize(columns.count);
      localTime.resize(columns.count);
      try {
        KUtil::ToLocalTimes(zone, unit, t.timestamp.data(), columns.count, localDate.data(), localTime.data());
      } catch (const std::exception& e) {
        throw InputError(name + ": " + e.what());
      }
      columns.calendarDate = localDate.data();
      columns.timeOfDay = localTime.data();
      columns.orderKey = t.timestamp.data();
    } else {
      columns.calendarDate = t.date.data();
      columns.timeOfDay = t.time.data();
    }
    write(stream->Push(columns));
  };
  // Pushes the pending rows, which are then gone whatever comes of them.
  const auto push = [&] {
    if (pending.Size() == 0) return;
    const Pending batch = std::move(pending);
    pending.Clear();
    try {
      pushRows(batch, batch.Size());
    } catch (const std::invalid_argument& e) {
      // A refused late tick leaves the stream as it was before the chunk:
      // the rows before it are pushed again, so that the bars they close
      // are written before the run fails.
      const auto row = RowOf(e.what());
      if (!row || row->first >= batch.Size()) throw InputError(e.what());
      pushRows(batch, row->first);
      throw InputError(name + ":" + std::to_string(batch.lines[row->first]) + ": " + row->second);
    }
    const KUtil::BarsSummary& s = stream->Summary().bars;
    if (input.guard.strict && s.used < s.ticks) throw InputError("--strict: " + StreamText(stream->Summary()));
  };

  // The clock never goes back: a step of the system clock, or the repeated
  // hour when the zone falls back, holds it where it was.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> advanced;
  const auto tick = [&] {
    if (args.noClock) return;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const KUtil::LocalTime local = KUtil::ToLocalTime(zone, KUtil::TimestampUnit::Seconds, now);
    const std::pair<std::uint32_t, std::uint32_t> moment{local.calendarDate, local.timeOfDay};
    if (advanced && !(*advanced < moment)) return;
    advanced = moment;
    write(stream->AdvanceTo(moment.first, moment.second));
  };

  Feed feed(input.file, args.idleExit, push, tick);
  name = feed.Name();
  CsvReader csv(
      feed.Name(), [&feed](std::string& line) { return feed.Line(line); }, HistoryColumns(utc), input.csv);
  bool withTradeDate = false;
  try {
    while (csv.Next()) {
      ReadHistoryRow(csv, utc, withTradeDate, pending.ticks);
      pending.lines.push_back(csv.Line());
      if (pending.Size() >= kPushRows) push();
    }
  } catch (const InputError&) {
    // A bad line ends the run; the bars the rows before it closed are
    // written first. A row the reader failed in the middle of is not one.
    const size_t rows = pending.lines.size();
    pending.ticks.price.resize(rows);
    pending.ticks.volume.resize(rows);
    for (auto* column : {&pending.ticks.date, &pending.ticks.time, &pending.ticks.tradeDate}) {
      column->resize(std::min(column->size(), rows));
    }
    pending.ticks.timestamp.resize(std::min(pending.ticks.timestamp.size(), rows));
    push();
    throw;
  }
  push();
  write(stream->Finish());
  const KUtil::StreamSummary summary = stream->Summary();
  if (summary.bars.ticks > 0 && summary.bars.used == 0 && summary.late == 0) {
    throw InputError(StreamText(summary) + ": no tick lies in a session; are --calendar, --sessions" +
                     std::string(utc ? " and --tz" : "") + " right?");
  }
  out.Finish();

  if (csv.Rows() == 0) state.Warn(Quote(feed.Name()) + " holds no tick");
  if (feed.Unfinished() > 0) {
    state.Warn("the last " + std::to_string(feed.Unfinished()) + " bytes of " + Quote(feed.Name()) +
               " end without a newline: not read as a line");
  }
  state.Warn(StreamText(summary));
  if (stopSignal != 0) state.status = 128 + stopSignal;
}

}  // namespace kutil
