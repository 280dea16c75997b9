// A one-pass reader of numeric CSV files whose errors name the file, the
// line and the field.
//
// Blank lines and lines starting with '#' are skipped. The first other line
// is a header, and skipped, when its first field starts with a letter.
// Fields are separated by commas; spaces around a field and one pair of
// double quotes around it are dropped.
#ifndef KUTIL_TOOL_CSV_H
#define KUTIL_TOOL_CSV_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kutil {

class CsvReader {
 public:
  // Opens `path` ("-" reads standard input). `columns` names the fields of
  // a row in order; a row holds at least `required` of them.
  CsvReader(std::string path, std::vector<std::string> columns, size_t required);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // Reads the next row; false at the end of the file.
  bool Next();

  size_t FieldCount() const { return fields_.size(); }
  std::string_view Field(size_t i) const { return fields_[i]; }
  size_t Line() const { return line_; }
  const std::string& Path() const { return path_; }
  // Bytes consumed so far, and the size of the file (0 when not known).
  std::uint64_t BytesRead() const { return bytesRead_; }
  std::uint64_t TotalBytes() const { return totalBytes_; }

  // Field i read as a value; each throws InputError naming the place.
  std::uint32_t Date(size_t i) const;
  std::uint32_t TimeOfDay(size_t i) const;
  double Number(size_t i) const;
  double NonNegative(size_t i) const;
  std::int64_t Integer(size_t i, std::int64_t lowest, std::int64_t highest) const;

  // Where the current row, or its field i, stands, as messages name it:
  // "file:line" and "file:line: field N (name)".
  std::string Where() const;
  std::string Where(size_t i) const;
  // Throws InputError "file:line: field N (name): what".
  [[noreturn]] void FailField(size_t i, const std::string& what) const;
  // Throws InputError "file:line: what".
  [[noreturn]] void FailRow(const std::string& what) const;

 private:
  bool ReadLine();
  void Split();

  std::string path_;
  std::vector<std::string> columns_;
  size_t required_;
  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  std::string_view text_;
  std::vector<std::string_view> fields_;
  size_t line_ = 0;
  bool sawFirstLine_ = false;
  std::uint64_t bytesRead_ = 0;
  std::uint64_t totalBytes_ = 0;
};

}  // namespace kutil

#endif  // KUTIL_TOOL_CSV_H
