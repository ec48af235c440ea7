// OS services for the Linux build.
#include <errno.h>
#include <stdlib.h>
#include <time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/os.h"
#include "platform/platform.h"

extern char** environ;

namespace vel::platform {

// Starts with 256 bytes and doubles on ERANGE, giving up at 16 MiB or on any other error with an
// empty string; on success the buffer is cut back to the NUL that getcwd wrote.
std::string get_current_dir() {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      buf.resize(std::char_traits<char>::length(buf.data()));
      return buf;
    }
    if (errno != ERANGE || buf.size() >= (size_t(1) << 24)) return {};
    buf.resize(buf.size() * 2);
  }
}

bool set_current_dir(const std::string& path) {
  // An embedded NUL would cut c_str() short and change the directory to a different path, so such
  // paths are refused, as are empty ones.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  return chdir(path.c_str()) == 0;
}

void wait(double seconds) {
  using namespace std::chrono;
  // The deadline is fixed once, and each sleep is at most 20 ms, so an interrupt ends the wait
  // within about one slice.
  const auto until = steady_clock::now() + milliseconds(wait_milliseconds(seconds));
  // Short slices, so that a pending interrupt ends the wait at once.
  while (!g_interrupt_pending.load(std::memory_order_relaxed)) {
    const auto now = steady_clock::now();
    if (now >= until) break;
    std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, milliseconds(20)));
  }
}

std::optional<std::string> get_env(const std::string& name) {
  if (!valid_env_name(name)) return std::nullopt;
  const char* v = getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

bool set_env(const std::string& name, const std::string& value) {
  if (!valid_env_name(name) || value.find('\0') != std::string::npos) return false;
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_env(const std::string& name) {
  if (!valid_env_name(name)) return false;
  return unsetenv(name.c_str()) == 0;
}

std::vector<std::pair<std::string, std::string>> list_env() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; e++) {
    std::string entry(*e);
    // Searching from index 1 keeps a leading '=' in the name; entries with no '=' at all are
    // skipped.
    size_t eq = entry.empty() ? std::string::npos : entry.find('=', 1);
    if (eq == std::string::npos) continue;
    out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

// Linux: the kernel's name and release from uname, the release's first
// three numbers as the version, build 0.
OsInfo os_info() {
  OsInfo info;
  utsname u{};
  if (uname(&u) != 0) {
    info.name = "Linux";
    info.arch = "Unknown";
    return info;
  }
  // For example "Linux 6.1.0" from sysname "Linux" and release "6.1.0".
  info.name = std::string(u.sysname) + " " + u.release;
  std::string m = u.machine;
  // "i386" to "i686" match the four-character test: 'i', any digit, then "86".
  if (m == "x86_64") info.arch = "x86-64";
  else if (m == "aarch64" || m == "arm64") info.arch = "ARM64";
  else if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") info.arch = "x86-32";
  else if (m.rfind("arm", 0) == 0) info.arch = "ARM";
  else if (m == "ia64") info.arch = "IA-64";
  else info.arch = "Unknown";
  int* parts[3] = {&info.major, &info.minor, &info.service_pack};
  const char* p = u.release;
  // Release "5.15.0-91-generic" gives major 5, minor 15, service_pack 0; the loop stops at the
  // first character that is not a dot, and each part is capped at 255.
  for (int i = 0; i < 3 && *p >= '0' && *p <= '9'; i++) {
    int v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    *parts[i] = v > 255 ? 255 : v;
    if (*p != '.') break;
    p++;
  }
  return info;
}

Clock get_clock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Nanoseconds divided by 100 give 100-nanosecond ticks, so 999999999 ns becomes 9999999.
  return Clock{int64_t(ts.tv_sec), uint32_t(ts.tv_nsec / 100)};
}

double get_time(bool precise) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return time_of_day(int64_t(ts.tv_sec), uint32_t(ts.tv_nsec / 100), precise);
}

uint32_t get_date(bool utc) {
  time_t now = time(nullptr);
  tm t{};
  // A failed conversion yields date 0.
  if (utc ? !gmtime_r(&now, &t) : !localtime_r(&now, &t)) return 0;
  // tm_gmtoff is in seconds east of UTC, so 3600 packs as a zone of 60 minutes.
  uint32_t zone = utc ? 0 : pack_zone(int(t.tm_gmtoff / 60));
  return pack_date(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, zone);
}

}  // namespace vel::platform
