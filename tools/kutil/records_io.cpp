/*
 * Turns CSV rows into ticks, second bars and day bars, and bars back into cells and chart candles.
 * RecordReader::Next drives the reading: it advances the CsvReader, lets the form's Read build and
 * check the record, then compares it with the one before through the CheckOrder overload for its
 * type. Read takes fields by their position in the form's Columns list, and the Cells functions
 * write in that same order under a header made from it, so the three must change together.
 */
#include "records_io.h"

#include <limits>

#include "text.h"

namespace kutil {
namespace {

// Held as 64-bit values because they are the bounds for csv.Integer, which works on the wider type
// before ReadInt32 narrows the result.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::string DescribeTime(const sec_time& t) {
  return std::to_string(t.tradeDate) + " " + std::to_string(t.calendarDate) + " " +
         FormatTime(t.timeOfDay);
}

// Relies on tradeDate, calendarDate and time being columns 0 to 2, which holds for ticks and
// second bars but not for day bars.
sec_time ReadTime(const CsvReader& csv) {
  return sec_time{csv.Date(0), csv.Date(1), csv.TimeOfDay(2)};
}

std::int32_t ReadInt32(const CsvReader& csv, size_t i) {
  return static_cast<std::int32_t>(csv.Integer(i, kInt32Min, kInt32Max));
}

// The order check of each form: ticks and second bars by their time stamp,
// day bars by their date.
void CheckOrder(const CsvReader& csv, const sec_time& previous, size_t previousLine,
                const sec_time& time) {
  // A previousLine of 0 means that no row has been read yet, so the first row is not compared.
  // Equal times pass, since many ticks can share one time stamp.
  if (previousLine != 0 && time < previous) {
    csv.FailRow("time " + DescribeTime(time) + " is earlier than " + DescribeTime(previous) +
                " on line " + std::to_string(previousLine) + "; rows must be in time order");
  }
}

void CheckOrder(const CsvReader& csv, const tick_K& previous, size_t previousLine,
                const tick_K& tick) {
  CheckOrder(csv, previous.time, previousLine, tick.time);
}

void CheckOrder(const CsvReader& csv, const sec_K& previous, size_t previousLine,
                const sec_K& bar) {
  CheckOrder(csv, previous.time, previousLine, bar.time);
}

void CheckOrder(const CsvReader& csv, const day_K& previous, size_t previousLine,
                const day_K& bar) {
  // Unlike the time check, this also refuses an equal date: 20240105 after 20240105 fails, as a
  // day may have only one bar.
  if (previousLine != 0 && bar.date <= previous.date) {
    csv.FailRow("date " + std::to_string(bar.date) + " does not come after " +
                std::to_string(previous.date) + " on line " + std::to_string(previousLine) +
                "; day bars must be in date order, one a day");
  }
}

}  // namespace

std::vector<Column> TickForm::Columns() {
  return {{"tradeDate"}, {"calendarDate"}, {"time"}, {"price"}, {"volume"}};
}

tick_K TickForm::Read(const CsvReader& csv) {
  tick_K tick;
  tick.time = ReadTime(csv);
  tick.price = csv.Number(3);
  tick.volume = csv.Number(4);
  // A volume of zero is accepted; only a value below it fails, and the message quotes the field as
  // the file has it.
  if (tick.volume < 0) csv.FailField(4, Quote(csv.Field(4)) + " is negative");
  return tick;
}

// The columns marked false may be absent from the file, so Read must ask Has before it takes one
// of them.
std::vector<Column> SecBarForm::Columns() {
  return {{"tradeDate"}, {"calendarDate"}, {"time"},          {"open"},
          {"high"},      {"low"},          {"close"},         {"volume"},
          {"flags", false}, {"firstSeq", false}, {"lastSeq", false}};
}

sec_K SecBarForm::Read(const CsvReader& csv) {
  sec_K bar;
  bar.time = ReadTime(csv);
  bar.open = csv.NumberOrMissing(3);
  bar.high = csv.NumberOrMissing(4);
  bar.low = csv.NumberOrMissing(5);
  bar.close = csv.NumberOrMissing(6);
  bar.volume = csv.NumberOrMissing(7);
  bar.flags = csv.Has(8) ? ReadInt32(csv, 8) : KUtil::RealBarFlag;
  // Each optional column is tested by itself, so a file may carry flags without sequence numbers;
  // a number not given keeps the value that a new sec_K has.
  if (csv.Has(9)) bar.firstSeq = ReadInt32(csv, 9);
  if (csv.Has(10)) bar.lastSeq = ReadInt32(csv, 10);
  // Runs after the fields are filled, because the library judges the bar as a whole.
  if (const std::string fault = KUtil::FindBarFault(bar); !fault.empty()) csv.FailRow(fault);
  return bar;
}

std::vector<Column> DayBarForm::Columns() {
  // The day bars of kutil bars --day carry their date as tradeDate.
  return {{"date", true, "tradeDate"}, {"open"}, {"high"}, {"low"}, {"close"}, {"volume"}};
}

day_K DayBarForm::Read(const CsvReader& csv) {
  day_K bar;
  bar.date = csv.Date(0);
  bar.open = csv.NumberOrMissing(1);
  bar.high = csv.NumberOrMissing(2);
  bar.low = csv.NumberOrMissing(3);
  bar.close = csv.NumberOrMissing(4);
  bar.volume = csv.NumberOrMissing(5);
  if (const std::string fault = KUtil::FindBarFault(bar); !fault.empty()) csv.FailRow(fault);
  return bar;
}

template <class Form>
RecordReader<Form>::RecordReader(const std::string& path, const CsvOptions& options)
    : csv_(path, Form::Columns(), options) {}

template <class Form>
bool RecordReader<Form>::Next(Record& record) {
  if (!csv_.Next()) return false;
  record = Form::Read(csv_);
  // Must come before previous_ is replaced, or the record would be compared with itself. The
  // caller's record is already overwritten by then, even when the check throws.
  CheckOrder(csv_, previous_, previousLine_, record);
  previous_ = record;
  // The line is kept with the record so that an order error can name both rows; setting it also
  // turns the check on for the next row.
  previousLine_ = csv_.Line();
  return true;
}

// The member templates are defined in this source file, so other files can link only to the forms
// instantiated here; a new form needs its own line.
template class RecordReader<TickForm>;
template class RecordReader<SecBarForm>;
template class RecordReader<DayBarForm>;

std::vector<std::string> ColumnNames(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  for (const Column& column : columns) names.push_back(column.name);
  return names;
}

std::vector<std::string> SecBarColumns() { return ColumnNames(SecBarForm::Columns()); }

// Writes all eleven cells, the optional ones included, so that each row matches the header from
// SecBarColumns and SecBarForm can read it back.
std::vector<std::string> SecBarCells(const sec_K& bar, int decimals) {
  return {FormatDate(bar.time.tradeDate),
          FormatDate(bar.time.calendarDate),
          FormatTime(bar.time.timeOfDay),
          FormatNumber(bar.open, decimals),
          FormatNumber(bar.high, decimals),
          FormatNumber(bar.low, decimals),
          FormatNumber(bar.close, decimals),
          FormatNumber(bar.volume, decimals),
          std::to_string(bar.flags),
          std::to_string(bar.firstSeq),
          std::to_string(bar.lastSeq)};
}

std::vector<std::string> DayBarColumns() { return ColumnNames(DayBarForm::Columns()); }

std::vector<std::string> DayBarCells(const day_K& bar, int decimals) {
  return {FormatDate(bar.date),              FormatNumber(bar.open, decimals),
          FormatNumber(bar.high, decimals),  FormatNumber(bar.low, decimals),
          FormatNumber(bar.close, decimals), FormatNumber(bar.volume, decimals)};
}

// The label is the clock time alone, so bars at the same time on different dates get the same
// label; flags and sequence numbers are not carried over.
Candle ToCandle(const sec_K& bar) {
  return Candle{
      FormatClock(bar.time.timeOfDay), bar.open, bar.high, bar.low, bar.close, bar.volume};
}

Candle ToCandle(const day_K& bar) {
  return Candle{FormatDate(bar.date), bar.open, bar.high, bar.low, bar.close, bar.volume};
}

}  // namespace kutil
