#include "util/temp_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace orvel {
namespace {

// The files that exist, where a signal handler can reach them without
// locks or allocation: a slot is claimed, its path written, then marked
// live; a handler unlinks only live slots.
struct Slot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> live{false};
  char path[PATH_MAX];
};
constexpr int kSlots = 16;
Slot gSlots[kSlots];
static_assert(std::atomic<bool>::is_always_lock_free);

int claimSlot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool free = false;
    if (!gSlots[i].claimed.compare_exchange_strong(free, true)) continue;
    std::memcpy(gSlots[i].path, path.c_str(), path.size() + 1);
    gSlots[i].live.store(true);
    return i;
  }
  return -1;
}

void releaseSlot(int i) {
  if (i < 0) return;
  gSlots[i].live.store(false);
  gSlots[i].claimed.store(false);
}

void removeAtExit() { removeTempFilesNow(); }

std::string errnoText(int e) { return std::strerror(e); }

}  // namespace

std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

void removeTempFilesNow() noexcept {
  for (Slot& s : gSlots)
    if (s.live.exchange(false)) ::unlink(s.path);
}

Result<TempFile> TempFile::Create(std::string_view suffix) {
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(removeAtExit); });
  const std::string dir = tempDirectory();
  std::string name = dir + (dir.ends_with('/') ? "" : "/") + "orvel-migrate-XXXXXX" + std::string(suffix);
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  // No signal may end the process between the file's creation and its
  // registration: it would stay behind.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  const int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  const int createErrno = errno;
  TempFile t;
  if (fd >= 0) {
    t.path_.assign(buf.data());
    t.fd_ = fd;
    t.slot_ = claimSlot(t.path_);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (fd < 0) return fail("create temporary file in " + dir + ": " + errnoText(createErrno));
  if (t.slot_ < 0) return fail("create temporary file in " + dir + ": too many temporary files at once");
  // mkstemp makes it 0600 already; say so whatever the umask or libc.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail("create temporary file " + t.path_ + ": " + errnoText(errno));
  return t;
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), slot_(std::exchange(other.slot_, -1)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::exchange(other.fd_, -1);
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

TempFile::~TempFile() { remove(); }

Status TempFile::closeForWriting() {
  if (fd_ < 0) return {};
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail("close " + path_ + ": " + errnoText(errno));
  return {};
}

void TempFile::remove() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (slot_ >= 0) {
    // A handler that got there first has unlinked it already.
    if (gSlots[slot_].live.exchange(false)) ::unlink(path_.c_str());
    releaseSlot(std::exchange(slot_, -1));
  }
  path_.clear();
}

}  // namespace orvel
