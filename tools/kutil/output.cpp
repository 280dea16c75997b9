#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "text.h"

namespace kutil {
namespace {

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
    for (size_t c = 0; c < row.size() && c < widths.size(); ++c) {
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t c = 0; c < widths.size(); ++c) {
      const std::string& cell = c < cells.size() ? cells[c] : std::string();
      if (c) text += "  ";
      text.append(widths[c] - std::min(widths[c], cell.size()), ' ');
      text += cell;
    }
    text.erase(text.find_last_not_of(' ') + 1);  // empty cells at the end leave no blanks
    out << text << '\n';
  };
  line(columns);
  for (const auto& row : rows) line(row);
}

Output::Output(std::string path, Format format, std::vector<std::string> columns)
    : path_(path == "-" ? std::string() : std::move(path)),
      format_(format),
      columns_(std::move(columns)) {}

Output::~Output() {
  if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

void Output::Open() {
  if (file_ != nullptr) return;
  if (path_.empty()) {
    file_ = stdout;
  } else {
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
      throw OutputError("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    ownsFile_ = true;
  }
  if (format_ == Format::Csv) Put(CsvLine(columns_));
}

void Output::Fail() {
  failed_ = true;
  throw OutputError("cannot write " +
                    (path_.empty() ? std::string("the output") : "'" + path_ + "'") + ": " +
                    std::strerror(errno));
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
  ++rows_;
}

void Output::Flush() {
  Open();
  if (format_ == Format::Table) {
    // Also a table without rows, which still shows its header.
    std::ostringstream table;
    WriteTable(table, columns_, held_);
    held_.clear();
    Put(table.str());
  }
  if (std::fflush(file_) != 0) Fail();
}

void Output::Finish() {
  Flush();
  done_ = true;
}

std::string Output::Abandon() {
  if (failed_) return "the output is incomplete";
  if (done_) return "";
  done_ = true;
  if (rows_ == 0) return "nothing was written to the output";
  Flush();
  return "the output holds only the " + std::to_string(rows_) + (rows_ == 1 ? " row" : " rows") +
         " completed before the error";
}

}  // namespace kutil
