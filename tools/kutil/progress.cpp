#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace kutil {

namespace {

// Progress goes to standard error when that is a terminal, but not when
// standard output is that same terminal: the rows would interleave with it.
bool ShowProgress() {
  if (isatty(STDERR_FILENO) != 1) return false;
  if (isatty(STDOUT_FILENO) != 1) return true;
  struct stat out {};
  struct stat err {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_rdev != err.st_rdev;
}

}  // namespace

Progress::Progress(std::string what) : what_(std::move(what)), enabled_(ShowProgress()) {}

Progress::~Progress() { Clear(); }

void Progress::Show(std::uint64_t count, std::uint64_t done, std::uint64_t total) {
  next_ = count + kEvery;
  if (total > 0) {
    std::fprintf(stderr, "\rkutil: %s %llu (%llu%%)\033[K", what_.c_str(),
                 static_cast<unsigned long long>(count),
                 static_cast<unsigned long long>(done * 100 / total));
  } else {
    std::fprintf(stderr, "\rkutil: %s %llu\033[K", what_.c_str(),
                 static_cast<unsigned long long>(count));
  }
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace kutil
