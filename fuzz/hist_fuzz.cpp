// The four Transform operations over a historical block made of the input's
// bytes: a header that may be missing, a start index, a record size and a
// record count that fit the data. The header and the data are exactly as long
// as the block says, so AddressSanitizer reports any read past them. Every
// bar must carry the fields its record holds, scaled as the operation says;
// a missing header, block or data gives no bars, and a negative count only
// std::length_error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "voKUtil/Hist.h"

namespace {

using fuzzsupport::SameDouble;
using HistDataAdaptor::HistBlock;
using HistDataAdaptor::HistDataStruct;
using HistDataAdaptor::HistHolder;

constexpr std::size_t kDayRecord = 44;     // bytes read of a day record
constexpr std::size_t kSecondRecord = 51;  // bytes read of a second record
constexpr std::size_t kHeaderBytes = 67;   // up to the record size at 65

std::uint64_t LoadLE(const unsigned char* p, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
double LoadF64(const unsigned char* p) {
  const std::uint64_t u = LoadLE(p, 8);
  double v;
  std::memcpy(&v, &u, sizeof v);
  return v;
}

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

void CheckDayBar(const day_K& bar, const unsigned char* r, double priceFactor,
                 double volumeFactor) {
  FUZZ_CHECK(bar.date == static_cast<std::uint32_t>(LoadLE(r, 4)));
  FUZZ_CHECK(SameDouble(bar.open, LoadF64(r + 4) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.high, LoadF64(r + 12) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.low, LoadF64(r + 20) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.close, LoadF64(r + 28) * priceFactor));
  FUZZ_CHECK(SameDouble(bar.volume, LoadF64(r + 36) * volumeFactor));
}

void CheckSecondBar(const sec_K& bar, const unsigned char* r, double priceFactor,
                    double volumeFactor) {
  FUZZ_CHECK(bar.time.tradeDate == static_cast<std::uint32_t>(LoadLE(r, 4)));
  FUZZ_CHECK(bar.time.calendarDate == static_cast<std::uint32_t>(LoadLE(r + 4, 4)));
  FUZZ_CHECK(bar.time.timeOfDay == LoadLE(r + 8, 2) * 100);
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
  const std::size_t readBytes = days ? kDayRecord : kSecondRecord;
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
  std::memcpy(header.data() + 61, &count, 4);
  std::memcpy(header.data() + 65, &recordSize, 2);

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

  if (negativeCount && missing == 0) {
    if (days) {
      FUZZ_CHECK(ThrowsLengthError([&] { KUtil::TransformDayKWithDP(hist, lotSize, dpFactor); }));
      FUZZ_CHECK(ThrowsLengthError([&] { KUtil::TransformDayKWithLotSize(hist, lotSize); }));
    } else {
      FUZZ_CHECK(ThrowsLengthError([&] { KUtil::TransformSecKWithDP(hist, lotSize, dpFactor); }));
      FUZZ_CHECK(ThrowsLengthError([&] { KUtil::TransformSecKWithLotSize(hist, lotSize); }));
    }
    return 0;
  }
  if (negativeCount) return 0;

  const std::size_t expected = missing == 0 ? static_cast<std::size_t>(count) : 0;
  const auto record = [&](std::size_t i) {
    return dataBlock.get() + (static_cast<std::size_t>(start) + i) * recordSize;
  };
  if (days) {
    const auto withDP = KUtil::TransformDayKWithDP(hist, lotSize, dpFactor);
    const auto withOtherLot = KUtil::TransformDayKWithDP(hist, otherLotSize, dpFactor);
    const auto withLot = KUtil::TransformDayKWithLotSize(hist, lotSize);
    FUZZ_CHECK(withDP.size() == expected && withOtherLot.size() == expected &&
               withLot.size() == expected);
    for (std::size_t i = 0; i < expected; ++i) {
      CheckDayBar(*withDP[i], record(i), dpFactor, 1.0);
      CheckDayBar(*withOtherLot[i], record(i), dpFactor, 1.0);
      CheckDayBar(*withLot[i], record(i), 1.0, lotSize);
    }
  } else {
    const auto withDP = KUtil::TransformSecKWithDP(hist, lotSize, dpFactor);
    const auto withOtherLot = KUtil::TransformSecKWithDP(hist, otherLotSize, dpFactor);
    const auto withLot = KUtil::TransformSecKWithLotSize(hist, lotSize);
    FUZZ_CHECK(withDP.size() == expected && withOtherLot.size() == expected &&
               withLot.size() == expected);
    for (std::size_t i = 0; i < expected; ++i) {
      CheckSecondBar(*withDP[i], record(i), dpFactor, 1.0);
      CheckSecondBar(*withOtherLot[i], record(i), dpFactor, 1.0);
      CheckSecondBar(*withLot[i], record(i), 1.0, lotSize);
    }
  }
  return 0;
}
