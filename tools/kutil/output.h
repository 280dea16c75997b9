// Where a subcommand's rows go: CSV with a header, or an aligned table.
//
// Rows are handed over only when complete. A CSV row is written at once, so
// a long run streams; a table is held until the end to align its columns.
// After an error the rows complete so far are still written (never half a
// row) and Abandon() says what the output holds. Nothing, not even the
// header, is written when a run fails before its first row, and an output
// file is not created then.
#ifndef KUTIL_TOOL_OUTPUT_H
#define KUTIL_TOOL_OUTPUT_H

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kutil {

enum class Format { Csv, Table };

// Writes `rows` under `columns` with every column right-aligned to its widest
// cell, two spaces apart.
void WriteTable(std::ostream& out, const std::vector<std::string>& columns,
                const std::vector<std::vector<std::string>>& rows);

class Output {
 public:
  // `path` empty or "-": standard output.
  Output(std::string path, Format format, std::vector<std::string> columns);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Row(std::vector<std::string> cells);
  // Ends a successful run: the header at least is written.
  void Finish();
  // Ends a failed run: writes the complete rows still held and returns a
  // sentence saying what the output holds (empty when it was finished).
  std::string Abandon();

 private:
  void Open();
  // Marks the output incomplete and throws the OutputError of the last write.
  [[noreturn]] void Fail();
  void Put(const std::string& text);
  // Writes what is held (a table, with its header) and flushes the file.
  void Flush();

  std::string path_;
  Format format_;
  std::vector<std::string> columns_;
  std::vector<std::vector<std::string>> held_;
  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  bool done_ = false;
  bool failed_ = false;  // a write failed, so the output is incomplete
  size_t rows_ = 0;
};

}  // namespace kutil

#endif  // KUTIL_TOOL_OUTPUT_H
