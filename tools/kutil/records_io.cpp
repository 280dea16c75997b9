#include "records_io.h"

#include <limits>

#include "text.h"

namespace kutil {
namespace {

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::string DescribeTime(const sec_time& t) {
  return std::to_string(t.tradeDate) + " " + std::to_string(t.calendarDate) + " " +
         FormatTime(t.timeOfDay);
}

// Rows of an intraday series must not go back in time.
void CheckOrder(const CsvReader& csv, const sec_time& time, sec_time& previous,
                size_t& previousLine) {
  if (previousLine != 0 && time < previous) {
    csv.FailRow("time " + DescribeTime(time) + " is earlier than " + DescribeTime(previous) +
                " on line " + std::to_string(previousLine) + "; rows must be in time order");
  }
  previous = time;
  previousLine = csv.Line();
}

sec_time ReadTime(const CsvReader& csv) {
  return sec_time{csv.Date(0), csv.Date(1), csv.TimeOfDay(2)};
}

}  // namespace

TickReader::TickReader(const std::string& path)
    : csv_(path, {"tradeDate", "calendarDate", "time", "price", "volume"}, 5) {}

bool TickReader::Next(tick_K& tick) {
  if (!csv_.Next()) return false;
  tick = tick_K{};
  tick.time = ReadTime(csv_);
  tick.price = csv_.Number(3);
  tick.volume = csv_.NonNegative(4);
  CheckOrder(csv_, tick.time, previous_, previousLine_);
  return true;
}

SecBarReader::SecBarReader(const std::string& path)
    : csv_(path,
           {"tradeDate", "calendarDate", "time", "open", "high", "low", "close", "volume", "flags",
            "firstSeq", "lastSeq"},
           8) {}

bool SecBarReader::Next(sec_K& bar) {
  if (!csv_.Next()) return false;
  bar = sec_K{};
  bar.time = ReadTime(csv_);
  bar.open = csv_.Number(3);
  bar.high = csv_.Number(4);
  bar.low = csv_.Number(5);
  bar.close = csv_.Number(6);
  bar.volume = csv_.NonNegative(7);
  bar.flags = csv_.FieldCount() > 8
                  ? static_cast<std::int32_t>(csv_.Integer(8, kInt32Min, kInt32Max))
                  : KUtil::RealBarFlag;
  if (csv_.FieldCount() > 9)
    bar.firstSeq = static_cast<std::int32_t>(csv_.Integer(9, kInt32Min, kInt32Max));
  if (csv_.FieldCount() > 10)
    bar.lastSeq = static_cast<std::int32_t>(csv_.Integer(10, kInt32Min, kInt32Max));
  if (bar.high < bar.low)
    csv_.FailRow("high " + FormatNumber(bar.high) + " is below low " + FormatNumber(bar.low));
  CheckOrder(csv_, bar.time, previous_, previousLine_);
  return true;
}

DayBarReader::DayBarReader(const std::string& path)
    : csv_(path, {"date", "open", "high", "low", "close", "volume"}, 6) {}

bool DayBarReader::Next(day_K& bar) {
  if (!csv_.Next()) return false;
  bar = day_K{};
  bar.date = csv_.Date(0);
  bar.open = csv_.Number(1);
  bar.high = csv_.Number(2);
  bar.low = csv_.Number(3);
  bar.close = csv_.Number(4);
  bar.volume = csv_.NonNegative(5);
  if (bar.high < bar.low)
    csv_.FailRow("high " + FormatNumber(bar.high) + " is below low " + FormatNumber(bar.low));
  if (previousLine_ != 0 && bar.date <= previous_) {
    csv_.FailRow("date " + std::to_string(bar.date) + " does not come after " +
                 std::to_string(previous_) + " on line " + std::to_string(previousLine_) +
                 "; day bars must be in date order, one a day");
  }
  previous_ = bar.date;
  previousLine_ = csv_.Line();
  return true;
}

std::vector<std::string> SecBarColumns() {
  return {"tradeDate", "calendarDate", "time",  "open",     "high",   "low",
          "close",     "volume",       "flags", "firstSeq", "lastSeq"};
}

std::vector<std::string> SecBarCells(const sec_K& bar) {
  return {std::to_string(bar.time.tradeDate),
          std::to_string(bar.time.calendarDate),
          FormatTime(bar.time.timeOfDay),
          FormatNumber(bar.open),
          FormatNumber(bar.high),
          FormatNumber(bar.low),
          FormatNumber(bar.close),
          FormatNumber(bar.volume),
          std::to_string(bar.flags),
          std::to_string(bar.firstSeq),
          std::to_string(bar.lastSeq)};
}

std::vector<std::string> DayBarColumns() {
  return {"date", "open", "high", "low", "close", "volume"};
}

std::vector<std::string> DayBarCells(const day_K& bar) {
  return {std::to_string(bar.date), FormatNumber(bar.open),  FormatNumber(bar.high),
          FormatNumber(bar.low),    FormatNumber(bar.close), FormatNumber(bar.volume)};
}

Candle ToCandle(const sec_K& bar) {
  return Candle{
      FormatClock(bar.time.timeOfDay), bar.open, bar.high, bar.low, bar.close, bar.volume};
}

Candle ToCandle(const day_K& bar) {
  return Candle{std::to_string(bar.date), bar.open, bar.high, bar.low, bar.close, bar.volume};
}

}  // namespace kutil
