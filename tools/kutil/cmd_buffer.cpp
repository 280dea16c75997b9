// kutil buffer: a raw minute-tick buffer file turned into second bars on the
// slots of a trading day (MinTickToSecK), optionally reduced to its real bars
// (FilterFakedBar).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "options.h"
#include "progress.h"
#include "records_io.h"
#include "text.h"

namespace kutil {
namespace {

// Entries read and handed to the library per call, so that memory stays
// bounded by one chunk and the bars written.
constexpr std::uint64_t kChunkEntries = 1u << 16;

struct BufferArgs {
  std::string file;
  int layout = 0;
  std::string from;
  std::string to;
  std::string slotOffset;
  double priceDivisor = 1.0;
  double lotSize = 1.0;
  double volumeBase = 10000.0;
  bool zeroBased = false;
  std::string fill;
  bool filter = false;
  int minIndex = 0;
  TradingDayArgs day;
  std::string freq = "1m";
  std::string svg;
  OutputArgs output;
  GuardArgs guard;
};

std::uint64_t ParseCount(const std::string& option, const std::string& text) {
  if (const auto value = ParseInteger(text, 0, std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::uint64_t>(*value);
  }
  throw InputError(option + ": " + Quote(text) + " is not a count (0 or more)");
}

std::string LayoutName(int layout, std::uint64_t entryBytes) {
  return "layout " + std::to_string(layout) + " (" + std::to_string(entryBytes) + " bytes each)";
}

// The buffer, read front to back in chunks of entries: a regular file is
// measured first and entered at --from; standard input or a pipe is read as
// it comes, its entries before --from read and dropped.
class EntrySource {
 public:
  EntrySource(const std::string& path, int layout)
      : path_(path == "-" ? "<stdin>" : path),
        layout_(layout),
        entryBytes_(KUtil::BufferEntryBytes(layout)) {
    if (path == "-") {
      file_ = stdin;
    } else {
      file_ = std::fopen(path.c_str(), "rb");
      if (file_ == nullptr) throw InputError("cannot open '" + path + "': " + std::strerror(errno));
      owns_ = true;
    }
    struct stat info {};
    if (fstat(fileno(file_), &info) != 0 || S_ISDIR(info.st_mode)) {
      Close();
      throw InputError("cannot read '" + path_ + "': it is a directory");
    }
    if (S_ISREG(info.st_mode)) bytes_ = static_cast<std::uint64_t>(info.st_size);
  }
  ~EntrySource() { Close(); }
  EntrySource(const EntrySource&) = delete;
  EntrySource& operator=(const EntrySource&) = delete;

  const std::string& Path() const { return path_; }
  // The file's size and whole entries, when it is a regular file.
  std::optional<std::uint64_t> Bytes() const { return bytes_; }
  std::optional<std::uint64_t> Entries() const {
    if (!bytes_) return std::nullopt;
    return *bytes_ / entryBytes_;
  }

  // Goes to entry `first`, the first read.
  void Start(std::uint64_t first) {
    if (bytes_) {
      if (fseeko(file_, static_cast<off_t>(first * entryBytes_), SEEK_SET) != 0) Fail(first);
      next_ = first;
      return;
    }
    std::vector<unsigned char> skipped;
    while (next_ < first && Read(std::min(kChunkEntries, first - next_), skipped)) {
    }
    if (next_ < first) {
      throw InputError("'" + path_ + "' ends at entry " + std::to_string(next_) +
                       ", before --from " + std::to_string(first) + "; nothing was read");
    }
  }
  // Reads up to `count` entries into `data`; false at the end of the input.
  // The input ending within an entry is an error.
  bool Read(std::uint64_t count, std::vector<unsigned char>& data) {
    data.resize(count * entryBytes_);
    const size_t got = std::fread(data.data(), 1, data.size(), file_);
    if (got < data.size() && std::ferror(file_)) Fail(next_);
    if (got % entryBytes_ != 0) {
      throw InputError("'" + path_ + "' ends within entry " +
                       std::to_string(next_ + got / entryBytes_) +
                       ": it is not a whole number of entries of " +
                       LayoutName(layout_, entryBytes_) +
                       "; is it the other layout? Give --to to read part of it");
    }
    data.resize(got);
    next_ += got / entryBytes_;
    return got > 0;
  }
  // The number of the next entry to read.
  std::uint64_t Next() const { return next_; }

 private:
  [[noreturn]] void Fail(std::uint64_t entry) {
    throw InputError("cannot read entry " + std::to_string(entry) + " of '" + path_ +
                     "': " + (std::ferror(file_) ? std::strerror(errno) : "it ended early"));
  }
  void Close() {
    if (owns_ && file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

  std::string path_;
  int layout_;
  std::uint64_t entryBytes_;
  std::FILE* file_ = nullptr;
  bool owns_ = false;
  std::optional<std::uint64_t> bytes_;
  std::uint64_t next_ = 0;
};

// The checked arguments of a conversion.
struct Conversion {
  std::string file;
  int layout = 0;
  std::uint64_t entryBytes = 0;
  std::uint64_t from = 0;
  std::optional<std::uint64_t> to;  // none: to the end of the input
  std::uint64_t slotOffset = 0;
  std::optional<double> fillPrice;
  SlotList slots;
  TradingDay day;
};

// Slot indices (slotOffset + entry) must not wrap.
void CheckSlotOffset(const Conversion& c) {
  if (c.slotOffset > std::numeric_limits<std::uint64_t>::max() - c.to.value_or(0)) {
    throw InputError("--slot-offset: too large");
  }
}

Conversion CheckArguments(const BufferArgs& args) {
  if (!std::isfinite(args.priceDivisor) || args.priceDivisor == 0) {
    throw InputError("--price-divisor: must be a number other than 0");
  }
  if (!std::isfinite(args.volumeBase) || args.volumeBase == 0) {
    throw InputError("--volume-base: must be a number other than 0");
  }
  if (!std::isfinite(args.lotSize)) throw InputError("--lot-size: must be a finite number");
  Conversion c;
  c.file = args.file == "-" ? "<stdin>" : args.file;
  c.layout = args.layout;
  c.entryBytes = AsOption("--layout", [&] { return KUtil::BufferEntryBytes(args.layout); });
  c.day = Resolve(args.day);
  c.slots = BarSlots(c.day, ParseSlotLength(args.freq));
  c.slotOffset = args.slotOffset.empty() ? 0 : ParseCount("--slot-offset", args.slotOffset);
  if (!args.fill.empty()) {
    c.fillPrice = ParseNumber(args.fill);
    if (!c.fillPrice) throw InputError("--fill: " + Quote(args.fill) + " is not a finite number");
  }
  c.from = args.from.empty() ? 0 : ParseCount("--from", args.from);
  if (!args.to.empty()) c.to = ParseCount("--to", args.to);
  if (c.to && c.from > *c.to) {
    throw InputError("--from " + std::to_string(c.from) + " is after --to " + std::to_string(*c.to));
  }
  CheckSlotOffset(c);
  return c;
}

// The range is checked against a regular file's size before any entry is read.
void CheckRange(Conversion& c, const EntrySource& source, const std::string& file) {
  if (!source.Bytes()) return;
  const bool toEnd = !c.to;
  c.to = AsOption(Quote(file), [&] {
    return KUtil::CheckBufferRange(c.layout, *source.Bytes(), c.from, c.to);
  });
  if (toEnd) CheckSlotOffset(c);
}

// The bars as they are made: checked, then written or kept. A bar that
// cannot be right is counted; one with a value that is not finite is not
// written, since no reader would take it back.
class BarSink {
 public:
  BarSink(Output* out, bool keep, int decimals) : out_(out), keep_(keep), decimals_(decimals) {}

  void Add(const std::shared_ptr<const sec_K>& bar) {
    ++bars_;
    if (!KUtil::FindBufferBarFault(*bar).empty()) {
      if (bad_++ == 0) firstFaulty_ = *bar;
      const double values[] = {bar->open, bar->high, bar->low, bar->close, bar->volume};
      if (!std::all_of(std::begin(values), std::end(values),
                       [](double v) { return std::isfinite(v); })) {
        return;
      }
    }
    if (out_) out_->Row(SecBarCells(*bar, decimals_));
    if (keep_) kept_.push_back(bar);
  }
  void Add(const sec_K& bar) { Add(std::make_shared<const sec_K>(bar)); }

  // Most bars failing says the layout is wrong: an error. Some failing is a
  // warning, or an error with --strict.
  void Report(const Conversion& c, const RunState& state, bool strict) const {
    std::string counted = AsOption(Quote(c.file), [&] {
      return KUtil::JudgeBufferBars(c.layout, bars_, bad_, firstFaulty_);
    });
    if (counted.empty()) return;
    counted += "; those with values that are not finite were left out";
    if (strict) throw InputError(counted + " (--strict)");
    state.Warn(counted);
  }
  std::vector<std::shared_ptr<const sec_K>>& Kept() { return kept_; }

 private:
  Output* out_;
  bool keep_;
  int decimals_;
  std::vector<std::shared_ptr<const sec_K>> kept_;
  std::uint64_t bars_ = 0;
  std::uint64_t bad_ = 0;
  sec_K firstFaulty_;
};

struct ConvertArgs {
  const BufferArgs& args;
  const Conversion& c;
  EntrySource& source;
  BarSink& sink;
  Progress& progress;
};

// The fold of the library's rule for an entry past the last slot: the
// earlier bar P extends into the newer K, keeping P's time, open and first
// sequence number. Applied here across chunks, one entry at a time as the
// library applies it within one call, so that chunking changes nothing.
sec_K FoldIntoLast(const sec_K& p, const sec_K& k) {
  sec_K bar = k;
  bar.time = p.time;
  bar.open = p.open;
  bar.high = std::max(p.high, k.high);
  bar.low = std::min(p.low, k.low);
  bar.volume = p.volume + k.volume;
  bar.flags = p.flags | k.flags;
  bar.firstSeq = p.firstSeq;
  bar.lastSeq = std::max(p.lastSeq, k.lastSeq);
  return bar;
}

// The shared form. Entries are independent until the slot list ends; the
// entry of the last slot and every entry after it form one bar (or more,
// where an empty entry lies between), carried from chunk to chunk.
void ConvertShared(const ConvertArgs& a) {
  const BufferArgs& args = a.args;
  const SlotList& slots = a.c.slots;
  const std::uint64_t lastSlot = slots.size() - 1;
  std::shared_ptr<const sec_K> carried;  // the last slot's bar, still growing
  std::uint32_t lastSeq = 0;
  std::vector<unsigned char> data;
  std::uint64_t first = a.source.Next();
  while ((!a.c.to || first < *a.c.to) &&
         a.source.Read(a.c.to ? std::min(kChunkEntries, *a.c.to - first) : kChunkEntries, data)) {
    const std::uint64_t count = a.source.Next() - first;
    for (std::uint64_t i = 0; i < count;) {
      const std::uint64_t slot = a.c.slotOffset + first + i;
      // Entries of the slots before the last one go over as they are; the
      // rest, each on its own, onto the last slot.
      const bool early = slot < lastSlot;
      const std::uint64_t run = early ? std::min(count - i, lastSlot - slot) : count - i;
      const SlotList single(early ? 0 : run, slots.back());
      const auto bars = KUtil::MinTickToSecK(
          lastSeq, args.layout, data.data() + i * a.c.entryBytes, early ? slot : 0, run, 0,
          args.priceDivisor, args.lotSize, args.volumeBase, early ? slots : single,
          args.zeroBased);
      for (const auto& bar : bars) {
        if (early) {
          if (bar) a.sink.Add(bar);  // a null bar: the entry's slot saw no trading
        } else if (!bar) {
          // An empty entry ends the growing bar; a later one starts anew.
          if (carried) a.sink.Add(carried);
          carried = nullptr;
        } else {
          carried = carried ? std::make_shared<const sec_K>(FoldIntoLast(*carried, *bar)) : bar;
        }
      }
      i += run;
    }
    first += count;
    a.progress.Update(first - a.c.from);
  }
  if (carried) a.sink.Add(carried);
}

// The value form carries the day's cumulative volume and, in layout 74, the
// fill price from entry to entry; both go from chunk to chunk through the
// arguments the library provides for it, and the last bar stays in `bars`,
// where entries past the last slot fold into it.
void ConvertValues(const ConvertArgs& a) {
  const BufferArgs& args = a.args;
  double fillPrice = *a.c.fillPrice;
  double cumAfterLast = 0;
  double cumBeforeLast = 0;
  std::uint32_t lastSeq = 0;
  std::vector<sec_K> bars;
  std::vector<unsigned char> data;
  std::uint64_t first = a.source.Next();
  while ((!a.c.to || first < *a.c.to) &&
         a.source.Read(a.c.to ? std::min(kChunkEntries, *a.c.to - first) : kChunkEntries, data)) {
    const std::uint64_t count = a.source.Next() - first;
    // The cumulative volume counts from 0 at --from (slot 0 of cumSlot 0
    // takes cumBeforeLast, any later slot cumAfterLast: both 0 at first).
    KUtil::MinTickToSecK(lastSeq, bars, args.layout, data.data(), a.c.slotOffset + first, count, 0,
                         args.priceDivisor, args.lotSize, args.volumeBase, 0u, fillPrice,
                         cumAfterLast, cumBeforeLast, a.c.slots, args.zeroBased);
    // In layout 74 the fill price follows the close of each entry with
    // trading, which every bar's close then holds.
    if (args.layout == 74 && !bars.empty()) fillPrice = bars.back().close;
    for (size_t i = 0; i + 1 < bars.size(); ++i) a.sink.Add(bars[i]);
    bars.erase(bars.begin(), bars.end() - std::min<size_t>(bars.size(), 1));
    first += count;
    a.progress.Update(first - a.c.from);
  }
  for (const sec_K& bar : bars) a.sink.Add(bar);
}

// Entries past the slot list, which fold into the last slot's bar; many of
// them suggest a wrong --freq or --slot-offset.
void ReportBeyond(const Conversion& c, std::uint64_t end, const RunState& state) {
  const std::uint64_t slots = c.slots.size();
  const std::uint64_t boundary = slots > c.slotOffset ? slots - c.slotOffset : 0;
  const std::uint64_t beyond = end > std::max(c.from, boundary) ? end - std::max(c.from, boundary) : 0;
  if (beyond == 0) return;
  std::string text = std::to_string(beyond) + (beyond == 1 ? " entry lay" : " entries lay") +
                     " beyond the " + std::to_string(slots) +
                     " slots of the sessions and went into the last slot's bar";
  if (beyond * 10 > slots) text += "; that is many: are --freq and --slot-offset right?";
  state.Warn(text);
}

void RunBuffer(const BufferArgs& args, RunState& state) {
  state.quiet = args.guard.quiet;
  state.Claim({args.file}, args.output, args.svg);
  Conversion c = CheckArguments(args);
  for (const std::string& warning : SessionDateWarnings(c.day)) state.Warn(warning);
  EntrySource source(args.file, c.layout);
  CheckRange(c, source, args.file);
  source.Start(c.from);

  const bool keep = args.filter || !args.svg.empty();
  Output* out = args.filter ? nullptr : &state.Open(args.output, SecBarColumns());
  BarSink sink(out, keep, args.output.decimals);
  Progress progress(source.Path() + ": entries");
  const ConvertArgs convert{args, c, source, sink, progress};
  if (c.fillPrice) {
    ConvertValues(convert);
  } else {
    ConvertShared(convert);
  }
  progress.Clear();
  if (source.Next() == c.from) state.Warn(Quote(source.Path()) + " holds no entry in the range");
  ReportBeyond(c, source.Next(), state);
  sink.Report(c, state, args.guard.strict);

  std::vector<Candle> candles;
  if (args.filter) {
    Output& filtered = state.Open(args.output, SecBarColumns());
    for (const auto& bar : KUtil::FilterFakedBar(sink.Kept(), args.minIndex)) {
      filtered.Row(SecBarCells(*bar, args.output.decimals));
      candles.push_back(ToCandle(*bar));
    }
    filtered.Finish();
  } else {
    out->Finish();
    for (const auto& bar : sink.Kept()) candles.push_back(ToCandle(*bar));
  }
  state.WriteChart(args.file + ": " + args.freq + " bars of " + std::to_string(c.day.tradeDate),
                   candles);
}

}  // namespace

Command AddBuffer(CLI::App& app) {
  auto args = std::make_shared<BufferArgs>();
  CLI::App* command =
      app.add_subcommand("buffer", "second bars from a raw minute-tick buffer file");
  command
      ->add_option("file", args->file,
                   "the raw buffer: entries of layout 50 or 74, nothing else ('-': standard input)")
      ->type_name("FILE")
      ->required();
  command
      ->add_option("--layout", args->layout,
                   "entry layout: 50 (integer prices) or 74 (double prices)")
      ->required()
      ->check(CLI::IsMember({50, 74}));
  command->add_option("--from", args->from, "first entry to read (default 0)")->type_name("N");
  command
      ->add_option("--to", args->to,
                   "one past the last entry to read (default: the end of the file)")
      ->type_name("N");
  command->add_option("--slot-offset", args->slotOffset, "slot of entry 0 (default 0)")
      ->type_name("N");
  command->add_option("--price-divisor", args->priceDivisor,
                      "divisor of layout 50's prices (default 1)");
  command->add_option("--lot-size", args->lotSize, "factor of every volume (default 1)");
  command->add_option("--volume-base", args->volumeBase,
                      "base of layout 50's two-part volumes (default 10000)");
  command->add_flag("--zero-based", args->zeroBased,
                    "sequence numbers count from 0: lower positive ones by 1");
  command
      ->add_option("--fill", args->fill,
                   "value form: an empty entry becomes a bar at this price (layout 74: at the last "
                   "close once there is one), volumes from the cumulative volume")
      ->type_name("PRICE");
  CLI::Option* filter =
      command->add_flag("--filter", args->filter, "keep only the real bars (FilterFakedBar)");
  command
      ->add_option("--min-index", args->minIndex,
                   "with --filter: leave out bars opened before this index")
      ->needs(filter);
  args->day.AddTo(*command);
  command->add_option("--freq", args->freq, "slot length, 1s .. 240m or any whole number of seconds under a day, as 90s or 7min (default 1m)")
      ->type_name("FREQ");
  AddChartOption(*command, args->svg);
  args->output.AddTo(*command);
  args->output.AddDecimalsTo(*command);
  args->guard.AddTo(*command);
  return {command, [args](RunState& state) { RunBuffer(*args, state); }};
}

}  // namespace kutil
