#include "util/progress.hpp"

#include "util/log.hpp"

namespace orvel {

Progress::Progress(std::string source, std::string stage, size_t total)
    : source_(std::move(source)), stage_(std::move(stage)), total_(total), enabled_(log::statusEnabled()),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {
  if (enabled_ && total_ > 0) draw(true);
}

Progress::~Progress() {
  if (enabled_) log::setStatus("");
}

void Progress::draw(bool force) {
  auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  double secs = std::chrono::duration<double>(now - start_).count();
  auto rate = secs > 0 ? static_cast<int64_t>(static_cast<double>(done_) / secs) : 0;
  log::setStatus(source_ + ": " + stage_ + " " + std::to_string(done_) + "/" + std::to_string(total_) + " (" +
                 std::to_string(rate) + "/s)");
}

}  // namespace orvel
