// The file pass that ends every media import.
#include "migrate/import_util.hpp"
#include "migrate/migrator.hpp"
#include "util/log.hpp"
#include "util/progress.hpp"

namespace orvel::migrate {

void Migrator::importFileRecords(const Context& ctx, const FilePass& pass, const IdMap& parents, size_t count,
                                 const std::function<FileRecord(size_t)>& at) {
  // Statements in flight at most; their outcomes are small, so neither side
  // ever waits on a full buffer.
  constexpr size_t kWindow = 64;
  // The status update's outcome is not examined.
  constexpr uint64_t kUpdateTag = ~uint64_t{0};

  Progress progress(pass.source, pass.stage, count);
  db::Pipeline pipe(*db_.Pool, ctx);
  auto settle = [&](const db::Pipeline::Outcome& o) {
    if (o.tag == kUpdateTag) return;
    const FileRecord f = at(o.tag);
    const Result<std::optional<db::Row>>& r = o.result;
    std::optional<Error> err;
    if (!r) err = r.error();
    else if (*r) {
      if (auto id = (*r)->int64(0); !id) err = id.error();
    }
    if (err) {
      log::error(pass.failure, {{"path", f.path}, {"error", err->message}});
      ++report_.Errors;
      return;
    }
    if (!*r) return;  // the parent has a file at that path already
    ++report_.Files.Imported;
    pipe.send(pass.markAvailable, {parents.at(f.parentID)}, kUpdateTag);
  };

  for (size_t i = 0; i < count; ++i) {
    progress.tick();
    const FileRecord f = at(i);
    auto parent = parents.find(f.parentID);
    if (parent == parents.end()) continue;
    const FileTarget target = fileTarget(f.relativePath, f.path);
    const std::string quality = safeJSON(f.quality);
    pipe.send(pass.insert, {parent->second, target.path, target.fileName, f.size, quality}, i);
    while (pipe.inFlight() >= kWindow)
      if (auto o = pipe.next()) settle(*o);
  }
  while (auto o = pipe.next()) settle(*o);
}

}  // namespace orvel::migrate
