/*
 * Builds a candlestick chart as SVG text in memory, then writes it out in one piece. LayOut scans
 * the candles for sizes and scales, and the axis, candle and volume helpers all draw from that one
 * ChartLayout, so a candle, its volume bar and its time label share a centre. A candle with a
 * non-finite price is skipped by the scan and by both drawing loops but keeps its place, which
 * leaves a gap. Titles and labels pass through Escape on their way into the markup.
 */
#include "chart.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "files.h"
#include "text.h"

namespace kutil {
namespace {

constexpr double kLeft = 70;  // room for the price labels
constexpr double kRight = 20;
constexpr double kTop = 40;  // room for the title
constexpr double kPriceHeight = 320;
constexpr double kGap = 30;  // between the panels, room for the time labels
constexpr double kVolumeHeight = 90;
constexpr double kBottom = 20;

// Quotes are replaced too, because the result also goes into double-quoted attributes such as
// data-label.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would read as -61 and be
      // dropped like a control character.
      default:
        // Control characters are not allowed in XML 1.0 text.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
    }
  }
  return out;
}

std::string Num(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// Six significant digits without trailing zeros: 101.50 gives 101.5, and 1234567 gives
// 1.23457e+06.
std::string Label(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

// Volume is not checked: a candle with a NaN volume is still drawn, and VolumeHeight gives its bar
// no height.
bool Drawable(const Candle& c) {
  return std::isfinite(c.open) && std::isfinite(c.high) && std::isfinite(c.low) &&
         std::isfinite(c.close);
}


// Where everything of one chart goes: the panels' sizes and the scales of
// price and volume.
struct ChartLayout {
  size_t n = 0;
  double plotWidth = 0;
  double step = 0;  // horizontal room of one candle
  double body = 0;  // width of a candle's body
  double width = 0;
  double height = 0;
  double low = 0;
  double high = 0;
  double maxVolume = 0;
  double volumeTop = kTop + kPriceHeight + kGap;

  // SVG's y grows downwards, so high maps to 40 and low to 360. The division needs high above low,
  // which LayOut ensures by replacing an empty range and widening a flat one.
  double PriceY(double price) const { return kTop + (high - price) / (high - low) * kPriceHeight; }
  double VolumeHeight(double volume) const {
    if (maxVolume <= 0 || !std::isfinite(volume) || volume <= 0) return 0.0;
    return volume / maxVolume * kVolumeHeight;
  }
  // The 0.5 centres the candle in its room: with a step of 8 the first centre is 74, the second
  // 82.
  double Centre(size_t i) const { return kLeft + step * (static_cast<double>(i) + 0.5); }
};

ChartLayout LayOut(const std::vector<Candle>& candles) {
  ChartLayout layout;
  const size_t n = layout.n = candles.size();
  // Eight units per candle, within limits: 10 candles are stretched to 600 (step 60), 100 take
  // 800, and 1000 are squeezed into 4000 (step 4).
  layout.plotWidth = std::clamp(static_cast<double>(n) * 8.0, 600.0, 4000.0);
  layout.step = n ? layout.plotWidth / static_cast<double>(n) : layout.plotWidth;
  layout.body = std::max(layout.step * 0.7, 0.5);
  layout.width = kLeft + layout.plotWidth + kRight;
  layout.height = kTop + kPriceHeight + kGap + kVolumeHeight + kBottom;
  // Starting from the infinities lets the first drawable candle set both ends. Without one, low
  // stays above high, which the check after the loop catches.
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const Candle& c : candles) {
    if (!Drawable(c)) continue;
    // Open and close count as well, so one that lies outside its candle's own low and high still
    // lands inside the panel.
    low = std::min({low, c.low, c.high, c.open, c.close});
    high = std::max({high, c.low, c.high, c.open, c.close});
    if (std::isfinite(c.volume)) layout.maxVolume = std::max(layout.maxVolume, c.volume);
  }
  if (!(low <= high)) {
    low = 0;
    high = 1;
  }
  // A flat range would make PriceY divide by zero. The padding is one percent but at least 1: a
  // price of 50 gives 49 to 51, and 1000 gives 990 to 1010.
  if (high == low) {
    const double pad = std::max(std::abs(high) * 0.01, 1.0);
    low -= pad;
    high += pad;
  }
  layout.low = low;
  layout.high = high;
  return layout;
}

// Price grid and labels, and time labels, at most about ten.
std::string AxesSvg(const ChartLayout& l, const std::vector<Candle>& candles) {
  std::string svg = "<g class=\"axis\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#555555\">\n";
  for (int k = 0; k <= 4; ++k) {
    const double price = l.low + (l.high - l.low) * k / 4.0;
    const double y = l.PriceY(price);
    svg += "<line x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kLeft + l.plotWidth) + "\" y1=\"" + Num(y) +
           "\" y2=\"" + Num(y) + "\" stroke=\"#e0e0e0\"/>\n";
    svg += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(y + 3) + "\" text-anchor=\"end\">" +
           Escape(Label(price)) + "</text>\n";
  }
  svg += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(l.volumeTop + 8) +
         "\" text-anchor=\"end\">" + Escape(Label(l.maxVolume)) + "</text>\n";
  // Rounding up keeps the labels to ten or fewer: 100 candles are labelled every 10th, 101 every
  // 11th.
  const size_t every = std::max<size_t>(1, (l.n + 9) / 10);
  for (size_t i = 0; i < l.n; i += every) {
    svg += "<text x=\"" + Num(l.Centre(i)) + "\" y=\"" + Num(kTop + kPriceHeight + 18) +
           "\" text-anchor=\"middle\">" + Escape(candles[i].label) + "</text>\n";
  }
  return svg + "</g>\n";
}

std::string CandlesSvg(const ChartLayout& l, const std::vector<Candle>& candles) {
  std::string svg = "<g class=\"candles\">\n";
  for (size_t i = 0; i < l.n; ++i) {
    const Candle& c = candles[i];
    if (!Drawable(c)) continue;
    const bool up = c.close >= c.open;
    const char* colour = up ? kUpColour : kDownColour;
    const double centre = l.Centre(i);
    const double top = l.PriceY(std::max(c.open, c.close));
    // With open equal to close the body would have no height; the minimum of 1 keeps it visible.
    const double bodyHeight = std::max(l.PriceY(std::min(c.open, c.close)) - top, 1.0);
    svg += std::string("<g class=\"candle ") + (up ? "up" : "down") + "\" data-label=\"" +
           Escape(c.label) + "\">";
    svg += "<line x1=\"" + Num(centre) + "\" x2=\"" + Num(centre) + "\" y1=\"" +
           Num(l.PriceY(c.high)) + "\" y2=\"" + Num(l.PriceY(c.low)) + "\" stroke=\"" + colour + "\"/>";
    svg += "<rect x=\"" + Num(centre - l.body / 2) + "\" y=\"" + Num(top) + "\" width=\"" +
           Num(l.body) + "\" height=\"" + Num(bodyHeight) + "\" fill=\"" + colour + "\" stroke=\"" +
           colour + "\"/>";
    svg += "</g>\n";
  }
  return svg + "</g>\n";
}

std::string VolumesSvg(const ChartLayout& l, const std::vector<Candle>& candles) {
  std::string svg = "<g class=\"volumes\">\n";
  for (size_t i = 0; i < l.n; ++i) {
    const Candle& c = candles[i];
    if (!Drawable(c)) continue;
    const bool up = c.close >= c.open;
    const double h = l.VolumeHeight(c.volume);
    const double x = l.Centre(i) - l.body / 2;
    // A rect is placed by its top edge, so h is subtracted to stand the bar on the base line at
    // 480.
    svg += std::string("<rect class=\"volume ") + (up ? "up" : "down") + "\" x=\"" + Num(x) +
           "\" y=\"" + Num(l.volumeTop + kVolumeHeight - h) + "\" width=\"" + Num(l.body) +
           "\" height=\"" + Num(h) + "\" fill=\"" + (up ? kUpColour : kDownColour) + "\"/>\n";
  }
  svg += "</g>\n";
  svg += "<line x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kLeft + l.plotWidth) + "\" y1=\"" +
         Num(l.volumeTop + kVolumeHeight) + "\" y2=\"" + Num(l.volumeTop + kVolumeHeight) +
         "\" stroke=\"#999999\"/>\n";
  return svg;
}

}  // namespace

std::string RenderCandleChart(const std::string& title, const std::vector<Candle>& candles) {
  const ChartLayout layout = LayOut(candles);
  const std::string width = Num(layout.width);
  const std::string height = Num(layout.height);
  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
         "\" viewBox=\"0 0 " + width + " " + height + "\">\n";
  svg += "<title>" + Escape(title) + "</title>\n";
  // Later elements paint over earlier ones, so the background comes first and the grid goes in
  // before the candles.
  svg += "<rect x=\"0\" y=\"0\" width=\"" + width + "\" height=\"" + height +
         "\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + Num(kLeft) + "\" y=\"24\" font-family=\"sans-serif\" font-size=\"14\">" +
         Escape(title) + "</text>\n";
  svg += AxesSvg(layout, candles);
  svg += CandlesSvg(layout, candles);
  svg += VolumesSvg(layout, candles);
  svg += "</svg>\n";
  return svg;
}

void WriteCandleChart(const std::string& path, const std::string& title,
                      const std::vector<Candle>& candles) {
  const std::string svg = RenderCandleChart(title, candles);
  // The file is opened only once the text is complete, and a short write throws before Commit is
  // reached.
  SafeFile file(path);
  if (std::fwrite(svg.data(), 1, svg.size(), file.Open()) != svg.size()) {
    throw OutputError("cannot write " + file.Name() + ": " + std::strerror(errno));
  }
  file.Commit();
}

}  // namespace kutil
