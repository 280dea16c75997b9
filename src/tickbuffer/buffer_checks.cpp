// The checks of a buffer before and after its conversion: that the range
// lies in it, and that what it gave looks like bars of its layout.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "tickbuffer/tickbuffer.h"
#include "voKUtil/TickBuffer.h"

namespace KUtil {
namespace {

// Checks a buffer's size and range in whole entries, and judges the bars by how many are faulty.
// CheckBufferRange returns the index at which reading ends, and JudgeBufferBars returns a remark
// or throws, describing the first faulty bar through FindBufferBarFault. Both get the layout's
// entry size from BufferEntryBytes, which throws for an unknown code. Nothing is kept between
// calls.
std::string LayoutName(int layoutCode, std::uint64_t entryBytes) {
  return "layout " + std::to_string(layoutCode) + " (" + std::to_string(entryBytes) +
         " bytes each)";
}

// Splits an hhmmss number: 93005 gives 09:30:05. Each part is taken modulo 100, so the text is
// always 8 characters and fits.
std::string ClockText(std::uint32_t timeOfDay) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", timeOfDay / 10000 % 100,
                timeOfDay / 100 % 100, timeOfDay % 100);
  return text;
}

}  // namespace

std::uint64_t BufferEntryBytes(int layoutCode) {
  if (layoutCode == detail::Layout50::kCode) return detail::Layout50::kEntrySize;
  if (layoutCode == detail::Layout74::kCode) return detail::Layout74::kEntrySize;
  throw std::invalid_argument("layout: " + std::to_string(layoutCode) + " is not 50 or 74");
}

// The end is exclusive, and a start equal to it passes as an empty range. Without an end, the
// whole buffer is meant and its entry count is returned.
std::uint64_t CheckBufferRange(int layoutCode, std::uint64_t bufferBytes,
                               std::uint64_t startIndex, std::optional<std::uint64_t> endIndex) {
  const std::uint64_t entryBytes = BufferEntryBytes(layoutCode);
  const std::uint64_t entries = bufferBytes / entryBytes;
  const std::string layout = LayoutName(layoutCode, entryBytes);
  const std::string size = "the buffer is " + std::to_string(bufferBytes) + " bytes";
  if (!endIndex) {
    // Leftover bytes are refused only here; with an end given, a partial entry after the range
    // does no harm.
    if (bufferBytes % entryBytes != 0) {
      throw std::invalid_argument(size + ", not a whole number of entries of " + layout +
                                  "; is it the other layout? To read part of it, give the "
                                  "range's end");
    }
    if (startIndex > entries) {
      throw std::invalid_argument("the range's start " + std::to_string(startIndex) +
                                  " lies beyond the buffer's " + std::to_string(entries) +
                                  " entries");
    }
    return entries;
  }
  // Together with the next check this gives start <= end <= entries, so the start needs no
  // comparison of its own with the buffer.
  if (startIndex > *endIndex) {
    throw std::invalid_argument("the range's start " + std::to_string(startIndex) +
                                " is after its end " + std::to_string(*endIndex));
  }
  if (*endIndex > entries) {
    throw std::invalid_argument(size + ", " + std::to_string(entries) + " entries of " + layout +
                                "; the range " + std::to_string(startIndex) + " to " +
                                std::to_string(*endIndex) + " needs " +
                                std::to_string(*endIndex) + " entries, so nothing was read");
  }
  return *endIndex;
}

// An empty result means no fault. The sequence numbers are compared only if FindBarFault found
// nothing; equal ones pass.
std::string FindBufferBarFault(const sec_K& bar) {
  std::string fault = FindBarFault(bar);
  if (fault.empty() && bar.firstSeq > bar.lastSeq) {
    fault = "firstSeq " + std::to_string(bar.firstSeq) + " is after lastSeq " +
            std::to_string(bar.lastSeq);
  }
  return fault;
}

std::string JudgeBufferBars(int layoutCode, std::uint64_t bars, std::uint64_t faulty,
                            const sec_K& firstFaulty) {
  // Called only for its throw, so that an unknown layout code is refused even when no bar is
  // faulty.
  BufferEntryBytes(layoutCode);
  if (faulty == 0) return {};
  const std::string counted = std::to_string(faulty) + " of the " + std::to_string(bars) +
                              " entries with trading are not plausible bars (the first at " +
                              ClockText(firstFaulty.time.timeOfDay) + ": " +
                              FindBufferBarFault(firstFaulty) + ")";
  // Exactly half is still tolerated: 5 of 10 returns the remark, 6 of 10 throws and suggests the
  // other layout.
  if (2 * faulty > bars) {
    throw std::invalid_argument("most entries: " + counted +
                                "; the layout is probably wrong: is it layout " +
                                (layoutCode == detail::Layout50::kCode ? "74" : "50") + "?");
  }
  return counted;
}

}  // namespace KUtil
