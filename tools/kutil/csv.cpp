#include "csv.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "text.h"

namespace kutil {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

CsvReader::CsvReader(std::string path, std::vector<std::string> columns, size_t required)
    : path_(std::move(path)), columns_(std::move(columns)), required_(required) {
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
  if (fstat(fileno(file_), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      std::fclose(file_);
      file_ = nullptr;
      throw InputError("cannot read '" + path_ + "': it is a directory");
    }
    if (S_ISREG(info.st_mode)) totalBytes_ = static_cast<std::uint64_t>(info.st_size);
  }
}

CsvReader::~CsvReader() {
  if (ownsFile_ && file_ != nullptr) std::fclose(file_);
  std::free(buffer_);
}

bool CsvReader::ReadLine() {
  errno = 0;
  const ssize_t length = getline(&buffer_, &capacity_, file_);
  if (length < 0) {
    if (std::ferror(file_)) {
      throw InputError("cannot read '" + path_ + "': " + std::strerror(errno ? errno : EIO));
    }
    return false;
  }
  ++line_;
  bytesRead_ += static_cast<std::uint64_t>(length);
  text_ = Trim(std::string_view(buffer_, static_cast<size_t>(length)));
  if (text_.find('\0') != std::string_view::npos) FailRow("holds a NUL byte: not a text file");
  return true;
}

void CsvReader::Split() {
  fields_.clear();
  std::string_view rest = text_;
  while (true) {
    const auto comma = rest.find(',');
    std::string_view field = Trim(rest.substr(0, comma));
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
      field = field.substr(1, field.size() - 2);
    }
    fields_.push_back(field);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

bool CsvReader::Next() {
  while (ReadLine()) {
    if (text_.empty() || text_.front() == '#') continue;
    Split();
    const bool first = !sawFirstLine_;
    sawFirstLine_ = true;
    if (first && !fields_[0].empty() && IsLetter(fields_[0].front())) continue;  // header
    if (fields_.size() < required_ || fields_.size() > columns_.size()) {
      std::string names;
      for (size_t i = 0; i < columns_.size(); ++i) {
        names += (i ? "," : "") + columns_[i];
      }
      const std::string count = required_ == columns_.size() ? std::to_string(required_)
                                                             : std::to_string(required_) + " to " +
                                                                   std::to_string(columns_.size());
      FailRow("expected " + count + " fields (" + names + "), found " +
              std::to_string(fields_.size()));
    }
    return true;
  }
  return false;
}

std::string CsvReader::Where() const { return path_ + ":" + std::to_string(line_); }

std::string CsvReader::Where(size_t i) const {
  return Where() + ": field " + std::to_string(i + 1) + " (" + columns_[i] + ")";
}

void CsvReader::FailField(size_t i, const std::string& what) const {
  throw InputError(Where(i) + ": " + what);
}

void CsvReader::FailRow(const std::string& what) const { throw InputError(Where() + ": " + what); }

std::uint32_t CsvReader::Date(size_t i) const {
  if (const auto value = ParseDate(fields_[i])) return *value;
  FailField(i, Quote(fields_[i]) + " is not a date yyyymmdd");
}

std::uint32_t CsvReader::TimeOfDay(size_t i) const {
  if (const auto value = ParseTimeOfDay(fields_[i])) return *value;
  FailField(i, Quote(fields_[i]) + " is not a time of day hhmmss");
}

double CsvReader::Number(size_t i) const {
  if (const auto value = ParseNumber(fields_[i])) return *value;
  FailField(i, Quote(fields_[i]) + " is not a finite number");
}

double CsvReader::NonNegative(size_t i) const {
  const double value = Number(i);
  if (value < 0) FailField(i, Quote(fields_[i]) + " is negative");
  return value;
}

std::int64_t CsvReader::Integer(size_t i, std::int64_t lowest, std::int64_t highest) const {
  if (const auto value = ParseInteger(fields_[i], lowest, highest)) return *value;
  FailField(i, Quote(fields_[i]) + " is not an integer from " + std::to_string(lowest) + " to " +
                   std::to_string(highest));
}

}  // namespace kutil
