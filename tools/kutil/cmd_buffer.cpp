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

// Bytes of one buffer entry: layout 50 holds integer prices, layout 74 doubles.
constexpr std::uint64_t kEntryBytes50 = 53;
constexpr std::uint64_t kEntryBytes74 = 61;
// Entries handed to the library per call when the bars can stream.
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
};

std::uint64_t ParseCount(const std::string& option, const std::string& text) {
  if (const auto value = ParseInteger(text, 0, std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::uint64_t>(*value);
  }
  throw InputError(option + ": " + Quote(text) + " is not a count (0 or more)");
}

// The buffer file, opened and measured; entries are read only on request.
class BufferFile {
 public:
  BufferFile(const std::string& path, std::uint64_t entryBytes)
      : path_(path), entryBytes_(entryBytes) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw InputError("cannot open '" + path + "': " + std::strerror(errno));
    struct stat info {};
    if (fstat(fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) {
      std::fclose(file_);
      throw InputError("cannot read '" + path + "': not a regular file");
    }
    bytes_ = static_cast<std::uint64_t>(info.st_size);
  }
  ~BufferFile() { std::fclose(file_); }
  BufferFile(const BufferFile&) = delete;
  BufferFile& operator=(const BufferFile&) = delete;

  std::uint64_t Bytes() const { return bytes_; }
  std::uint64_t Entries() const { return bytes_ / entryBytes_; }

  // The bytes of entries [first, end).
  std::vector<unsigned char> Read(std::uint64_t first, std::uint64_t end) {
    std::vector<unsigned char> data((end - first) * entryBytes_);
    if (fseeko(file_, static_cast<off_t>(first * entryBytes_), SEEK_SET) != 0 ||
        std::fread(data.data(), 1, data.size(), file_) != data.size()) {
      throw InputError("cannot read entries " + std::to_string(first) + " to " +
                       std::to_string(end) + " of '" + path_ +
                       "': " + (std::ferror(file_) ? std::strerror(errno) : "file ended early"));
    }
    return data;
  }

 private:
  std::string path_;
  std::uint64_t entryBytes_;
  std::FILE* file_ = nullptr;
  std::uint64_t bytes_ = 0;
};

void CheckCallLength(std::uint64_t entries) {
  // The library numbers the entries of one call with an int.
  if (entries > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    throw InputError("--from/--to: the range holds more entries than one conversion takes (" +
                     std::to_string(std::numeric_limits<int>::max()) + ")");
  }
}

void RunBuffer(const BufferArgs& args, RunState& state) {
  const std::uint64_t entryBytes = args.layout == 50 ? kEntryBytes50 : kEntryBytes74;
  if (!std::isfinite(args.priceDivisor) || args.priceDivisor == 0) {
    throw InputError("--price-divisor: must be a number other than 0");
  }
  if (!std::isfinite(args.volumeBase) || args.volumeBase == 0) {
    throw InputError("--volume-base: must be a number other than 0");
  }
  if (!std::isfinite(args.lotSize)) throw InputError("--lot-size: must be a finite number");
  const TradingDay day = Resolve(args.day);
  const SlotList slots = BarSlots(day, args.freq);
  const std::uint64_t slotOffset =
      args.slotOffset.empty() ? 0 : ParseCount("--slot-offset", args.slotOffset);
  std::optional<double> fillPrice;
  if (!args.fill.empty()) {
    fillPrice = ParseNumber(args.fill);
    if (!fillPrice) throw InputError("--fill: " + Quote(args.fill) + " is not a finite number");
  }

  // The range is checked against the file's size before any entry is read.
  BufferFile file(args.file, entryBytes);
  const std::string layoutName =
      "layout " + std::to_string(args.layout) + " (" + std::to_string(entryBytes) + " bytes each)";
  const std::uint64_t from = args.from.empty() ? 0 : ParseCount("--from", args.from);
  std::uint64_t to = 0;
  if (args.to.empty()) {
    if (file.Bytes() % entryBytes != 0) {
      throw InputError("'" + args.file + "' is " + std::to_string(file.Bytes()) +
                       " bytes, not a whole number of entries of " + layoutName +
                       "; is it the other layout? Give --to to read part of it");
    }
    to = file.Entries();
  } else {
    to = ParseCount("--to", args.to);
  }
  if (from > to) {
    throw InputError("--from " + std::to_string(from) + " is after --to " + std::to_string(to));
  }
  if (to > file.Entries()) {
    throw InputError("'" + args.file + "' is " + std::to_string(file.Bytes()) + " bytes, " +
                     std::to_string(file.Entries()) + " entries of " + layoutName + "; the range " +
                     std::to_string(from) + " to " + std::to_string(to) + " needs " +
                     std::to_string(to) + " entries, so nothing was read");
  }
  if (slotOffset > std::numeric_limits<std::uint64_t>::max() - to) {
    throw InputError("--slot-offset: too large");
  }

  state.chartPath = args.svg;
  const bool keep = args.filter || !args.svg.empty();
  std::vector<std::shared_ptr<const sec_K>> kept;
  Output* out = args.filter ? nullptr : &state.Open(args.output, SecBarColumns());
  auto emit = [&](const std::shared_ptr<const sec_K>& bar) {
    if (out) out->Row(SecBarCells(*bar));
    if (keep) kept.push_back(bar);
  };

  Progress progress(args.file + ": entries");
  std::uint32_t lastSeq = 0;
  if (fillPrice) {
    // The value form carries the day's cumulative volume from entry to
    // entry, counted from 0 at --from, so the range goes over in one call.
    CheckCallLength(to - from);
    const std::vector<unsigned char> data = file.Read(from, to);
    std::vector<sec_K> bars;
    double cumAfterLast = 0;
    double cumBeforeLast = 0;
    KUtil::MinTickToSecK(lastSeq, bars, args.layout, data.data(), slotOffset + from, to - from, 0,
                         args.priceDivisor, args.lotSize, args.volumeBase, 0u, *fillPrice,
                         cumAfterLast, cumBeforeLast, slots, args.zeroBased);
    for (const sec_K& bar : bars) emit(std::make_shared<const sec_K>(bar));
  } else {
    // Entries are independent until the slot list ends: an entry past its
    // end folds into the bar before it. So the last entry that still has a
    // slot goes with every entry after it in one final call, and all before
    // it stream through in chunks.
    const std::uint64_t lastSlot = slots.size() - 1;
    std::uint64_t tail = from;
    if (slotOffset <= lastSlot) tail = std::clamp(lastSlot - slotOffset, from, to);
    auto convert = [&](std::uint64_t first, std::uint64_t end) {
      CheckCallLength(end - first);
      const std::vector<unsigned char> data = file.Read(first, end);
      const auto bars = KUtil::MinTickToSecK(lastSeq, args.layout, data.data(), slotOffset + first,
                                             end - first, 0, args.priceDivisor, args.lotSize,
                                             args.volumeBase, slots, args.zeroBased);
      for (const auto& bar : bars) {
        if (bar) emit(bar);  // a null bar: the entry's slot saw no trading
      }
      progress.Update(end - from);
    };
    for (std::uint64_t first = from; first < tail; first += std::min(kChunkEntries, tail - first)) {
      convert(first, first + std::min(kChunkEntries, tail - first));
    }
    if (tail < to) convert(tail, to);
  }
  progress.Clear();

  std::vector<Candle> candles;
  if (args.filter) {
    Output& filtered = state.Open(args.output, SecBarColumns());
    const auto real = KUtil::FilterFakedBar(kept, args.minIndex);
    for (const auto& bar : real) {
      filtered.Row(SecBarCells(*bar));
      candles.push_back(ToCandle(*bar));
    }
    filtered.Finish();
  } else {
    out->Finish();
    for (const auto& bar : kept) candles.push_back(ToCandle(*bar));
  }
  state.WriteChart(args.file + ": " + args.freq + " bars of " + std::to_string(day.tradeDate),
                   candles);
}

}  // namespace

Command AddBuffer(CLI::App& app) {
  auto args = std::make_shared<BufferArgs>();
  CLI::App* command =
      app.add_subcommand("buffer", "second bars from a raw minute-tick buffer file");
  command
      ->add_option("file", args->file, "the raw buffer: entries of layout 50 or 74, nothing else")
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
  command->add_option("--freq", args->freq, "slot frequency, 1s .. 240m (default 1m)")
      ->type_name("FREQ");
  command->add_option("--svg", args->svg, "also draw the bars as a candlestick chart into FILE")
      ->type_name("FILE");
  args->output.AddTo(*command);
  return {command, [args](RunState& state) { RunBuffer(*args, state); }};
}

}  // namespace kutil
