#include "util/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace orvel::log {
namespace {

std::atomic<Level> gLevel{Level::Info};
std::mutex gMu;
Sink gSink;
std::string gStatus;  // the status line on screen, empty when none

void writeFd(const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

constexpr const char* kClearLine = "\r\x1b[K";

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t utf8Len(std::string_view s, size_t i, uint32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n;
  if (b < 0x80) { cp = b; return 1; }
  if ((b & 0xE0) == 0xC0) { n = 2; cp = b & 0x1F; }
  else if ((b & 0xF0) == 0xE0) { n = 3; cp = b & 0x0F; }
  else if ((b & 0xF8) == 0xF0) { n = 4; cp = b & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  static const uint32_t minFor[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minFor[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Printable in the sense of Go's strconv.IsPrint, approximated for the
// ranges that matter in logs: controls, the C1 block, separators other than
// the ASCII blank and a few format characters are not printable.
bool printable(uint32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp <= 0x9F) return false;
  if (cp == 0xA0 || cp == 0xAD) return false;
  if (cp >= 0x2000 && cp <= 0x200F) return false;
  if (cp >= 0x2028 && cp <= 0x202F) return false;
  if (cp >= 0x205F && cp <= 0x206F) return false;
  if (cp == 0x3000 || cp == 0xFEFF || cp == 0x1680) return false;
  if (cp >= 0xFFF9 && cp <= 0xFFFB) return false;
  if (cp == 0xFFFE || cp == 0xFFFF) return false;
  return true;
}

void appendHex(std::string& out, const char* prefix, uint32_t v, int digits) {
  static const char* hex = "0123456789abcdef";
  out += prefix;
  for (int d = digits - 1; d >= 0; --d) out += hex[(v >> (4 * d)) & 0xF];
}

}  // namespace

bool needsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7F) return true;
      ++i;
      continue;
    }
    uint32_t cp;
    size_t n = utf8Len(s, i, cp);
    if (n == 0 || !printable(cp)) return true;
    i += n;
  }
  return false;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (b < 0x20 || b == 0x7F) appendHex(out, "\\x", b, 2);
          else out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    uint32_t cp;
    size_t n = utf8Len(s, i, cp);
    if (n == 0) {
      appendHex(out, "\\x", b, 2);
      ++i;
      continue;
    }
    if (printable(cp)) out.append(s.substr(i, n));
    else if (cp < 0x10000) appendHex(out, "\\u", cp, 4);
    else appendHex(out, "\\U", cp, 8);
    i += n;
  }
  out += '"';
  return out;
}

std::string formatBody(Level lvl, std::string_view msg, Attrs attrs) {
  std::string line;
  line.reserve(64 + msg.size());
  switch (lvl) {
    case Level::Debug: line += "DEBUG"; break;
    case Level::Info: line += "INFO"; break;
    case Level::Warn: line += "WARN"; break;
    case Level::Error: line += "ERROR"; break;
  }
  line += ' ';
  line.append(msg);
  for (const Attr& a : attrs) {
    line += ' ';
    line += a.key;
    line += '=';
    if (a.text && needsQuoting(a.value)) line += quote(a.value);
    else line += a.value;
  }
  return line;
}

void setLevel(Level l) { gLevel.store(l); }
Level level() { return gLevel.load(); }

void setSink(Sink sink) {
  std::lock_guard lock(gMu);
  gSink = std::move(sink);
}

namespace {

thread_local Hold* tHold = nullptr;

void emit(std::string line) {
  std::lock_guard lock(gMu);
  if (gSink) {
    gSink(line);
    return;
  }
  if (!gStatus.empty()) line = kClearLine + line + gStatus;
  writeFd(line);
}

}  // namespace

void write(Level lvl, std::string_view msg, Attrs attrs) {
  if (static_cast<int>(lvl) < static_cast<int>(gLevel.load())) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line += formatBody(lvl, msg, attrs);
  line += '\n';
  if (tHold) {
    tHold->lines_.push_back(std::move(line));
    return;
  }
  emit(std::move(line));
}

Hold::Hold() : outer_(tHold) { tHold = this; }

Hold::~Hold() { release(); }

void Hold::release() {
  if (!active_) return;
  active_ = false;
  tHold = outer_;
  for (std::string& line : lines_) {
    if (tHold) tHold->lines_.push_back(std::move(line));
    else emit(std::move(line));
  }
  lines_.clear();
}

void Hold::discard() {
  if (!active_) return;
  active_ = false;
  tHold = outer_;
  lines_.clear();
}

std::vector<std::string> Hold::take() {
  std::vector<std::string> lines = std::move(lines_);
  discard();
  return lines;
}

void writeHeld(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    if (tHold) tHold->lines_.push_back(std::move(line));
    else emit(std::move(line));
  }
}

void dropHeld() {
  while (Hold* h = tHold) {
    h->discard();
    tHold = h->outer_;
  }
}

bool statusEnabled() {
  static const bool tty = ::isatty(STDERR_FILENO) == 1;
  return tty;
}

void setStatus(std::string_view text) {
  if (!statusEnabled()) return;
  std::lock_guard lock(gMu);
  if (gSink) return;
  if (text.empty() && gStatus.empty()) return;
  gStatus.assign(text);
  writeFd(kClearLine + gStatus);
}

}  // namespace orvel::log
