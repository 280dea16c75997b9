// The four Transform operations over a historical block made of the input's
// bytes: a header that may be missing, a start index, a record size and a
// record count that fit the data. The header and the data are exactly as long
// as the block says, so AddressSanitizer reports any read past them. Every
// bar must carry the fields its record holds, scaled as the operation says;
// a missing header, block or data gives no bars, and a negative count only
// std::length_error. CheckHistBlock accepts only blocks whose records lie
// whole in the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "records/little_endian.h"
#include "support/hist_block.h"
#include "voKUtil/Hist.h"

namespace {

using fuzzsupport::SameDouble;
using HistDataAdaptor::HistBlock;
using HistDataAdaptor::HistDataStruct;
using HistDataAdaptor::HistHolder;
using hist_test::kHeaderCountAt;
using hist_test::kHeaderSizeAt;
using hist_test::PutLittleEndian;
using KUtil::detail::LoadLittleEndian;

// The header ends with the record size, two bytes at kHeaderSizeAt.
constexpr std::size_t kHeaderBytes = kHeaderSizeAt + 2;

std::uint32_t LoadU32(const unsigned char* p) { return LoadLittleEndian<std::uint32_t>(p); }
double LoadF64(const unsigned char* p) { return LoadLittleEndian<double>(p); }

double PickScale(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.ConsumeFloatingPoint<double>();
  constexpr double kUsual[] = {1.0, 0.01, 100.0, 0.001};
  return kUsual[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
}

template <typename Call>
bool ThrowsLengthError(Call call) {
  try {
    call();
  } catch (const std::length_error&) {
    return true;
  }
  return false;
}

void CheckBar(const day_K& bar, const unsigned char* r, double priceFactor, double volumeFactor) {
  FUZZ_CHECK(bar.date == LoadU32(r));
  FUZZ_CHECK(SameDouble(bar.open, LoadF64(r + 4) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.high, LoadF64(r + 12) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.low, LoadF64(r + 20) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.close, LoadF64(r + 28) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.volume, LoadF64(r + 36) * volumeFactor));
}

void CheckBar(const sec_K& bar, const unsigned char* r, double priceFactor, double volumeFactor) {
  FUZZ_CHECK(bar.time.tradeDate == LoadU32(r));
  FUZZ_CHECK(bar.time.calendarDate == LoadU32(r + 4));
  FUZZ_CHECK(bar.time.timeOfDay == LoadLittleEndian<std::uint16_t>(r + 8) * 100u);
  FUZZ_CHECK(SameDouble(bar.open, LoadF64(r + 10) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.high, LoadF64(r + 18) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.low, LoadF64(r + 26) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.close, LoadF64(r + 34) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.volume, LoadF64(r + 42) * volumeFactor));
  FUZZ_CHECK(bar.flags == static_cast<std::int8_t>(r[50]) - 32);
  FUZZ_CHECK(bar.firstSeq == -1 && bar.lastSeq == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool days = in.ConsumeBool();
  const std::size_t readBytes = static_cast<std::size_t>(
      days ? hist_test::kDayRecordSize : hist_test::kSecRecordSize);
  const double lotSize = PickScale(in);
  const double otherLotSize = PickScale(in);
  const double dpFactor = PickScale(in);
  // What the block lacks, if anything: 0 nothing, 1 the header bytes, 2 the
  // header holder, 3 the block, 4 the data.
  const int missing =
      in.ConsumeIntegralInRange<int>(0, 15) < 11 ? 0 : in.ConsumeIntegralInRange<int>(1, 4);
  const auto recordSize =
      in.ConsumeIntegralInRange<std::int16_t>(1, static_cast<std::int16_t>(readBytes + 8));
  const auto start = in.ConsumeIntegralInRange<std::int32_t>(0, 8);
  const bool negativeCount = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  const auto negative =
      in.ConsumeIntegralInRange<std::int32_t>(std::numeric_limits<std::int32_t>::min(), -1);
  const auto countWithoutData = in.ConsumeIntegralInRange<std::int32_t>(0, 1000);
  std::vector<unsigned char> header = in.ConsumeBytes<unsigned char>(kHeaderBytes);
  header.resize(kHeaderBytes);
  const std::vector<unsigned char> bytes = in.ConsumeRemainingBytes<unsigned char>();

  // As many records as the data holds from the start index on.
  const auto first = static_cast<std::size_t>(start) * static_cast<std::size_t>(recordSize);
  std::int32_t count = 0;
  if (bytes.size() >= first + readBytes) {
    count = static_cast<std::int32_t>((bytes.size() - first - readBytes) / recordSize + 1);
  }
  if (missing == 4) count = countWithoutData;
  if (negativeCount) count = negative;
  PutLittleEndian(header.data() + kHeaderCountAt, count);
  PutLittleEndian(header.data() + kHeaderSizeAt, recordSize);

  const std::size_t dataSize =
      count > 0 && missing != 4
          ? static_cast<std::size_t>(start + count - 1) * recordSize + readBytes
          : 0;
  std::unique_ptr<unsigned char[]> dataBlock(new unsigned char[dataSize]);
  if (dataSize > 0) std::memcpy(dataBlock.get(), bytes.data(), dataSize);
  std::unique_ptr<unsigned char[]> headerBlock(new unsigned char[kHeaderBytes]);
  std::memcpy(headerBlock.get(), header.data(), kHeaderBytes);

  const HistHolder headerHolder{nullptr, missing == 1 ? nullptr : headerBlock.get()};
  const HistHolder dataHolder{nullptr, dataBlock.get()};
  HistBlock block;
  block.header = missing == 2 ? nullptr : &headerHolder;
  block.start = start;
  block.data = missing == 4 ? nullptr : &dataHolder;
  const HistDataStruct hist{missing == 3 ? nullptr : &block};

  // The check the faces run before a transform accepts a block only when
  // every record it names lies whole in the data.
  bool accepted = true;
  try {
    KUtil::CheckHistBlock(days ? KUtil::HistDayRecords : KUtil::HistSecRecords, headerBlock.get(),
                          kHeaderBytes, start, dataSize);
  } catch (const std::invalid_argument&) {
    accepted = false;
  }
  if (accepted && count > 0) {
    FUZZ_CHECK(recordSize >= static_cast<std::int16_t>(readBytes) &&
               static_cast<std::size_t>(start + count) * recordSize <= dataSize);
  }
  FUZZ_CHECK(!negativeCount || !accepted);

  const std::size_t expected =
      missing == 0 && !negativeCount ? static_cast<std::size_t>(count) : 0;
  const auto record = [&](std::size_t i) {
    return dataBlock.get() + (static_cast<std::size_t>(start) + i) * recordSize;
  };
  // The WithDP and WithLotSize operation of the record kind drawn.
  const auto check = [&](auto withDP, auto withLotSize) {
    if (negativeCount) {
      if (missing == 0) {
        FUZZ_CHECK(ThrowsLengthError([&] { withDP(hist, lotSize, dpFactor); }));
        FUZZ_CHECK(ThrowsLengthError([&] { withLotSize(hist, lotSize); }));
      }
      return;
    }
    const auto scaledPrices = withDP(hist, lotSize, dpFactor);
    const auto otherLot = withDP(hist, otherLotSize, dpFactor);
    const auto scaledVolumes = withLotSize(hist, lotSize);
    FUZZ_CHECK(scaledPrices.size() == expected && otherLot.size() == expected &&
               scaledVolumes.size() == expected);
    for (std::size_t i = 0; i < expected; ++i) {
      CheckBar(*scaledPrices[i], record(i), dpFactor, 1.0);
      CheckBar(*otherLot[i], record(i), dpFactor, 1.0);
      CheckBar(*scaledVolumes[i], record(i), 1.0, lotSize);
    }
  };
  if (days) {
    check(KUtil::TransformDayKWithDP, KUtil::TransformDayKWithLotSize);
  } else {
    check(KUtil::TransformSecKWithDP, KUtil::TransformSecKWithLotSize);
  }
  return 0;
}
