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
#include <cstdint>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
//
// A named file is followed as `tail -F` follows it: when it is cut below
// what was read (copytruncate), or another file takes its name (rename and
// create, as logrotate does), `tell` says so and the lines end there
// (Switched()); the next lines are the new file's from its start. A line
// already read is not read again, and an unfinished last line of the old
// file is told and dropped, not joined to the new file's first line. With
// a header, the new file's first line is its header when it is the first
// file's header; otherwise the first file's header is given before it, so
// that its rows are read by the same columns (LineShift()).
class Feed {
 public:
  Feed(const std::string& path, double idleExit, bool header, std::function<void()> idle, std::function<void()> tick,
       std::function<void(const std::string&)> tell)
      : header_(header),
        idleExit_(idleExit),
        idle_(std::move(idle)),
        tick_(std::move(tick)),
        tell_(std::move(tell)) {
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
    if (!endsAtEnd_) {
      device_ = info.st_dev;
      inode_ = info.st_ino;
    }
    grown_ = std::chrono::steady_clock::now();
  }
  ~Feed() { Close(); }
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  const std::string& Name() const { return name_; }
  // The bytes after the last newline, which were not read as a line.
  size_t Unfinished() const { return buffer_.size() - start_; }

  // The lines ended because the file was truncated or replaced; asking
  // clears it. The lines that follow are the new file's.
  bool Switched() {
    const bool switched = switched_;
    switched_ = false;
    return switched;
  }
  // Lines given that are not the file's (a header given again): 0 or 1.
  size_t LineShift() const { return shift_; }
  // The reader's message "NAME:LINE: ..." about its line `line`, with the
  // line numbered as the file's. Other messages are left as they are.
  std::string Placed(const std::string& message, size_t line) const {
    const std::string prefix = name_ + ":" + std::to_string(line) + ":";
    if (shift_ == 0 || line <= shift_ || message.rfind(prefix, 0) != 0) return message;
    return name_ + ":" + std::to_string(line - shift_) + message.substr(prefix.size() - 1);
  }

  bool Line(std::string& line) {
    if (!queued_.empty()) {
      line = std::move(queued_);
      queued_.clear();
      return true;
    }
    if (!FileLine(line)) return false;
    if (header_ && !headerSeen_ && IsContent(line)) {
      headerSeen_ = true;
      if (firstHeader_.empty()) {
        firstHeader_ = Bare(line);
      } else if (Bare(line) != firstHeader_) {
        // A file cut and written on (copytruncate) starts with rows.
        queued_ = std::move(line);
        line = firstHeader_ + "\n";
        shift_ = 1;
      }
    }
    return true;
  }

 private:
  // What took the place of the file being read, found when it has no more.
  enum class Change { None, Truncated, Replaced };

  // A line as the reader takes it, for comparing headers: without a
  // byte-order mark and the spaces around it.
  static std::string Bare(std::string_view line) {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.empty() && space(line.front())) line.remove_prefix(1);
    while (!line.empty() && space(line.back())) line.remove_suffix(1);
    return std::string(line);
  }
  // A line the reader does not skip (blank lines and '#' comments it does).
  static bool IsContent(const std::string& line) {
    const std::string bare = Bare(line);
    return !bare.empty() && bare.front() != '#';
  }

  bool FileLine(std::string& line) {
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
      if (change_ != Change::None) {
        // The old file's complete lines are read: on to the new one.
        SwitchFile();
        return false;
      }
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

  // Reads what has come; false when nothing has (yet).
  bool Fill() {
    if (!regular_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 0) <= 0) return false;
    }
    const ssize_t got = ReadSome();
    if (got > 0) {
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
    if (got == 0 && (change_ = Changed()) != Change::None) {
      // What was written to a replaced file before its writer let it go
      // is read before the new file.
      if (change_ == Change::Replaced) {
        while (ReadSome() > 0) {
        }
      }
      return true;
    }
    return false;
  }

  // Reads once into the buffer; what read(2) returned.
  ssize_t ReadSome() {
    char chunk[kReadBytes];
    const ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got > 0) {
      buffer_.append(chunk, static_cast<size_t>(got));
      offset_ += static_cast<std::uint64_t>(got);
    }
    return got;
  }

  // Whether the followed file was cut below what was read, or its name now
  // names another file. A name that names nothing (between the rename and
  // the new file) is no change yet.
  Change Changed() const {
    struct stat now {};
    if (fstat(fd_, &now) == 0 && static_cast<std::uint64_t>(now.st_size) < offset_) return Change::Truncated;
    struct stat named {};
    if (stat(name_.c_str(), &named) == 0 && (named.st_dev != device_ || named.st_ino != inode_)) {
      return Change::Replaced;
    }
    return Change::None;
  }

  // Goes on with the new file from its start, the old file's unfinished
  // last line told and dropped.
  void SwitchFile() {
    const Change change = change_;
    change_ = Change::None;
    const std::string what = change == Change::Truncated ? "was truncated" : "was replaced by a new file";
    std::string told = Quote(name_) + " " + what + ": reading it from its start";
    if (!buffer_.empty()) {
      told += "; the last " + std::to_string(buffer_.size()) + " bytes before it end without a newline: " +
              "not read as a line";
    }
    tell_(told);
    buffer_.clear();
    start_ = 0;
    offset_ = 0;
    if (change == Change::Truncated) {
      if (lseek(fd_, 0, SEEK_SET) < 0) throw InputError("cannot read '" + name_ + "': " + std::strerror(errno));
    } else {
      const int fd = open(name_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw InputError("cannot open '" + name_ + "': " + std::strerror(errno));
      Close();
      fd_ = fd;
      owns_ = true;
      struct stat info {};
      if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        throw InputError("cannot follow '" + name_ + "': the new file is not a regular file");
      }
      device_ = info.st_dev;
      inode_ = info.st_ino;
    }
    switched_ = true;
    headerSeen_ = false;
    shift_ = 0;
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
  dev_t device_ = 0;  // the followed file's, to tell another file under its name
  ino_t inode_ = 0;
  std::uint64_t offset_ = 0;  // bytes read from the file
  Change change_ = Change::None;
  bool switched_ = false;
  bool header_ = false;      // the lines start with a header
  bool headerSeen_ = false;  // of the file being read
  std::string firstHeader_;  // the first file's header line, bare
  std::string queued_;       // a line held back behind a header given again
  size_t shift_ = 0;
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
  std::function<void(const std::string&)> tell_;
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

  Feed feed(input.file, args.idleExit, input.csv.header, push, tick,
            [&state](const std::string& text) { state.Warn(text); });
  name = feed.Name();
  // A reader for each file the name gives in turn (a file truncated or
  // replaced under it), its messages placed at the file's own lines.
  std::optional<CsvReader> csv;
  const auto openReader = [&] {
    csv.emplace(feed.Name(), [&feed](std::string& line) { return feed.Line(line); }, HistoryColumns(utc), input.csv);
  };
  const auto placed = [&](auto read) {
    try {
      return read();
    } catch (const InputError& e) {
      throw InputError(feed.Placed(e.what(), csv->Line()));
    }
  };
  std::uint64_t rowsBefore = 0;  // rows of the files before the one read
  bool withTradeDate = false;
  try {
    openReader();
    while (true) {
      while (placed([&] { return csv->Next(); })) {
        placed([&] {
          ReadHistoryRow(*csv, utc, withTradeDate, pending.ticks);
          return true;
        });
        pending.lines.push_back(csv->Line() - feed.LineShift());
        if (pending.Size() >= kPushRows) push();
      }
      if (!feed.Switched()) break;
      push();  // the old file's rows, named by its lines, before the new file's
      rowsBefore += csv->Rows();
      openReader();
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

  if (rowsBefore + csv->Rows() == 0) state.Warn(Quote(feed.Name()) + " holds no tick");
  if (feed.Unfinished() > 0) {
    state.Warn("the last " + std::to_string(feed.Unfinished()) + " bytes of " + Quote(feed.Name()) +
               " end without a newline: not read as a line");
  }
  state.Warn(StreamText(summary));
  if (stopSignal != 0) state.status = 128 + stopSignal;
}

}  // namespace kutil
