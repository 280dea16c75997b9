// The CSV forms of ticks, second bars and day bars, and their chart candles.
//
//   ticks:       tradeDate,calendarDate,time,price,volume
//   second bars: tradeDate,calendarDate,time,open,high,low,close,volume[,flags,firstSeq,lastSeq]
//   day bars:    date,open,high,low,close,volume
//
// What kutil writes it can read back, so its commands chain.
#ifndef KUTIL_TOOL_RECORDS_IO_H
#define KUTIL_TOOL_RECORDS_IO_H

#include <string>
#include <vector>

#include "chart.h"
#include "csv.h"
#include "voKUtil/KUtil.h"

namespace kutil {

// Readers of one CSV form: construct on a path, then Next() row by row.
class TickReader {
 public:
  explicit TickReader(const std::string& path);
  // The next tick; false at the end. Ticks must come in time order.
  bool Next(tick_K& tick);
  CsvReader& Csv() { return csv_; }

 private:
  CsvReader csv_;
  sec_time previous_;
  size_t previousLine_ = 0;
};

class SecBarReader {
 public:
  explicit SecBarReader(const std::string& path);
  // The next bar; false at the end. Bars must come in time order. A row
  // without flags is a real bar (flags 16) with sequence numbers -1.
  bool Next(sec_K& bar);
  CsvReader& Csv() { return csv_; }

 private:
  CsvReader csv_;
  sec_time previous_;
  size_t previousLine_ = 0;
};

class DayBarReader {
 public:
  explicit DayBarReader(const std::string& path);
  // The next bar; false at the end. Dates must rise strictly.
  bool Next(day_K& bar);
  CsvReader& Csv() { return csv_; }

 private:
  CsvReader csv_;
  std::uint32_t previous_ = 0;
  size_t previousLine_ = 0;
};

std::vector<std::string> SecBarColumns();
std::vector<std::string> SecBarCells(const sec_K& bar);
std::vector<std::string> DayBarColumns();
std::vector<std::string> DayBarCells(const day_K& bar);

Candle ToCandle(const sec_K& bar);
Candle ToCandle(const day_K& bar);

}  // namespace kutil

#endif  // KUTIL_TOOL_RECORDS_IO_H
