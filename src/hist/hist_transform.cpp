#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "records/bar_rules.h"
#include "records/little_endian.h"
#include "voKUtil/Hist.h"

namespace KUtil {

namespace {

using detail::LoadLittleEndian;
using Bytes = const unsigned char*;

// Header fields, counted from the first header byte.
constexpr std::size_t kRecordCountAt = 61;  // signed 32-bit
constexpr std::size_t kRecordSizeAt = 65;   // signed 16-bit

// Both record kinds hold open, high, low, close and volume as five
// consecutive doubles, from these offsets on.
constexpr std::size_t kOpen = 0, kHigh = 8, kLow = 16, kClose = 24, kVolume = 32;

// Day record fields.
namespace day {
constexpr std::size_t kDate = 0, kPrices = 4;
}
// Second record fields.
namespace sec {
constexpr std::size_t kTradeDate = 0, kCalendarDate = 4, kTime = 8, kPrices = 10, kFlag = 50;
}

// Which of a bar's numbers one Transform multiplies: its four prices (by the
// decimal-point factor) or its volume (by the lot size). The others are
// copied as stored, not multiplied by 1.
struct Scaling {
  bool prices = false;
  double factor = 1.0;

  double Price(double stored) const { return prices ? stored * factor : stored; }
  double Volume(double stored) const { return prices ? stored : stored * factor; }
};

constexpr Scaling ScalePrices(double dpFactor) { return {true, dpFactor}; }
constexpr Scaling ScaleVolume(double lotSize) { return {false, lotSize}; }

template <typename Bar>
void ReadPricesAndVolume(Bytes prices, const Scaling& scaling, Bar& bar) {
  bar.open = scaling.Price(LoadLittleEndian<double>(prices + kOpen));
  bar.high = scaling.Price(LoadLittleEndian<double>(prices + kHigh));
  bar.low = scaling.Price(LoadLittleEndian<double>(prices + kLow));
  bar.close = scaling.Price(LoadLittleEndian<double>(prices + kClose));
  bar.volume = scaling.Volume(LoadLittleEndian<double>(prices + kVolume));
}

day_K ReadDayRecord(Bytes record, const Scaling& scaling) {
  day_K bar;
  bar.date = static_cast<std::uint32_t>(LoadLittleEndian<std::int32_t>(record + day::kDate));
  ReadPricesAndVolume(record + day::kPrices, scaling, bar);
  return bar;
}

sec_K ReadSecRecord(Bytes record, const Scaling& scaling) {
  sec_K bar;  // firstSeq and lastSeq stay -1: the records are not numbered
  bar.time.tradeDate =
      static_cast<std::uint32_t>(LoadLittleEndian<std::int32_t>(record + sec::kTradeDate));
  bar.time.calendarDate =
      static_cast<std::uint32_t>(LoadLittleEndian<std::int32_t>(record + sec::kCalendarDate));
  // hhmm, minute resolution: the seconds are 00.
  bar.time.timeOfDay = std::uint32_t{LoadLittleEndian<std::uint16_t>(record + sec::kTime)} * 100u;
  ReadPricesAndVolume(record + sec::kPrices, scaling, bar);
  bar.flags = detail::FlagsOfCharacter(LoadLittleEndian<std::int8_t>(record + sec::kFlag));
  return bar;
}

// Header bytes, first record byte and start index of a block. A missing
// block object or header holder is a block without a header, as a null
// header pointer is; a missing data holder leaves the records without an
// address.
struct BlockView {
  Bytes header = nullptr;
  Bytes data = nullptr;
  std::int32_t start = 0;
};

BlockView ViewOf(const HistDataAdaptor::HistDataStruct& hist) {
  BlockView view;
  const HistDataAdaptor::HistBlock* block = hist.block;
  if (block == nullptr) return view;
  if (block->header != nullptr) view.header = block->header->bytes;
  if (block->data != nullptr) view.data = block->data->bytes;
  view.start = block->start;
  return view;
}

// One bar per record of the block, in record order. The block is read once:
// the caller keeps it unchanged during the call.
template <typename Bar, typename ReadRecord>
std::vector<std::shared_ptr<const Bar>> Transform(const HistDataAdaptor::HistDataStruct& hist,
                                                  const Scaling& scaling, ReadRecord read) {
  std::vector<std::shared_ptr<const Bar>> bars;
  const BlockView view = ViewOf(hist);
  if (view.header == nullptr) return bars;
  const auto count = LoadLittleEndian<std::int32_t>(view.header + kRecordCountAt);
  if (count < 0) throw std::length_error("historical block with a negative record count");
  if (view.data == nullptr) return bars;  // no record has an address to read
  const auto size = LoadLittleEndian<std::int16_t>(view.header + kRecordSizeAt);
  bars.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    // In 64 bits: (start + i) * size leaves the 32-bit range in large blocks.
    const std::int64_t offset = (std::int64_t{view.start} + i) * size;
    bars.push_back(std::make_shared<const Bar>(read(view.data + offset, scaling)));
  }
  return bars;
}

}  // namespace

std::vector<std::shared_ptr<const day_K>> TransformDayKWithDP(
    const HistDataAdaptor::HistDataStruct& hist, double /*lotSize*/, double dpFactor) {
  return Transform<day_K>(hist, ScalePrices(dpFactor), ReadDayRecord);
}

std::vector<std::shared_ptr<const day_K>> TransformDayKWithLotSize(
    const HistDataAdaptor::HistDataStruct& hist, double lotSize) {
  return Transform<day_K>(hist, ScaleVolume(lotSize), ReadDayRecord);
}

std::vector<std::shared_ptr<const sec_K>> TransformSecKWithDP(
    const HistDataAdaptor::HistDataStruct& hist, double /*lotSize*/, double dpFactor) {
  return Transform<sec_K>(hist, ScalePrices(dpFactor), ReadSecRecord);
}

std::vector<std::shared_ptr<const sec_K>> TransformSecKWithLotSize(
    const HistDataAdaptor::HistDataStruct& hist, double lotSize) {
  return Transform<sec_K>(hist, ScaleVolume(lotSize), ReadSecRecord);
}

}  // namespace KUtil
