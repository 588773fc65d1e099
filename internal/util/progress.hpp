// Progress of one long stage of the import (a source's episode files, say),
// shown on the terminal's status line: "sonarr: episode files 1200/150000 (3400/s)".
// Nothing is shown when stderr is not a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orvel {

class Progress {
 public:
  Progress(std::string source, std::string stage, size_t total);
  ~Progress();  // clears the status line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void tick() {
    ++done_;
    if (enabled_ && (done_ & 63) == 0) draw(false);
  }

 private:
  void draw(bool force);

  std::string source_;
  std::string stage_;
  size_t total_;
  size_t done_ = 0;
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace orvel
