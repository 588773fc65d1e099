// Private temporary files of the tool's own: created in $TMPDIR (else
// /tmp) with mode 0600 under a name of the tool's own, and removed when
// their owner goes, at exit, and when a signal ends the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace orvel {

// $TMPDIR when it is set and not empty, else /tmp.
std::string tempDirectory();

// One temporary file, open for writing until closeForWriting(). Move-only;
// the file is removed when its owner goes.
class TempFile {
 public:
  // A new empty file "<dir>/orvel-migrate-XXXXXX<suffix>", mode 0600.
  static Result<TempFile> Create(std::string_view suffix);

  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  // The descriptor to write through; -1 once closed.
  int fd() const { return fd_; }
  // Closes the descriptor: the write's error when the close reports one.
  Status closeForWriting();
  // Removes the file now; nothing when there is none.
  void remove();

 private:
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
};

// Unlinks every temporary file that still exists, and no more. Only
// async-signal-safe calls: a signal handler calls it before it ends the
// process.
void removeTempFilesNow() noexcept;

}  // namespace orvel
