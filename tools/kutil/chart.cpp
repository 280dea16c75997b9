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

std::string Label(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

bool Drawable(const Candle& c) {
  return std::isfinite(c.open) && std::isfinite(c.high) && std::isfinite(c.low) &&
         std::isfinite(c.close);
}

}  // namespace

std::string RenderCandleChart(const std::string& title, const std::vector<Candle>& candles) {
  const size_t n = candles.size();
  const double plotWidth = std::clamp(static_cast<double>(n) * 8.0, 600.0, 4000.0);
  const double step = n ? plotWidth / static_cast<double>(n) : plotWidth;
  const double body = std::max(step * 0.7, 0.5);
  const double width = kLeft + plotWidth + kRight;
  const double height = kTop + kPriceHeight + kGap + kVolumeHeight + kBottom;

  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  double maxVolume = 0;
  for (const Candle& c : candles) {
    if (!Drawable(c)) continue;
    low = std::min({low, c.low, c.high, c.open, c.close});
    high = std::max({high, c.low, c.high, c.open, c.close});
    if (std::isfinite(c.volume)) maxVolume = std::max(maxVolume, c.volume);
  }
  if (!(low <= high)) {
    low = 0;
    high = 1;
  }
  if (high == low) {
    const double pad = std::max(std::abs(high) * 0.01, 1.0);
    low -= pad;
    high += pad;
  }
  const double range = high - low;
  auto priceY = [&](double price) { return kTop + (high - price) / range * kPriceHeight; };
  const double volumeTop = kTop + kPriceHeight + kGap;
  auto volumeHeight = [&](double volume) {
    if (maxVolume <= 0 || !std::isfinite(volume) || volume <= 0) return 0.0;
    return volume / maxVolume * kVolumeHeight;
  };

  std::string svg;
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(width) + "\" height=\"" +
         Num(height) + "\" viewBox=\"0 0 " + Num(width) + " " + Num(height) + "\">\n";
  svg += "<title>" + Escape(title) + "</title>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + Num(width) + "\" height=\"" + Num(height) +
         "\" fill=\"#ffffff\"/>\n";
  svg += "<text x=\"" + Num(kLeft) + "\" y=\"24\" font-family=\"sans-serif\" font-size=\"14\">" +
         Escape(title) + "</text>\n";

  // Price grid and labels.
  svg += "<g class=\"axis\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#555555\">\n";
  for (int k = 0; k <= 4; ++k) {
    const double price = low + range * k / 4.0;
    const double y = priceY(price);
    svg += "<line x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kLeft + plotWidth) + "\" y1=\"" + Num(y) +
           "\" y2=\"" + Num(y) + "\" stroke=\"#e0e0e0\"/>\n";
    svg += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(y + 3) + "\" text-anchor=\"end\">" +
           Escape(Label(price)) + "</text>\n";
  }
  svg += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(volumeTop + 8) +
         "\" text-anchor=\"end\">" + Escape(Label(maxVolume)) + "</text>\n";
  // Time labels, at most about ten.
  const size_t every = std::max<size_t>(1, (n + 9) / 10);
  for (size_t i = 0; i < n; i += every) {
    const double x = kLeft + step * (static_cast<double>(i) + 0.5);
    svg += "<text x=\"" + Num(x) + "\" y=\"" + Num(kTop + kPriceHeight + 18) +
           "\" text-anchor=\"middle\">" + Escape(candles[i].label) + "</text>\n";
  }
  svg += "</g>\n";

  svg += "<g class=\"candles\">\n";
  for (size_t i = 0; i < n; ++i) {
    const Candle& c = candles[i];
    if (!Drawable(c)) continue;
    const bool up = c.close >= c.open;
    const char* colour = up ? kUpColour : kDownColour;
    const double centre = kLeft + step * (static_cast<double>(i) + 0.5);
    const double top = priceY(std::max(c.open, c.close));
    const double bodyHeight = std::max(priceY(std::min(c.open, c.close)) - top, 1.0);
    svg += std::string("<g class=\"candle ") + (up ? "up" : "down") + "\" data-label=\"" +
           Escape(c.label) + "\">";
    svg += "<line x1=\"" + Num(centre) + "\" x2=\"" + Num(centre) + "\" y1=\"" +
           Num(priceY(c.high)) + "\" y2=\"" + Num(priceY(c.low)) + "\" stroke=\"" + colour + "\"/>";
    svg += "<rect x=\"" + Num(centre - body / 2) + "\" y=\"" + Num(top) + "\" width=\"" +
           Num(body) + "\" height=\"" + Num(bodyHeight) + "\" fill=\"" + colour + "\" stroke=\"" +
           colour + "\"/>";
    svg += "</g>\n";
  }
  svg += "</g>\n";

  svg += "<g class=\"volumes\">\n";
  for (size_t i = 0; i < n; ++i) {
    const Candle& c = candles[i];
    if (!Drawable(c)) continue;
    const bool up = c.close >= c.open;
    const double h = volumeHeight(c.volume);
    const double x = kLeft + step * (static_cast<double>(i) + 0.5) - body / 2;
    svg += std::string("<rect class=\"volume ") + (up ? "up" : "down") + "\" x=\"" + Num(x) +
           "\" y=\"" + Num(volumeTop + kVolumeHeight - h) + "\" width=\"" + Num(body) +
           "\" height=\"" + Num(h) + "\" fill=\"" + (up ? kUpColour : kDownColour) + "\"/>\n";
  }
  svg += "</g>\n";
  svg += "<line x1=\"" + Num(kLeft) + "\" x2=\"" + Num(kLeft + plotWidth) + "\" y1=\"" +
         Num(volumeTop + kVolumeHeight) + "\" y2=\"" + Num(volumeTop + kVolumeHeight) +
         "\" stroke=\"#999999\"/>\n";
  svg += "</svg>\n";
  return svg;
}

void WriteCandleChart(const std::string& path, const std::string& title,
                      const std::vector<Candle>& candles) {
  const std::string svg = RenderCandleChart(title, candles);
  SafeFile file(path);
  if (std::fwrite(svg.data(), 1, svg.size(), file.Open()) != svg.size()) {
    throw OutputError("cannot write " + file.Name() + ": " + std::strerror(errno));
  }
  file.Commit();
}

}  // namespace kutil
