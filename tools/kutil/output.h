// Where a subcommand's rows go: CSV with a header, or an aligned table.
//
// Rows are handed over only when complete. A CSV row is written at once, so
// a long run streams; a table is held until the end to align its columns.
// An output file is written through a temporary file (SafeFile) and put in
// place only when the run succeeds: after an error it is left as it was.
// Standard output, a FIFO or a device takes rows as they come: after an
// error the rows complete so far are still written (never half a row).
// Either way Abandon() says what the output holds, and nothing, not even the
// header, is written when a run fails before its first row.
#ifndef KUTIL_TOOL_OUTPUT_H
#define KUTIL_TOOL_OUTPUT_H

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"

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
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Row(std::vector<std::string> cells);
  // Writes what is held (a table, with its header) and flushes the file, so
  // that a reader of standard output or a FIFO has every row so far.
  void Flush();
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

  SafeFile target_;
  Format format_;
  std::vector<std::string> columns_;
  std::vector<std::vector<std::string>> held_;
  std::FILE* file_ = nullptr;
  bool done_ = false;
  bool failed_ = false;  // a write failed, so the output is incomplete
  size_t rows_ = 0;
};

}  // namespace kutil

#endif  // KUTIL_TOOL_OUTPUT_H
