#include "proc_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace testproc {

std::string migrateBinary() { return ORVEL_MIGRATE_BINARY; }

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

Outcome run(const std::string& program, const std::vector<std::string>& args, const Options& opts) {
  // Everything the child needs is made before the fork: between fork and
  // exec the child of a process with other threads may only make calls
  // that take no lock (no allocation, no setenv), or it can hang for good.
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (!opts.env.contains(name)) envText.emplace_back(entry);
  }
  for (const auto& [k, v] : opts.env)
    if (v) envText.push_back(k + "=" + *v);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    auto place = [](Stream mode, int pipeWrite, int fd) {
      switch (mode) {
        case Stream::Capture:
        case Stream::NoReader:
          dup2(pipeWrite, fd);
          break;
        case Stream::Closed:
          close(fd);
          break;
        case Stream::Full: {
          int full = open("/dev/full", O_WRONLY);
          dup2(full, fd);
          close(full);
          break;
        }
      }
    };
    place(opts.out, outPipe[1], STDOUT_FILENO);
    place(opts.err, errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    if (opts.addressSpaceBytes > 0) {
      const rlimit limit{opts.addressSpaceBytes, opts.addressSpaceBytes};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (opts.openFiles > 0) {
      const rlimit limit{opts.openFiles, opts.openFiles};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (opts.onStart) opts.onStart(pid);
  // A stream without a reader: the program's writes to it fail with EPIPE.
  if (opts.out == Stream::NoReader) close(outPipe[0]);
  if (opts.err == Stream::NoReader) close(errPipe[0]);
  Outcome o;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeoutSeconds);
  pollfd fds[2] = {{opts.out == Stream::NoReader ? -1 : outPipe[0], POLLIN, 0},
                   {opts.err == Stream::NoReader ? -1 : errPipe[0], POLLIN, 0}};
  int open = (fds[0].fd >= 0) + (fds[1].fd >= 0);
  bool killed = false;
  while (open > 0) {
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (ms <= 0) {
      if (!killed) kill(pid, SIGKILL);
      killed = true;
      ms = 1000;
    }
    int n = poll(fds, 2, ms);
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(r));
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return o;
}

Options noEnvURL() {
  Options o;
  o.env["DATABASE_URL"] = std::nullopt;
  return o;
}

Options withEnvURL(const std::string& url) {
  Options o;
  o.env["DATABASE_URL"] = url;
  o.timeoutSeconds = 60;
  return o;
}

std::vector<std::string> errorBodies(const std::string& text) {
  std::vector<std::string> errors;
  for (std::string& l : logBodies(text))
    if (l.starts_with("ERROR")) errors.push_back(std::move(l));
  return errors;
}

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

std::vector<std::string> logBodies(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // "YYYY/MM/DD HH:MM:SS " is 20 characters.
    if (line.size() > 20 && line[4] == '/' && line[7] == '/' && line[13] == ':') line = line.substr(20);
    lines.push_back(line);
  }
  return lines;
}

}  // namespace testproc
