// The process-wide structured logger. Each line:
//   YYYY/MM/DD HH:MM:SS LEVEL message key=value key="quoted value"
// built whole and written with one call. Attributes keep the order given.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::log {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

struct Attr {
  std::string key;
  std::string value;
  bool text;  // texts are quoted when needed; numbers never are

  Attr(std::string_view k, std::string_view v) : key(k), value(v), text(true) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v), text(true) {}
  Attr(std::string_view k, const char* v) : key(k), value(v), text(true) {}
  Attr(std::string_view k, int64_t v) : key(k), value(std::to_string(v)), text(false) {}
  Attr(std::string_view k, int v) : key(k), value(std::to_string(v)), text(false) {}
};

using Attrs = std::initializer_list<Attr>;

// True when the value must be written quoted: empty, or holding a blank,
// '=', '"', a control or non-printable character, or invalid UTF-8.
bool needsQuoting(std::string_view s);
// The value in double quotes with Go-style escapes (\n, \t, \", \\, \xNN ...).
std::string quote(std::string_view s);
// One whole line, without the time stamp, e.g. "INFO applied migration file=001_init.sql".
std::string formatBody(Level level, std::string_view msg, Attrs attrs);

// Lines below the threshold are dropped; the default is Info.
void setLevel(Level level);
Level level();

// Where finished lines go (each ends with '\n'). The default writes to
// stderr with one write(2). A sink replaces it, e.g. in tests; nullptr restores it.
using Sink = std::function<void(std::string_view line)>;
void setSink(Sink sink);

void write(Level level, std::string_view msg, Attrs attrs = {});

// While a Hold lives, the lines its thread writes are kept back, in order,
// time stamps and all: release() writes them out, discard() drops them. A
// Hold that is neither released nor discarded releases when it goes.
// An inner Hold hands what it releases to the one around it.
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  void release();
  void discard();
  // Ends the Hold as discard does, but hands what it kept back to the
  // caller, for writeHeld on whatever thread is to write it.
  std::vector<std::string> take();

 private:
  friend void write(Level, std::string_view, Attrs);
  friend void dropHeld();
  friend void writeHeld(std::vector<std::string> lines);
  std::vector<std::string> lines_;
  Hold* outer_;
  bool active_ = true;
};

// Lines that a Hold kept back (Hold::take), written as this thread writes
// its own: kept back by this thread's innermost Hold, or written out.
void writeHeld(std::vector<std::string> lines);

// For the last lines before the process ends without unwinding
// (std::_Exit): what this thread's Holds keep back is dropped, and its
// lines from here on are written at once.
void dropHeld();

// A self-updating status line below the log, for terminals only: set with
// a text, cleared with the empty text. Every log line is written over a
// cleared status line, which is then drawn again after it.
void setStatus(std::string_view text);
// Whether stderr is a terminal (the status line is only ever shown there).
bool statusEnabled();
inline void debug(std::string_view msg, Attrs attrs = {}) { write(Level::Debug, msg, attrs); }
inline void info(std::string_view msg, Attrs attrs = {}) { write(Level::Info, msg, attrs); }
inline void warn(std::string_view msg, Attrs attrs = {}) { write(Level::Warn, msg, attrs); }
inline void error(std::string_view msg, Attrs attrs = {}) { write(Level::Error, msg, attrs); }

}  // namespace orvel::log
