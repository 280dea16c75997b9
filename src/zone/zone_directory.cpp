// Zones by name: fixed offsets, and TZif files of the zone directories, each
// parsed once into a bounded cache that every thread shares.
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "voKUtil/Zone.h"
#include "zone/zone_rules.h"

namespace KUtil {
namespace zone {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCacheSize = 256;           // parsed zones kept
constexpr std::size_t kLargestFile = 1 << 20;     // real zone files are a few kilobytes
constexpr const char* kSystemDirectory = "/usr/share/zoneinfo";

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// A fixed offset: "UTC" and "Etc/UTC", or Arrow's +HH:MM, +HHMM and +HH
// (hours 00 to 23).
std::optional<std::int32_t> FixedOffset(std::string_view name) {
  if (name == "UTC" || name == "Etc/UTC") return 0;
  if (name.size() != 3 && name.size() != 5 && name.size() != 6) return std::nullopt;
  if (name[0] != '+' && name[0] != '-') return std::nullopt;
  std::string digits;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name.size() == 6 && i == 3) {
      if (name[i] != ':') return std::nullopt;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    digits += name[i];
  }
  const int hours = (digits[0] - '0') * 10 + (digits[1] - '0');
  const int minutes = digits.size() == 4 ? (digits[2] - '0') * 10 + (digits[3] - '0') : 0;
  if (hours > 23 || minutes > 59) return std::nullopt;
  const std::int32_t offset = hours * 3600 + minutes * 60;
  return name[0] == '-' ? -offset : offset;
}

// Outside input never chooses a file: a zone name is relative, made of
// non-empty parts of letters, digits and ._+- that are neither "." nor "..".
void CheckName(std::string_view name) {
  if (name == "localtime") {
    throw std::invalid_argument(
        "time zone \"localtime\" is this machine's own setting, not a zone: name the exchange's zone "
        "(America/Chicago, Asia/Shanghai)");
  }
  bool good = !name.empty() && name.size() <= 255;
  std::size_t part = 0;
  for (std::size_t i = 0; good && i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const std::string_view p = name.substr(part, i - part);
      good = !p.empty() && p != "." && p != "..";
      part = i + 1;
    } else {
      const unsigned char c = static_cast<unsigned char>(name[i]);
      good = std::isalnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
    }
  }
  if (!good) {
    throw std::invalid_argument("time zone " + Quoted(name) +
                                " is not a zone name (parts of letters, digits and ._+- joined by /)");
  }
}

struct State {
  std::mutex mutex;
  std::vector<std::string> directories;  // searched in order
  std::map<std::string, std::shared_ptr<const ZoneRules>, std::less<>> zones;
  std::deque<std::string> order;  // the cached names, oldest first
};

// The directories of VOKUTIL_TZDIR, or the system's.
std::vector<std::string> FirstDirectories() {
  const char* env = std::getenv("VOKUTIL_TZDIR");
  if (env == nullptr || *env == '\0') return {kSystemDirectory};
  std::vector<std::string> out;
  std::string_view list(env);
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    const std::string_view dir = list.substr(0, colon);
    if (!dir.empty()) out.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return out;
}

State& Shared() {
  static State state{{}, FirstDirectories(), {}, {}};
  return state;
}

std::vector<std::string> Directories() {
  State& s = Shared();
  const std::lock_guard<std::mutex> lock(s.mutex);
  return s.directories;
}

// The bytes of a regular file, or nothing when there is none by that name.
std::optional<std::string> ReadZoneFile(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kLargestFile + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kLargestFile) {
    throw std::invalid_argument("time-zone file " + path.string() + " is too large to be one");
  }
  return bytes;
}

std::shared_ptr<const ZoneRules> Load(std::string_view name) {
  const std::vector<std::string> directories = Directories();
  std::string searched;
  bool anyDatabase = false;
  for (const std::string& dir : directories) {
    searched += (searched.empty() ? "" : ", ") + dir;
    std::error_code error;
    if (!fs::is_directory(dir, error)) continue;
    anyDatabase = true;
    const fs::path path = fs::path(dir) / fs::path(std::string(name));
    const auto bytes = ReadZoneFile(path);
    // A file that is not TZif (zone.tab, tzdata.zi) names no zone.
    if (!bytes || bytes->compare(0, 4, "TZif") != 0) continue;
    return std::make_shared<const ZoneRules>(ParseTzif(*bytes, path.string()));
  }
  std::string message = "unknown time zone " + Quoted(name) + " (looked in " +
                        (searched.empty() ? std::string("no directory") : searched) + ")";
  if (!anyDatabase) {
    message +=
        ": there is no time-zone database there; install one (Debian's tzdata package, or Python's "
        "tzdata with pip) or point VOKUTIL_TZDIR at one";
  }
  throw std::invalid_argument(message);
}

}  // namespace

std::shared_ptr<const ZoneRules> FindZone(std::string_view name) {
  if (const auto offset = FixedOffset(name)) {
    auto fixed = std::make_shared<ZoneRules>();
    fixed->offsetBefore = *offset;
    return fixed;
  }
  CheckName(name);
  State& s = Shared();
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (const auto it = s.zones.find(name); it != s.zones.end()) return it->second;
  }
  // Read outside the lock; two threads may both read a new zone, and the
  // first to finish keeps its copy.
  auto rules = Load(name);
  const std::lock_guard<std::mutex> lock(s.mutex);
  const auto [it, inserted] = s.zones.emplace(std::string(name), std::move(rules));
  if (inserted) {
    s.order.emplace_back(name);
    if (s.order.size() > kCacheSize) {
      s.zones.erase(s.order.front());
      s.order.pop_front();
    }
  }
  return it->second;
}

}  // namespace zone

void AddZoneDirectory(std::string_view directory) {
  if (directory.empty() || directory.front() != '/') {
    throw std::invalid_argument("zone directory \"" + std::string(directory) + "\" is not an absolute path");
  }
  zone::State& s = zone::Shared();
  const std::lock_guard<std::mutex> lock(s.mutex);
  for (const std::string& d : s.directories) {
    if (d == directory) return;
  }
  s.directories.emplace_back(directory);
}

std::vector<std::string> ZoneDirectories() { return zone::Directories(); }

}  // namespace KUtil
