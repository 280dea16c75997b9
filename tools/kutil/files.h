// The files a run reads and writes: which of them are the same file, and
// writing an output so that a failed run leaves the old file as it was.
#ifndef KUTIL_TOOL_FILES_H
#define KUTIL_TOOL_FILES_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kutil {

// A path as a run names it: "-" is standard input for an input and standard
// output for an output (an empty output path is standard output too).
struct NamedPath {
  std::string option;  // how messages name it: "the input", "-o", "--svg"
  std::string path;
  bool output = false;
};

// Refuses (InputError) a run in which an output is one of the inputs or the
// other output: the same file by device and inode, however it is named
// (a relative path, a hard link, a symlink). A terminal or another character
// device may be named twice, since reading or writing it destroys nothing.
// Called before anything is opened for writing. It also pins each output
// file: the file its symlinks lead to now is the one SafeFile replaces, and
// a run whose output was replaced in the meantime fails and replaces nothing.
void CheckDistinct(const std::vector<NamedPath>& paths);

// The whole of a text input that is read at once (a calendar file), at most
// `limit` bytes: a larger file, or a pipe or device that goes on past the
// limit (/dev/zero), is refused (InputError naming `option`) before more
// than `limit` bytes are held.
std::string ReadWholeText(const std::string& option, const std::string& path, size_t limit);

// The most a calendar file may hold: room for every day of ten thousand
// years, many times over.
inline constexpr size_t kMostCalendarBytes = 64u << 20;

// An output file written safely. A regular file (or a path where nothing is
// yet) is written to a temporary file in the target's directory and renamed
// over the target only by Commit, after the whole output was written and
// flushed; a symlink is followed, so its target is replaced and the link
// kept. The link is followed once, when CheckDistinct pins the output (or
// at Open for an output it did not see); the temporary file is made and
// renamed by name in the target's directory, held open, after checking by
// device and inode that the target is still the file found then. Anything
// else (standard output, a FIFO, a device, /dev/stdout) is written
// directly, since it cannot be replaced.
class SafeFile {
 public:
  // `path` empty or "-": standard output.
  explicit SafeFile(std::string path);
  ~SafeFile();  // discards a temporary file that was not committed
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  // Opens the file for writing (once); OutputError when it cannot.
  std::FILE* Open();
  bool IsOpen() const { return file_ != nullptr; }
  // Writes land where they are read at once (standard output, a FIFO, a
  // device), so a failed run cannot take them back.
  bool Direct() const { return direct_; }
  // Flushes the output and, for a temporary file, puts it in place.
  void Commit();
  // Removes the temporary file, if any; the target stays as it was.
  void Discard();
  // How messages name the output: "the output" or 'path'.
  std::string Name() const;

 private:
  std::string path_;    // as given; empty: standard output
  std::string target_;  // the file replaced, symlinks followed
  std::string base_;     // the target's name in its directory
  int directory_ = -1;   // the target's directory, held open
  std::string temporary_;  // the temporary file's name in that directory
  struct {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
  } found_;  // what the target was when opened
  std::FILE* file_ = nullptr;
  bool direct_ = true;
  bool committed_ = false;
};

}  // namespace kutil

#endif  // KUTIL_TOOL_FILES_H
