// A one-pass reader of numeric CSV files that reads its columns by the names
// in the file's header and whose errors name the file, the line and the
// field.
//
// Blank lines and lines starting with '#' are skipped. The first other line
// is the header: each column the reader wants is found by its name, without
// regard to case or surrounding spaces (or by the name --columns gives it);
// other columns are ignored. A file without a header is read only with
// --no-header, in the documented column order. A UTF-8 byte-order mark is
// skipped, CRLF line ends are taken, fields are separated by the delimiter
// (comma, semicolon or tab), and spaces and one pair of double quotes
// around a field are dropped.
#ifndef KUTIL_TOOL_CSV_H
#define KUTIL_TOOL_CSV_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace CLI {
class App;
}

namespace kutil {

// --delimiter, --no-header and --columns of the commands that read CSV.
struct CsvArgs {
  std::string delimiter = ",";
  bool noHeader = false;
  std::vector<std::string> columns;  // NAME=HEADER items

  void AddTo(CLI::App& command);
};

struct CsvOptions {
  char delimiter = ',';
  bool header = true;
  // A column's name in the file's header, where it is not the column's own.
  std::vector<std::pair<std::string, std::string>> names;
};

// Checks the arguments. `known` lists the column names the command reads,
// which --columns may rename.
CsvOptions Resolve(const CsvArgs& args, const std::vector<std::string>& known);

// A column a reader wants; an optional one may be missing from the file.
// `alias` is another header name it is found by when the header lacks its
// own (a day bar's date under the tradeDate of the bar files kutil writes).
struct Column {
  Column(std::string name_, bool required_ = true, std::string alias_ = {})
      : name(std::move(name_)), required(required_), alias(std::move(alias_)) {}
  std::string name;
  bool required = true;
  std::string alias;
};

class CsvReader {
 public:
  // Opens `path` ("-" reads standard input) and reads its header.
  CsvReader(std::string path, std::vector<Column> columns, const CsvOptions& options);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Reads the next row; false at the end of the file.
  bool Next();

  // Column i (in the reader's order) is in the current row.
  bool Has(size_t i) const { return index_[i] != kAbsent && index_[i] < fields_.size(); }
  std::string_view Field(size_t i) const { return fields_[index_[i]]; }
  size_t Line() const { return line_; }
  const std::string& Path() const { return path_; }
  // Rows read so far.
  std::uint64_t Rows() const { return rows_; }
  // Bytes consumed so far, and the size of the file (0 when not known).
  std::uint64_t BytesRead() const { return bytesRead_; }
  std::uint64_t TotalBytes() const { return totalBytes_; }

  // Column i read as a value; each throws InputError naming the place.
  std::uint32_t Date(size_t i) const;
  std::uint32_t TimeOfDay(size_t i) const;
  double Number(size_t i) const;
  // A number, or the no-value marker KUtil::InvalidDoubleValue for an empty
  // cell, as kutil writes it.
  double NumberOrMissing(size_t i) const;
  std::int64_t Integer(size_t i, std::int64_t lowest, std::int64_t highest) const;

  // Where the current row, or its column i, stands, as messages name it:
  // "file:line" and "file:line: field N (name)".
  std::string Where() const;
  std::string Where(size_t i) const;
  // Throws InputError "file:line: field N (name): what".
  [[noreturn]] void FailField(size_t i, const std::string& what) const;
  // Throws InputError "file:line: what".
  [[noreturn]] void FailRow(const std::string& what) const;

 private:
  static constexpr size_t kAbsent = static_cast<size_t>(-1);

  void Release();
  bool ReadLine();
  void Split();
  bool NextLine();
  void MapHeader();
  void CheckWidth() const;

  std::string path_;
  std::vector<Column> columns_;
  CsvOptions options_;
  std::vector<size_t> index_;  // the field of each column
  size_t width_ = 0;           // fields of a row: the header's; 0 without a header
  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  std::string_view text_;
  std::vector<std::string_view> fields_;
  size_t line_ = 0;
  std::uint64_t rows_ = 0;
  bool pending_ = false;  // the first line holds a row, read before it was asked for
  std::uint64_t bytesRead_ = 0;
  std::uint64_t totalBytes_ = 0;
};

}  // namespace kutil

#endif  // KUTIL_TOOL_CSV_H
