// The bar sinks of the whole-history call: the bars as columns or as sec_K
// records, taken as they are emitted.
#ifndef VOKUTIL_SRC_TRADING_BAR_SINK_H
#define VOKUTIL_SRC_TRADING_BAR_SINK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "voKUtil/TradingCalendar.h"

namespace KUtil::detail {

struct Bar {
  sec_time time;
  double volume, close, open, high, low;
  std::int32_t flags;
};

// Room for `extra` more elements, grown at least twofold so that the
// reserves of a day at a time keep push_back's amortized cost.
template <typename T>
void Room(std::vector<T>& v, std::size_t extra) {
  if (v.capacity() - v.size() < extra) v.reserve(std::max(v.size() + extra, 2 * v.capacity()));
}

// Every column of `bars` at `size` entries.
inline void ResizeBars(BarColumns& bars, std::size_t size) {
  bars.tradeDate.resize(size);
  bars.calendarDate.resize(size);
  bars.timeOfDay.resize(size);
  bars.open.resize(size);
  bars.high.resize(size);
  bars.low.resize(size);
  bars.close.resize(size);
  bars.volume.resize(size);
  bars.flags.resize(size);
}

// The bars of `from` after those of `to`.
inline void AppendBars(BarColumns& to, const BarColumns& from) {
  const auto add = [](auto& a, const auto& b) { a.insert(a.end(), b.begin(), b.end()); };
  add(to.tradeDate, from.tradeDate);
  add(to.calendarDate, from.calendarDate);
  add(to.timeOfDay, from.timeOfDay);
  add(to.open, from.open);
  add(to.high, from.high);
  add(to.low, from.low);
  add(to.close, from.close);
  add(to.volume, from.volume);
  add(to.flags, from.flags);
}

// The sinks take the bars as they are emitted; Reserve is told, at each
// trading day, how many bars that day can emit at most.
struct ColumnSink {
  BarColumns& out;
  void Reserve(std::size_t extra) const {
    Room(out.tradeDate, extra);
    Room(out.calendarDate, extra);
    Room(out.timeOfDay, extra);
    Room(out.open, extra);
    Room(out.high, extra);
    Room(out.low, extra);
    Room(out.close, extra);
    Room(out.volume, extra);
    Room(out.flags, extra);
  }
  [[gnu::flatten]] void operator()(const Bar& b) const {
    out.tradeDate.push_back(b.time.tradeDate);
    out.calendarDate.push_back(b.time.calendarDate);
    out.timeOfDay.push_back(b.time.timeOfDay);
    out.open.push_back(b.open);
    out.high.push_back(b.high);
    out.low.push_back(b.low);
    out.close.push_back(b.close);
    out.volume.push_back(b.volume);
    out.flags.push_back(b.flags);
  }
};

struct SecSink {
  std::vector<sec_K>& out;
  void Reserve(std::size_t extra) const { Room(out, extra); }
  [[gnu::flatten]] void operator()(const Bar& b) const {
    sec_K k;
    k.time = b.time;
    k.volume = b.volume;
    k.close = b.close;
    k.open = b.open;
    k.high = b.high;
    k.low = b.low;
    k.flags = b.flags;
    out.push_back(k);
  }
};

}  // namespace KUtil::detail

#endif  // VOKUTIL_SRC_TRADING_BAR_SINK_H
