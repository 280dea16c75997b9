/*
 * Puts outputs in place whole or not at all, and refuses a run whose output would overwrite one of
 * its inputs. CheckDistinct has to run before writing starts: it pins each output file in a table
 * kept for the whole process, then compares the paths by what they are on disk. SafeFile::Open
 * looks up that pin, verifies that the target is unchanged and writes to a temporary file beside
 * it, which Commit renames over the target and Discard removes. Standard output, descriptors and
 * devices bypass the temporary file.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <utility>

#include "text.h"

namespace kutil {
namespace {

bool IsStandardStream(const NamedPath& named) {
  // An empty path means standard output only for an output; an empty input path is not a stream.
  return named.path == "-" || (named.output && named.path.empty());
}

// The result can be opened as a directory: "out.csv" gives ".", "/out.csv" gives "/" and
// "a/out.csv" gives "a".
std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path with its symlinks followed to the file they name (which need not
// exist), and the descriptor it names when a link leads to /proc/self/fd/N
// or /dev/fd/N, as /dev/stdout does.
struct Resolved {
  std::string path;
  std::optional<int> descriptor;
};

std::optional<int> DescriptorOf(const std::string& path) {
  for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    const std::string start(prefix);
    if (path.compare(0, start.size(), start) == 0) {
      // The rest must be a whole number up to 1048576: "/dev/fd/3" gives 3, while a name that does
      // not parse is treated as an ordinary path.
      if (const auto n = ParseInteger(path.substr(start.size()), 0, 1 << 20)) {
        return static_cast<int>(*n);
      }
    }
  }
  return std::nullopt;
}

Resolved ResolveLinks(std::string path) {
  constexpr int kMostLinks = 40;  // as the kernel's own limit
  for (int hop = 0; hop < kMostLinks; ++hop) {
    // Tested before each hop because a descriptor's entry is itself a link, possibly to a pipe
    // that has no path to open. /dev/stdout thus stops at /proc/self/fd/1 with descriptor 1.
    if (const auto fd = DescriptorOf(path)) return {path, fd};
    struct stat info {};
    // A path that does not exist ends the walk as well, so a dangling link yields the file that
    // would be created.
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {path, std::nullopt};
    // Some file systems report a link size of 0, hence the 4096. readlink adds no terminator, so
    // its return value sets the length below.
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return {path, std::nullopt};
    target.resize(static_cast<size_t>(length));
    // A relative target counts from the link's own directory: out/latest pointing to run7.csv
    // becomes out/run7.csv.
    path = target.front() == '/' ? target : DirectoryOf(path) + "/" + target;
  }
  throw OutputError("cannot write '" + path + "': too many levels of symbolic links");
}

// What a path is on disk, for telling whether two paths are the same file.
struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  std::string pending;  // an output not yet there: its directory and name
};

// stat follows symlinks, so links and hard links to one file share device and inode. A missing
// input keeps an empty identity and matches nothing.
Identity Identify(const NamedPath& named) {
  Identity id;
  struct stat info {};
  const bool found = IsStandardStream(named)
                         ? fstat(named.output ? STDOUT_FILENO : STDIN_FILENO, &info) == 0
                         : stat(named.path.c_str(), &info) == 0;
  if (found) {
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.mode = info.st_mode;
  } else if (named.output) {
    const std::string target = ResolveLinks(named.path).path;
    struct stat directory {};
    if (stat(DirectoryOf(target).c_str(), &directory) == 0) {
      // The directory goes in by device and inode, so "new.csv" and "./new.csv" get the same text
      // although neither exists yet.
      id.pending = std::to_string(directory.st_dev) + ":" + std::to_string(directory.st_ino) +
                   "/" + BaseOf(target);
    }
  }
  return id;
}

// Where an output goes, fixed when the run checks its paths: the file its
// symlinks led to then, and what lay there (by device and inode). Opening
// and renaming go by this, so a symlink swapped later changes nothing.
struct Pin {
  Resolved resolved;
  bool directoryKnown = false;
  dev_t directoryDevice = 0;
  ino_t directoryInode = 0;
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// The outputs of this run, pinned by CheckDistinct; kutil runs one command
// per process, so one table serves it.
std::vector<std::pair<std::string, Pin>>& PinnedOutputs() {
  static std::vector<std::pair<std::string, Pin>> pinned;
  return pinned;
}

Pin PinOf(const std::string& path) {
  Pin pin;
  pin.resolved = ResolveLinks(path);
  // A descriptor is written as it stands and never replaced, so there is no directory or file to
  // remember.
  if (pin.resolved.descriptor) return pin;
  struct stat info {};
  if (stat(DirectoryOf(pin.resolved.path).c_str(), &info) == 0) {
    pin.directoryKnown = true;
    pin.directoryDevice = info.st_dev;
    pin.directoryInode = info.st_ino;
  }
  // The links have been followed already, so lstat looks at the target itself, as Open and Commit
  // do later with AT_SYMLINK_NOFOLLOW.
  if (lstat(pin.resolved.path.c_str(), &info) == 0) {
    pin.exists = true;
    pin.device = info.st_dev;
    pin.inode = info.st_ino;
  }
  return pin;
}

// Matches the path as spelled on the command line, not the resolved one. The pointer holds only
// until the table grows.
const Pin* PinnedOutput(const std::string& path) {
  for (const auto& [named, pin] : PinnedOutputs()) {
    if (named == path) return &pin;
  }
  return nullptr;
}

// A temporary name in the output's directory that stays short: a name of up
// to 255 bytes keeps its first 200 in it.
std::string TemporaryName(const std::string& base) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // At most 1 + 200 + 7 + 6 = 214 bytes, below the usual limit of 255 for a name. For bars.csv it
  // is ".bars.csv.kutil-" and six random characters.
  std::string name = "." + base.substr(0, 200) + ".kutil-";
  for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
  return name;
}

std::string Describe(const NamedPath& named) {
  if (IsStandardStream(named)) {
    return named.output ? named.option + " (standard output)" : named.option + " (standard input)";
  }
  return named.option + " " + Quote(named.path);
}

}  // namespace

std::string ReadWholeText(const std::string& option, const std::string& path, size_t limit) {
  if (path.empty()) throw InputError(option + ": the path is empty");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw InputError(option + ": cannot open " + Quote(path) + ": " + std::strerror(errno));
  }
  const std::string tooLarge = option + ": " + Quote(path) + " holds more than " +
                               std::to_string(limit >> 20) + " MiB; is it the right file?";
  struct stat info {};
  if (fstat(fileno(file), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      std::fclose(file);
      throw InputError(option + ": " + Quote(path) + " is a directory");
    }
    // Refuses an oversized regular file before reading it. Pipes and devices have no such size, so
    // the loop below checks the limit again.
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limit) {
      std::fclose(file);
      throw InputError(tooLarge);
    }
  }
  std::string text;
  char buffer[1 << 16];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    // Checked before appending, so text never grows past the limit; a file of exactly limit bytes
    // is accepted.
    if (text.size() + n > limit) {
      std::fclose(file);
      throw InputError(tooLarge);
    }
    text.append(buffer, n);
  }
  // fread returns 0 at the end and on an error alike, and the flag has to be read before the
  // stream is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw InputError(option + ": cannot read " + Quote(path));
  return text;
}

void CheckDistinct(const std::vector<NamedPath>& paths) {
  for (const NamedPath& named : paths) {
    if (named.output && !IsStandardStream(named)) {
      PinnedOutputs().emplace_back(named.path, PinOf(named.path));
    }
  }
  std::vector<Identity> ids;
  for (const NamedPath& named : paths) ids.push_back(Identify(named));
  for (size_t i = 0; i < paths.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // Two inputs may be the same file, since reading it twice changes nothing.
      if (!paths[i].output && !paths[j].output) continue;
      // Needs its own test because a terminal is a character device, which the sameFile test
      // exempts.
      const bool bothStandardOutput = paths[i].output && paths[j].output &&
                                      IsStandardStream(paths[i]) && IsStandardStream(paths[j]);
      const Identity& a = ids[i];
      const Identity& b = ids[j];
      const bool sameFile = a.exists && b.exists && a.device == b.device && a.inode == b.inode &&
                            !S_ISCHR(a.mode);
      const bool sameNewFile = !a.pending.empty() && a.pending == b.pending;
      if (bothStandardOutput || sameFile || sameNewFile) {
        throw InputError(Describe(paths[i]) + " is the same file as " + Describe(paths[j]) +
                         "; an output must not replace an input or another output");
      }
    }
  }
}

// Turns "-" into the empty path, so the other methods test for standard output in one way.
SafeFile::SafeFile(std::string path) : path_(path == "-" ? std::string() : std::move(path)) {}

// Discard needs the directory descriptor for unlinkat, so that is closed last. A close error goes
// unreported here; only Commit reports one.
SafeFile::~SafeFile() {
  if (!committed_) Discard();
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  if (directory_ >= 0) close(directory_);
}

std::string SafeFile::Name() const { return path_.empty() ? "the output" : "'" + path_ + "'"; }

std::FILE* SafeFile::Open() {
  if (file_ != nullptr) return file_;
  auto fail = [&](const std::string& what) -> std::FILE* {
    throw OutputError("cannot write " + Name() + ": " + what);
  };
  if (path_.empty()) return file_ = stdout;
  const Pin* pinned = PinnedOutput(path_);
  const Pin pin = pinned ? *pinned : PinOf(path_);
  const Resolved& resolved = pin.resolved;
  if (resolved.descriptor) {
    // /dev/stdout and its kind: the descriptor the run was given, as it is.
    const int fd = dup(*resolved.descriptor);
    // Writing through a duplicate means that closing the stream leaves the run's own descriptor
    // open.
    if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
      if (fd >= 0) close(fd);
      fail(std::strerror(errno));
    }
    return file_;
  }
  target_ = resolved.path;
  base_ = BaseOf(target_);
  // The later steps name files relative to this descriptor, so they stay in this directory even if
  // its path comes to mean another one.
  directory_ = open(DirectoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_ < 0) fail(std::strerror(errno));
  struct stat info {};
  if (fstat(directory_, &info) != 0) fail(std::strerror(errno));
  if (pin.directoryKnown &&
      (info.st_dev != pin.directoryDevice || info.st_ino != pin.directoryInode)) {
    fail("its directory was replaced while kutil ran");
  }
  const bool exists = fstatat(directory_, base_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  // Both must agree: a file that appeared, vanished or changed its inode since the pin stops the
  // run. A symlink put in its place has an inode of its own and is caught too.
  if (exists != pin.exists || (exists && (info.st_dev != pin.device || info.st_ino != pin.inode))) {
    fail("it was replaced while kutil ran (a symlink swapped?)");
  }
  // Commit compares against this once more; device and inode count only when exists is true.
  found_ = {exists, info.st_dev, info.st_ino};
  if (exists && S_ISDIR(info.st_mode)) fail("it is a directory");
  if (exists && !S_ISREG(info.st_mode)) {
    // A FIFO or a device cannot be replaced: it takes the rows as they come.
    const int fd = openat(directory_, base_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
      if (fd >= 0) close(fd);
      fail(std::strerror(errno));
    }
    return file_;
  }
  direct_ = false;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    const std::string name = TemporaryName(base_);
    // O_EXCL makes the call fail if the name is taken, and only that failure is tried again with a
    // new name. Until the final mode is set, only the owner has access.
    fd = openat(directory_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Set only once the file has been created, so Discard cannot remove a file that this object
    // did not make.
    if (fd >= 0) temporary_ = name;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) fail(std::strerror(errno));
  // The new file gets the old one's permissions, or those a new file gets.
  mode_t mode = 0;
  if (exists) {
    mode = info.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
    // Saved first, because close and Discard may change errno.
    const int error = errno;
    close(fd);
    Discard();
    fail(std::strerror(error));
  }
  return file_;
}

void SafeFile::Commit() {
  if (committed_) return;
  // A run that wrote nothing still gets its output, an empty file.
  Open();
  auto fail = [&](int error) {
    Discard();
    throw OutputError("cannot write " + Name() + ": " + std::strerror(error));
  };
  if (std::fflush(file_) != 0) fail(errno);
  if (!direct_) {
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (fsync(fileno(file_)) != 0) fail(errno);
    const int closed = std::fclose(file_);
    // The stream is gone even when fclose fails, so the pointer is cleared before fail calls
    // Discard, which would close it again.
    file_ = nullptr;
    if (closed != 0) fail(errno);
    // What the run opened is still what it replaces, or it replaces nothing.
    struct stat info {};
    const bool exists = fstatat(directory_, base_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists != found_.exists ||
        (exists && (info.st_dev != found_.device || info.st_ino != found_.inode))) {
      Discard();
      throw OutputError("cannot write " + Name() +
                        ": it was replaced while kutil ran (a symlink swapped?); it was left "
                        "as it is");
    }
    // Both names are in one directory, so the rename swaps the file in a single step and readers
    // see the old content or the new.
    if (renameat(directory_, temporary_.c_str(), directory_, base_.c_str()) != 0) fail(errno);
    // The temporary name no longer exists, and clearing it leaves Discard nothing to remove.
    temporary_.clear();
  } else if (file_ != stdout) {
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) fail(errno);
  }
  committed_ = true;
}

// Does nothing for direct outputs or after a good Commit, as temporary_ is empty then. That lets
// the error paths and the destructor both call it.
void SafeFile::Discard() {
  if (temporary_.empty()) return;
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  unlinkat(directory_, temporary_.c_str(), 0);
  temporary_.clear();
}

}  // namespace kutil
