/*
 * Provides the POSIX form of the program's system helpers: a monotonic millisecond tick, a sleep
 * that survives signals, the usable processor count, the user's home and state folders, and folder
 * identity by device and inode. The functions keep no shared state. Text conversion goes through
 * DecodeUtf8 and EncodeUtf8, which reject bad input rather than repair it, so the public wrappers
 * return an empty string for any invalid sequence.
 */
#include "platform/System.h"

#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

// Wall-clock changes do not move CLOCK_MONOTONIC. The cast keeps the low 32 bits, so the count
// wraps about every 49.7 days, while uint32_t differences stay correct across the wrap.
uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u +
                      static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // When a signal interrupts nanosleep, it writes the time still left into left, so the loop
  // sleeps only the remainder; any other failure ends the sleep.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this thread may run on, which can be fewer than those online. The online
  // count is the fallback, then 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // If 16384 bytes cannot hold the entry's strings, getpwuid_r fails and the result is empty.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

std::string UserStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return state;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home) + "/.local/state";
  return {};
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  if (a.empty() || b.empty() || stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  // Two spellings of one folder, such as one through a symlink, compare equal because stat follows
  // links.
  return S_ISDIR(first.st_mode) && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool IsSystemFolder(const std::string& folder) { return SameFolder(folder, "/") || SameFolder(folder, HomeFolder()); }

namespace {

bool IsScalarValue(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool DecodeUtf8(const std::string& text, std::wstring* out) {
  out->clear();
  out->reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t c = 0;
    size_t extra = 0;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      c = lead & 0x1Fu, extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      c = lead & 0x0Fu, extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      c = lead & 0x07u, extra = 3;
    } else {
      return false;
    }
    // Fewer than extra bytes remain after the lead byte, so the sequence is truncated.
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3Fu);
    }
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800 for a three-byte form.
    if (c < kSmallest[extra] || !IsScalarValue(c)) return false;
    out->push_back(static_cast<wchar_t>(c));
    i += extra + 1;
  }
  return true;
}

bool EncodeUtf8(const std::wstring& text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (wchar_t wc : text) {
    const auto c = static_cast<uint32_t>(wc);
    if (!IsScalarValue(c)) return false;
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // For U+00E9: 0xC0|(0xE9>>6) gives 0xC3, then 0x80|0x29 gives 0xA9.
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

}  // namespace

std::wstring NarrowToWide(const std::string& text) {
  std::wstring wide;
  // Invalid input yields the same empty string as empty input.
  if (!DecodeUtf8(text, &wide)) wide.clear();
  return wide;
}

std::string WideToNarrow(const std::wstring& text) { return WideToUtf8(text); }

std::string WideToUtf8(const std::wstring& text) {
  std::string narrow;
  if (!EncodeUtf8(text, &narrow)) narrow.clear();
  return narrow;
}

}  // namespace platform
