/*
 * Writes a whole output to a path in the way that suits what the path leads to. resolveOutput
 * follows the links and sorts the target into a kind; writeOutputFile acts on that kind. Regular
 * files and new names go through a temporary file and a rename, so a reader sees the old content
 * or the new, not a part. Devices, FIFOs and the process's own descriptors cannot be replaced that
 * way and are written directly, so a failure there may leave some bytes written.
 */
#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvel {
namespace {

std::string errnoText(int e) { return std::strerror(e); }

// The directory part of a "/"-separated path: "." when it has none.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Empty for a path that ends in a slash, which resolveOutput checks for.
std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Goes on after a short write or an interrupting signal. A write that takes nothing counts as EIO,
// so the loop cannot spin; err is set only when the result is false.
bool writeAll(int fd, std::string_view bytes, int& err) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// The descriptor that name stands for in dir, when dir is this process's
// own descriptor directory (/proc/self/fd, /proc/thread-self/fd, /dev/fd
// with their links resolved).
std::optional<int> ownDescriptor(const std::string& dir, const std::string& name) {
  const std::string self = "/proc/" + std::to_string(::getpid()) + "/";
  if (!dir.starts_with(self)) return std::nullopt;
  const std::string_view rest = std::string_view(dir).substr(self.size());
  // For "task/77/fd" the first slash from index 5 on is at 7, which is size 10 - 3, so exactly one
  // component stands between "task/" and "/fd".
  const bool fdDir = rest == "fd" || (rest.starts_with("task/") && rest.ends_with("/fd") &&
                                      rest.find('/', 5) == rest.size() - 3);
  if (!fdDir) return std::nullopt;
  int fd = -1;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
  // The whole name must be a number: "3x" stops the parse early and is no descriptor.
  if (ec != std::errc() || end != name.data() + name.size() || fd < 0) return std::nullopt;
  return fd;
}

// Opens without O_CREAT or O_TRUNC: resolveOutput picks this way only for something that exists
// and is no regular file, directory or link.
Status writeInPlace(const std::string& path, std::string_view bytes) {
  // Without a reader a FIFO would hold the run at its end for good: the
  // open fails at once instead.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, since the stat below may overwrite errno.
    const int e = errno;
    struct stat st {};
    if (e == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
      return fail("open " + path + ": no process reads the fifo");
    return fail("open " + path + ": " + errnoText(e));
  }
  // Only the open had to be non-blocking; with the flag left on, a full pipe would fail the write
  // with EAGAIN instead of waiting.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int e = 0;
  if (!writeAll(fd, bytes, e)) {
    ::close(fd);
    return fail("write " + path + ": " + errnoText(e));
  }
  if (::close(fd) != 0) return fail("close " + path + ": " + errnoText(errno));
  return {};
}

}  // namespace

Status writeFileAtomically(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.back() == '/') return fail("write " + path + ": not a file name");
  const std::string dir = directoryOf(path);
  // In the target's own directory, because rename cannot cross file systems.
  std::string temp = dir + "/." + baseOf(path) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return fail("create temporary file in " + dir + ": " + errnoText(errno));
  temp.assign(name.data());
  // Takes the error as an argument, so that it is read before close and unlink can change errno.
  // For use only while fd is open.
  auto abandon = [&](const std::string& what, int e) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(what + " " + temp + ": " + errnoText(e));
  };
  // mkstemp makes the file private; the result gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 the mode is 0666 & ~022 = 0644.
  if (::fchmod(fd, 0666 & ~mask) != 0) return abandon("set mode of", errno);
  if (int e = 0; !writeAll(fd, bytes, e)) return abandon("write", e);
  // Must come before the rename: otherwise a crash could leave the final name on a file whose data
  // never reached the disk.
  if (::fsync(fd) != 0) return abandon("flush", errno);
  // Does not go through abandon, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return fail("close " + temp + ": " + errnoText(e));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return fail("rename " + temp + " to " + path + ": " + errnoText(e));
  }
  // The rename itself reaches the disk with its directory.
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  return {};
}

Result<OutputTarget> resolveOutput(const std::string& path) {
  std::string p = path;
  // As many links as the kernel itself follows.
  for (int hop = 0; hop <= 40; ++hop) {
    const std::string base = baseOf(p);
    // A path such as "out/" or ".." has no last name to look up, so it is either an existing
    // directory or left for the write to refuse.
    if (base.empty() || base == "." || base == "..") {
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return OutputTarget{OutputTarget::Directory, p};
      return OutputTarget{OutputTarget::Replace, p};
    }
    std::error_code ec;
    const std::string dir = std::filesystem::canonical(directoryOf(p), ec).string();
    // A directory that cannot be resolved: writing there says why.
    if (ec) return OutputTarget{OutputTarget::Replace, p};
    // Checked before links are followed, because the entries of a descriptor directory are links
    // themselves.
    if (auto fd = ownDescriptor(dir, base)) return OutputTarget{OutputTarget::Descriptor, p, *fd};
    const std::string full = (dir == "/" ? "" : dir) + "/" + base;
    struct stat st {};
    // Usually nothing is there yet, and the write creates it; after any other failure the write
    // reports its own error.
    if (::lstat(full.c_str(), &st) != 0) return OutputTarget{OutputTarget::Replace, full};
    if (S_ISLNK(st.st_mode)) {
      // The spare byte shows truncation: a result that fills the buffer may have been cut. A link
      // that gives its size as 0 gets room for 255 bytes.
      std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
      const ssize_t n = ::readlink(full.c_str(), buf.data(), buf.size());
      if (n < 0 || static_cast<size_t>(n) >= buf.size()) return OutputTarget{OutputTarget::Replace, full};
      std::string to(buf.data(), static_cast<size_t>(n));
      // A relative link counts from the directory that holds it: /a/b pointing to "c" leads to
      // /a/c.
      p = to.starts_with('/') ? to : (dir == "/" ? "" : dir) + "/" + to;
      continue;
    }
    if (S_ISDIR(st.st_mode)) return OutputTarget{OutputTarget::Directory, full};
    if (S_ISREG(st.st_mode)) return OutputTarget{OutputTarget::Replace, full};
    return OutputTarget{OutputTarget::InPlace, full};
  }
  // Reached when the 41st pass still finds a link, as in a loop.
  return fail("resolve " + path + ": " + errnoText(ELOOP));
}

// Lets a caller check a path before there is anything to write: an empty result means no
// objection, not that the write will succeed.
std::string refusedOutput(const std::string& path) {
  auto target = resolveOutput(path);
  if (!target) return target.error().message;
  if (target->kind == OutputTarget::Directory) return path + " is a directory";
  if (path.empty() || path.back() == '/') return path + " is not a file name";
  return "";
}

Status writeOutputFile(const std::string& path, std::string_view bytes) {
  auto target = resolveOutput(path);
  if (!target) return std::unexpected(target.error());
  switch (target->kind) {
    case OutputTarget::Directory:
      return fail("write " + path + ": " + errnoText(EISDIR));
    case OutputTarget::InPlace:
      return writeInPlace(target->path, bytes);
    case OutputTarget::Descriptor:
      // Written at the descriptor's current position and left open, since it was not opened here.
      if (int e = 0; !writeAll(target->fd, bytes, e)) return fail("write " + path + ": " + errnoText(e));
      return {};
    case OutputTarget::Replace:
      break;
  }
  // Uses the resolved path, so a link stays in place and the file it leads to is replaced.
  return writeFileAtomically(target->path, bytes);
}

}  // namespace orvel
