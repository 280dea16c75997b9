// A candlestick chart with a volume panel, as a standalone SVG document.
//
// Each bar is one <g class="candle up|down"> holding its wick (a line) and
// its body (a rect), and one <rect class="volume up|down"> below the price
// panel. A bar whose close is at or above its open is up (green), any other
// bar down (red).
#ifndef KUTIL_TOOL_CHART_H
#define KUTIL_TOOL_CHART_H

#include <string>
#include <vector>

namespace kutil {

struct Candle {
  std::string label;  // shown under the time axis, e.g. "09:05" or "20240315"
  double open;
  double high;
  double low;
  double close;
  double volume;
};

inline constexpr const char* kUpColour = "#1a9850";
inline constexpr const char* kDownColour = "#d73027";

// The SVG text of the chart.
std::string RenderCandleChart(const std::string& title, const std::vector<Candle>& candles);
// Writes the chart to `path` ("-": standard output) as SafeFile writes, so
// that a failed run leaves no half-written chart.
void WriteCandleChart(const std::string& path, const std::string& title,
                      const std::vector<Candle>& candles);

}  // namespace kutil

#endif  // KUTIL_TOOL_CHART_H
