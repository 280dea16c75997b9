/*
 * Reads delimited text one line at a time and hands out each row's fields as checked values. The
 * constructor opens the input and takes the first line with fields, either to map wanted columns
 * to field positions or to hold it back as the first row. Each call of Next then loads and
 * width-checks one row, which Date, Number and the other getters convert. The line and its fields
 * are views into one getline buffer, so a field is good only until the following Next. Bad content
 * ends in an InputError that names the place.
 */
#include "csv.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <CLI/CLI.hpp>

#include "text.h"
#include "voKUtil/Records.h"
#include "voKUtil/TradingCalendar.h"

namespace kutil {
namespace {

// Returns a view into the caller's text, so nothing is copied. Carriage returns and newlines are
// dropped at the end only, which is how CRLF and LF lines come out alike.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Folds ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale. Trimming first lets " Price " match "price".
std::string Lower(std::string_view text) {
  std::string out(Trim(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

void CsvArgs::AddTo(CLI::App& command) {
  command
      .add_option("--delimiter", delimiter,
                  "field separator of the input: ',' (the default), ';' or tab ('\\t' or 'tab')")
      ->type_name("CHAR");
  command.add_flag("--no-header", noHeader,
                   "the input has no header row: its columns come in the documented order");
  command
      .add_option("--columns", columns,
                  "the input's names of kutil's columns, e.g. price=LastPrice,volume=Volume")
      ->delimiter(',')
      ->type_name("NAME=HEADER,...");
}

CsvOptions Resolve(const CsvArgs& args, const std::vector<std::string>& known) {
  CsvOptions options;
  if (args.delimiter == "," || args.delimiter == ";") {
    options.delimiter = args.delimiter[0];
  } else if (args.delimiter == "\t" || args.delimiter == "\\t" || args.delimiter == "tab") {
    options.delimiter = '\t';
  } else {
    throw InputError("--delimiter: " + Quote(args.delimiter) +
                     " is not one of ',' ';' and tab ('\\t' or 'tab')");
  }
  options.header = !args.noHeader;
  if (args.noHeader && !args.columns.empty()) {
    throw InputError("--columns names header columns, so it does not go with --no-header");
  }
  for (const std::string& item : args.columns) {
    // Splits at the first '=': price=LastPrice gives "price" and "LastPrice". Without an '=' the
    // whole item becomes the name and the header stays empty, which is refused below.
    const auto equals = item.find('=');
    const std::string name = Lower(item.substr(0, equals));
    const std::string header =
        equals == std::string::npos ? std::string() : std::string(Trim(item.substr(equals + 1)));
    const auto column = std::find_if(known.begin(), known.end(),
                                     [&](const std::string& k) { return Lower(k) == name; });
    if (column == known.end() || header.empty()) {
      throw InputError("--columns: " + Quote(item) + " is not NAME=HEADER with NAME one of " +
                       JoinNames(known));
    }
    // Stores the command's own spelling of the name, not the typed one, because MapHeader compares
    // it exactly.
    options.names.emplace_back(*column, header);
  }
  return options;
}

// index_ takes its size from the member columns_, since the parameter has been moved from by then.
// That relies on columns_ being declared before index_.
CsvReader::CsvReader(std::string path, std::vector<Column> columns, const CsvOptions& options)
    : path_(std::move(path)),
      columns_(std::move(columns)),
      options_(options),
      index_(columns_.size(), kAbsent) {
  if (path_ == "-") {
    file_ = stdin;
    path_ = "<stdin>";
  } else {
    file_ = std::fopen(path_.c_str(), "rb");
    if (file_ == nullptr) {
      throw InputError("cannot open '" + path_ + "': " + std::strerror(errno));
    }
    ownsFile_ = true;
  }
  struct stat info {};
  // Opening a directory for reading can succeed and fail only at the first read, so it is refused
  // here by name. Only a regular file has a size worth reporting; for a pipe totalBytes_ stays 0.
  if (fstat(fileno(file_), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      if (ownsFile_) std::fclose(file_);
      file_ = nullptr;
      throw InputError("cannot read '" + path_ + "': it is a directory");
    }
    if (S_ISREG(info.st_mode)) totalBytes_ = static_cast<std::uint64_t>(info.st_size);
  }
  try {
    if (!NextLine()) return;  // an empty file: no header, no rows
    if (options_.header) {
      MapHeader();
    } else {
      // Without a header column i is simply field i. The line just read is already data, so
      // pending_ makes the first Next return it instead of reading past it.
      for (size_t i = 0; i < columns_.size(); ++i) index_[i] = i;
      pending_ = true;
    }
  } catch (...) {
    Release();  // no destructor runs for a constructor that throws
    throw;
  }
}

CsvReader::~CsvReader() { Release(); }

// Can run twice without harm, as both pointers are cleared. Standard input is left open, and the
// buffer goes to free because getline allocates it with malloc.
void CsvReader::Release() {
  if (ownsFile_ && file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  std::free(buffer_);
  buffer_ = nullptr;
}

bool CsvReader::ReadLine() {
  // getline returns -1 both at the end and on an error, and ferror tells them apart. Clearing
  // errno keeps a stale code out of the message; if none was set, EIO stands in.
  errno = 0;
  const ssize_t length = getline(&buffer_, &capacity_, file_);
  if (length < 0) {
    if (std::ferror(file_)) {
      throw InputError("cannot read '" + path_ + "': " + std::strerror(errno ? errno : EIO));
    }
    return false;
  }
  ++line_;
  // Counts the raw line with its newline and any byte-order mark, so the sum can be compared with
  // the file size.
  bytesRead_ += static_cast<std::uint64_t>(length);
  text_ = std::string_view(buffer_, static_cast<size_t>(length));
  if (line_ == 1 && text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text_.remove_prefix(kByteOrderMark.size());  // as Excel starts a UTF-8 file
  }
  text_ = Trim(text_);
  // The view carries its length, so a NUL inside the line is seen rather than ending it. This runs
  // before comments are skipped, so comment lines are checked too.
  if (text_.find('\0') != std::string_view::npos) FailRow("holds a NUL byte: not a text file");
  return true;
}

// Yields at least one field and keeps empty ones: with commas, "1,,3" gives "1", "" and "3".
// Quotes are dropped only as a pair, so a lone quote character stays in the field.
void CsvReader::Split() {
  fields_.clear();
  std::string_view rest = text_;
  while (true) {
    const auto end = rest.find(options_.delimiter);
    std::string_view field = Trim(rest.substr(0, end));
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
      field = Trim(field.substr(1, field.size() - 2));
    }
    fields_.push_back(field);
    // The last field must end the loop here: npos + 1 wraps to 0, so the next step would remove
    // nothing and repeat forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

// The next line that holds fields, split.
bool CsvReader::NextLine() {
  while (ReadLine()) {
    if (text_.empty() || text_.front() == '#') continue;
    Split();
    return true;
  }
  return false;
}

// Fills index_ with the field position of each wanted column. With the header "Date,Price,Volume"
// and the columns price and volume, index_ becomes 1 and 2 and width_ becomes 3.
void CsvReader::MapHeader() {
  std::vector<std::string> found;
  for (const std::string_view field : fields_) found.push_back(Lower(field));
  std::vector<std::string> missing;
  for (size_t i = 0; i < columns_.size(); ++i) {
    std::string wanted = columns_[i].name;
    for (const auto& [name, header] : options_.names) {
      // If --columns renames one column twice, the last item wins.
      if (name == columns_[i].name) wanted = header;
    }
    const auto find = [&](const std::string& name) {
      const std::string key = Lower(name);
      // Goes on after a match so that a second field of the same name is caught. Repeated names
      // among columns nobody asked for pass unnoticed.
      for (size_t f = 0; f < found.size(); ++f) {
        if (found[f] != key) continue;
        if (index_[i] != kAbsent) {
          FailRow("the header names column " + Quote(name) + " twice, as fields " +
                  std::to_string(index_[i] + 1) + " and " + std::to_string(f + 1));
        }
        index_[i] = f;
      }
    };
    find(wanted);
    // The alias only stands in for the column's own name, never for one --columns gives.
    if (index_[i] == kAbsent && wanted == columns_[i].name && !columns_[i].alias.empty()) {
      find(columns_[i].alias);
    }
    if (index_[i] == kAbsent && columns_[i].required) missing.push_back(wanted);
  }
  // Split gives at least one field, so this is never 0, and CheckWidth can take 0 to mean that
  // there was no header.
  width_ = fields_.size();
  if (missing.empty()) return;
  std::string header;
  for (const std::string_view field : fields_) header += (header.empty() ? "" : ",") + std::string(field);
  std::vector<std::string> names;
  for (const Column& column : columns_) names.push_back(column.name);
  // When every required column is missing and the first field is a number, the row is most likely
  // data, so the message points to --no-header instead of listing missing names.
  if (missing.size() == static_cast<size_t>(std::count_if(
                            columns_.begin(), columns_.end(), [](const Column& c) { return c.required; })) &&
      ParseNumber(fields_[0])) {
    FailRow("the first row " + Quote(text_) +
            " is data, not a header; give the file a header naming its columns (" +
            JoinNames(names) + ") or read it with --no-header in that order");
  }
  FailRow("the header has no column " + Quote(missing[0]) +
          (missing.size() > 1 ? " (nor " + JoinNames({missing.begin() + 1, missing.end()}) + ")"
                              : std::string()) +
          "; the columns found are " + Quote(header) +
          "; --columns maps other names, e.g. --columns " + columns_.front().name + "=" +
          (fields_.empty() ? std::string("NAME") : std::string(fields_[0])));
}

void CsvReader::CheckWidth() const {
  std::vector<std::string> names;
  for (const Column& column : columns_) names.push_back(column.name);
  if (width_ != 0) {
    // A row may end before optional columns, as a second bar without flags.
    size_t needed = 0;
    // A row must reach the last required column and may not pass the header's width. If the
    // required columns are fields 1 and 3 of a four-field header, needed is 3, so rows of 3 or 4
    // fields pass. Field can then be used for required columns, while optional ones need Has
    // first.
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].required) needed = std::max(needed, index_[i] + 1);
    }
    if (fields_.size() > width_ || fields_.size() < needed) {
      FailRow("expected " + (needed == width_ ? std::to_string(width_)
                                              : std::to_string(needed) + " to " + std::to_string(width_)) +
              " fields as the header has, found " + std::to_string(fields_.size()));
    }
    return;
  }
  const size_t required = static_cast<size_t>(
      std::count_if(columns_.begin(), columns_.end(), [](const Column& c) { return c.required; }));
  // Without a header the column list sets the range: five columns of which four are required admit
  // rows of 4 or 5 fields.
  if (fields_.size() < required || fields_.size() > columns_.size()) {
    const std::string count = required == columns_.size()
                                  ? std::to_string(required)
                                  : std::to_string(required) + " to " + std::to_string(columns_.size());
    FailRow("expected " + count + " fields (" + JoinNames(names) + "), found " +
            std::to_string(fields_.size()));
  }
}

bool CsvReader::Next() {
  if (pending_) {
    pending_ = false;
  } else if (!NextLine()) {
    return false;
  }
  CheckWidth();
  // Reached only when the width check did not throw, so a refused row is not counted.
  ++rows_;
  return true;
}

std::string CsvReader::Where() const { return path_ + ":" + std::to_string(line_); }

std::string CsvReader::Where(size_t i) const {
  return Where() + ": field " + std::to_string(index_[i] + 1) + " (" + columns_[i].name + ")";
}

void CsvReader::FailField(size_t i, const std::string& what) const {
  throw InputError(Where(i) + ": " + what);
}

void CsvReader::FailRow(const std::string& what) const { throw InputError(Where() + ": " + what); }

std::uint32_t CsvReader::Date(size_t i) const {
  // The parser's own message is kept and gets the file, line and field put before it. FailField
  // does not return, so no value is needed after the catch.
  try {
    return KUtil::ParseCalendarDate(Field(i));
  } catch (const std::invalid_argument& e) {
    FailField(i, e.what());
  }
}

std::uint32_t CsvReader::TimeOfDay(size_t i) const {
  const std::string_view text = Field(i);
  if (const auto value = ParseTimeOfDay(text)) return *value;
  if (IsAmbiguousTime(text)) {
    // Builds both readings for the message: from 0930, appending 00 gives 093000 and padding to
    // six digits gives 000930. The text must have at most six characters here, or the unsigned
    // subtraction would wrap.
    const std::string digits = std::string(6 - text.size(), '0') + std::string(text);
    FailField(i, Quote(text) + " is ambiguous: write " + Quote(std::string(text) + "00") +
                     " for " + FormatClock(static_cast<std::uint32_t>(std::stoul(std::string(text)) * 100)) +
                     " or " + Quote(digits) + " for " +
                     FormatClock(static_cast<std::uint32_t>(std::stoul(digits))));
  }
  FailField(i, Quote(text) + " is not a time of day hhmmss or hh:mm:ss");
}

double CsvReader::Number(size_t i) const {
  if (const auto value = ParseNumber(Field(i))) return *value;
  FailField(i, Quote(Field(i)) + " is not a finite number");
}

double CsvReader::NumberOrMissing(size_t i) const {
  // Only an empty cell becomes the marker; other text goes through Number and fails there if it is
  // malformed.
  return Field(i).empty() ? KUtil::InvalidDoubleValue : Number(i);
}

std::int64_t CsvReader::Integer(size_t i, std::int64_t lowest, std::int64_t highest) const {
  if (const auto value = ParseInteger(Field(i), lowest, highest)) return *value;
  FailField(i, Quote(Field(i)) + " is not an integer from " + std::to_string(lowest) + " to " +
                   std::to_string(highest));
}

}  // namespace kutil
