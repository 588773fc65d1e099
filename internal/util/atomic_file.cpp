#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Status writeFileAtomically(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.back() == '/') return fail("write " + path + ": not a file name");
  const std::string dir = directoryOf(path);
  std::string temp = dir + "/." + baseOf(path) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return fail("create temporary file in " + dir + ": " + errnoText(errno));
  temp.assign(name.data());
  auto abandon = [&](const std::string& what, int e) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(what + " " + temp + ": " + errnoText(e));
  };
  // mkstemp makes the file private; the result gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) return abandon("set mode of", errno);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon("write", n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon("flush", errno);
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

}  // namespace orvel
