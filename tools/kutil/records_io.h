// The CSV forms of ticks, second bars and day bars, and their chart candles.
//
//   ticks:       tradeDate,calendarDate,time,price,volume
//   second bars: tradeDate,calendarDate,time,open,high,low,close,volume[,flags,firstSeq,lastSeq]
//   day bars:    date,open,high,low,close,volume
//
// Columns are found by their header names (see csv.h). What kutil writes it
// can read back, so its commands chain.
#ifndef KUTIL_TOOL_RECORDS_IO_H
#define KUTIL_TOOL_RECORDS_IO_H

#include <string>
#include <vector>

#include "chart.h"
#include "csv.h"
#include "voKUtil/KUtil.h"

namespace kutil {

// A form: its columns, how a row becomes a record, and the order its rows
// must come in. Ticks and second bars must not go back in time; day bars
// must rise strictly, one a day.
struct TickForm {
  using Record = tick_K;
  static std::vector<Column> Columns();
  static Record Read(const CsvReader& csv);
};

// A row without flags is a real bar (flags RealBarFlag) with sequence
// numbers -1. Bars must be sound as KUtil::FindBarFault judges them.
struct SecBarForm {
  using Record = sec_K;
  static std::vector<Column> Columns();
  static Record Read(const CsvReader& csv);
};

struct DayBarForm {
  using Record = day_K;
  static std::vector<Column> Columns();
  static Record Read(const CsvReader& csv);
};

// A reader of one form: construct on a path, then Next() row by row.
template <class Form>
class RecordReader {
 public:
  using Record = typename Form::Record;
  RecordReader(const std::string& path, const CsvOptions& options);
  // The next record; false at the end.
  bool Next(Record& record);
  CsvReader& Csv() { return csv_; }

 private:
  CsvReader csv_;
  Record previous_{};
  size_t previousLine_ = 0;
};

using TickReader = RecordReader<TickForm>;
using SecBarReader = RecordReader<SecBarForm>;
using DayBarReader = RecordReader<DayBarForm>;

// The column names of the forms, for --columns.
std::vector<std::string> ColumnNames(const std::vector<Column>& columns);

// The cells of a bar; `decimals` as FormatNumber takes it.
std::vector<std::string> SecBarColumns();
std::vector<std::string> SecBarCells(const sec_K& bar, int decimals = -1);
std::vector<std::string> DayBarColumns();
std::vector<std::string> DayBarCells(const day_K& bar, int decimals = -1);

Candle ToCandle(const sec_K& bar);
Candle ToCandle(const day_K& bar);

}  // namespace kutil

#endif  // KUTIL_TOOL_RECORDS_IO_H
