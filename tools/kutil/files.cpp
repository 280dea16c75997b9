/*
 * Finds out which of a run's paths lead to the same file, and writes an output either straight to
 * its destination or through a temporary file that a rename puts in place. Both halves rest on
 * following symlinks by hand, because a rename over a link would replace the link itself. The
 * check compares device and inode, or directory and name for an output that does not exist yet. In
 * the writer, Open picks the way of writing, Commit finishes it, and the destructor discards a
 * temporary file that never got that far.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "text.h"

namespace kutil {
namespace {

// An empty path counts as a standard stream only for an output; an input must say "-".
bool IsStandardStream(const NamedPath& named) {
  return named.path == "-" || (named.output && named.path.empty());
}

// The root keeps its slash: "/a" gives "/", "a" gives "." and "/x/a" gives "/x".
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
      if (const auto n = ParseInteger(path.substr(start.size()), 0, 1 << 20)) {
        return static_cast<int>(*n);
      }
    }
  }
  return std::nullopt;
}

// Follows one link per turn, up to 40, and stops at the first path that is not a link or cannot be
// examined, so a missing file comes back as the path to create.
Resolved ResolveLinks(std::string path) {
  constexpr int kMostLinks = 40;  // as the kernel's own limit
  for (int hop = 0; hop < kMostLinks; ++hop) {
    // This has to come before lstat: the entries under /proc/self/fd are links themselves, and
    // following one would lose the descriptor and end at the file behind it.
    if (const auto fd = DescriptorOf(path)) return {path, fd};
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return {path, std::nullopt};
    // Links in /proc report a size of 0, hence the fallback of 4096. readlink writes no
    // terminating null, so the string is cut to the returned length afterwards.
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return {path, std::nullopt};
    target.resize(static_cast<size_t>(length));
    // A relative target counts from the directory of the link, not from the working directory:
    // /a/b linking to "c" becomes /a/c.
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

Identity Identify(const NamedPath& named) {
  Identity id;
  struct stat info {};
  // A standard stream is examined through its descriptor, so a redirection to a file that is also
  // named as an input shows the same device and inode.
  const bool found = IsStandardStream(named)
                         ? fstat(named.output ? STDOUT_FILENO : STDIN_FILENO, &info) == 0
                         : stat(named.path.c_str(), &info) == 0;
  if (found) {
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.mode = info.st_mode;
  } else if (named.output) {
    // A file that is not there has no inode, so its directory's device and inode plus its name
    // stand in: "out.csv" and "./out.csv" get equal strings. A missing input leaves both exists
    // and pending unset and therefore matches nothing.
    const std::string target = ResolveLinks(named.path).path;
    struct stat directory {};
    if (stat(DirectoryOf(target).c_str(), &directory) == 0) {
      id.pending = std::to_string(directory.st_dev) + ":" + std::to_string(directory.st_ino) +
                   "/" + BaseOf(target);
    }
  }
  return id;
}

std::string Describe(const NamedPath& named) {
  if (IsStandardStream(named)) {
    return named.output ? named.option + " (standard output)" : named.option + " (standard input)";
  }
  return named.option + " " + Quote(named.path);
}

}  // namespace

void CheckDistinct(const std::vector<NamedPath>& paths) {
  std::vector<Identity> ids;
  for (const NamedPath& named : paths) ids.push_back(Identify(named));
  for (size_t i = 0; i < paths.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // Two inputs may be the same file, since neither is written.
      if (!paths[i].output && !paths[j].output) continue;
      // Tested apart from sameFile, which lets character devices pass: two outputs mixed on one
      // terminal are still refused.
      const bool bothStandardOutput = paths[i].output && paths[j].output &&
                                      IsStandardStream(paths[i]) && IsStandardStream(paths[j]);
      const Identity& a = ids[i];
      const Identity& b = ids[j];
      const bool sameFile = a.exists && b.exists && a.device == b.device && a.inode == b.inode &&
                            !S_ISCHR(a.mode);
      // The test for empty matters, as existing files all have an empty pending and would
      // otherwise match each other.
      const bool sameNewFile = !a.pending.empty() && a.pending == b.pending;
      if (bothStandardOutput || sameFile || sameNewFile) {
        throw InputError(Describe(paths[i]) + " is the same file as " + Describe(paths[j]) +
                         "; an output must not replace an input or another output");
      }
    }
  }
}

// Both spellings of standard output become the empty path, which is all that Open and Name test
// for.
SafeFile::SafeFile(std::string path) : path_(path == "-" ? std::string() : std::move(path)) {}

SafeFile::~SafeFile() {
  if (!committed_) Discard();
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

std::string SafeFile::Name() const { return path_.empty() ? "the output" : "'" + path_ + "'"; }

std::FILE* SafeFile::Open() {
  // Later calls return the same stream, which lets Commit call Open without knowing whether
  // anything was written.
  if (file_ != nullptr) return file_;
  auto fail = [&](const std::string& what) -> std::FILE* {
    throw OutputError("cannot write " + Name() + ": " + what);
  };
  if (path_.empty()) return file_ = stdout;
  const Resolved resolved = ResolveLinks(path_);
  if (resolved.descriptor) {
    // /dev/stdout and its kind: the descriptor the run was given, as it is.
    const int fd = dup(*resolved.descriptor);
    if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
      if (fd >= 0) close(fd);
      fail(std::strerror(errno));
    }
    return file_;
  }
  target_ = resolved.path;
  struct stat info {};
  const bool exists = stat(target_.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) fail("it is a directory");
  if (exists && !S_ISREG(info.st_mode)) {
    // A FIFO or a device cannot be replaced: it takes the rows as they come.
    if ((file_ = std::fopen(target_.c_str(), "wb")) == nullptr) fail(std::strerror(errno));
    return file_;
  }
  // From here on the output goes through a temporary file, and Commit and Discard act accordingly.
  direct_ = false;
  // The temporary file shares the target's directory because rename works only within one file
  // system. mkstemp fills in the X's in place, so name holds the real name afterwards.
  std::string name = DirectoryOf(target_) + "/." + BaseOf(target_) + ".kutil-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) fail(std::strerror(errno));
  temporary_ = name;
  // The new file gets the old one's permissions, or those a new file gets.
  mode_t mode = 0;
  if (exists) {
    mode = info.st_mode & 07777;
  } else {
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 a new
    // file gets 0644; without this step it would keep the 0600 of mkstemp.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
    // Saved first, because close and Discard may overwrite errno.
    const int error = errno;
    close(fd);
    Discard();
    fail(std::strerror(error));
  }
  return file_;
}

void SafeFile::Commit() {
  if (committed_) return;
  // An output to which nothing was written is still created, as an empty file.
  Open();
  auto fail = [&](int error) {
    Discard();
    throw OutputError("cannot write " + Name() + ": " + std::strerror(error));
  };
  if (std::fflush(file_) != 0) fail(errno);
  if (!direct_) {
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (fsync(fileno(file_)) != 0) fail(errno);
    const int closed = std::fclose(file_);
    // Cleared before the result is looked at, since a stream is gone even when fclose fails and
    // Discard would close it again.
    file_ = nullptr;
    if (closed != 0) fail(errno);
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
    // The name now belongs to no temporary file; forgetting it keeps a later Discard from removing
    // anything.
    temporary_.clear();
  } else if (file_ != stdout) {
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) fail(errno);
  }
  committed_ = true;
}

void SafeFile::Discard() {
  // Direct outputs have no temporary name, so their stream stays open here and the destructor
  // closes it, except for stdout.
  if (temporary_.empty()) return;
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::remove(temporary_.c_str());
  temporary_.clear();
}

}  // namespace kutil
