/*
 * Sends rows to a target that is opened as late as possible: CSV rows go straight through Put,
 * while table rows wait in held_ until Flush can measure the columns. Finish flushes and then
 * commits the target; Abandon is the other ending, for a run that failed. Failed writes and
 * flushes meet in Fail, whose failed_ flag tells Abandon not to try writing again.
 */
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "text.h"

namespace kutil {
namespace {

// Cells are joined as they are, without quoting, so callers must pass text that holds no comma or
// line break.
std::string CsvLine(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) line += ',';
    line += cells[i];
  }
  return line + '\n';
}

}  // namespace

void WriteTable(std::ostream& out, const std::vector<std::string>& columns,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) widths[c] = columns[c].size();
  for (const auto& row : rows) {
    // Cells beyond the last column are ignored, and a short row leaves the remaining widths alone.
    for (size_t c = 0; c < row.size() && c < widths.size(); ++c) {
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t c = 0; c < widths.size(); ++c) {
      const std::string& cell = c < cells.size() ? cells[c] : std::string();
      if (c) text += "  ";
      // Padding goes before the cell: width 6 and cell 9.5 give three blanks. The min keeps the
      // unsigned subtraction from wrapping.
      text.append(widths[c] - std::min(widths[c], cell.size()), ' ');
      text += cell;
    }
    // For a line of blanks alone, find_last_not_of gives npos, and npos + 1 is 0, so the whole
    // text is erased.
    text.erase(text.find_last_not_of(' ') + 1);  // empty cells at the end leave no blanks
    out << text << '\n';
  };
  line(columns);
  for (const auto& row : rows) line(row);
}

Output::Output(std::string path, Format format, std::vector<std::string> columns)
    : target_(std::move(path)), format_(format), columns_(std::move(columns)) {}

// Repeated calls do nothing, which is why the CSV header is written once, ahead of the first row.
void Output::Open() {
  if (file_ != nullptr) return;
  file_ = target_.Open();
  if (format_ == Format::Csv) Put(CsvLine(columns_));
}

void Output::Fail() {
  failed_ = true;
  throw OutputError("cannot write " + target_.Name() + ": " + std::strerror(errno));
}

void Output::Put(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) Fail();
}

void Output::Row(std::vector<std::string> cells) {
  if (format_ == Format::Table) {
    held_.push_back(std::move(cells));
  } else {
    Open();
    Put(CsvLine(cells));
  }
  // Counted after the write, so a row whose Put threw is not included.
  ++rows_;
}

void Output::Flush() {
  Open();
  if (format_ == Format::Table) {
    // Also a table without rows, which still shows its header.
    std::ostringstream table;
    WriteTable(table, columns_, held_);
    // Cleared before Put, so a failed write cannot lead to the same rows being laid out again.
    held_.clear();
    Put(table.str());
  }
  if (std::fflush(file_) != 0) Fail();
}

void Output::Finish() {
  Flush();
  target_.Commit();
  // Set last: if the flush or the commit throws, Abandon still has its work to do.
  done_ = true;
}

std::string Output::Abandon() {
  if (done_) return "";
  // Set before the steps that can throw, so a second call returns the empty string.
  done_ = true;
  if (file_ != nullptr && !target_.Direct()) {
    target_.Discard();
    return "nothing was written to " + target_.Name();
  }
  if (failed_) return "the output is incomplete";
  if (rows_ == 0) return "nothing was written to " + target_.Name();
  Flush();
  return "the output holds only the " + std::to_string(rows_) + (rows_ == 1 ? " row" : " rows") +
         " completed before the error";
}

}  // namespace kutil
