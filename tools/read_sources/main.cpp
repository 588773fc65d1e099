// read_sources: reads sources through the source reader and nothing else,
// for timing the reader's backends against each other (scripts/bench.sh).
//
//   read_sources SOURCE...
//
// Each SOURCE is a SQLite file or a postgres:// URL. Every read operation
// that the importers use on a source of its application is run (the large
// tables in chunks, as the importers read them), the records are counted
// and dropped. One line per source on stdout: its records and seconds (the
// URL shown without user name and password); then the total, and the
// process's peak resident set size ("peak RSS <KiB> KiB"). Ends
// with status 1 when a source cannot be opened or a read fails.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "source/locate.hpp"
#include "source/reader.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace {

using orvel::source::ArrReader;

template <class Record>
orvel::Result<size_t> streamed(orvel::Result<ArrReader::Rows<Record>> rows) {
  if (!rows) return std::unexpected(rows.error());
  size_t n = 0;
  for (;;) {
    auto chunk = rows->next();
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) return n;
    n += chunk->size();
  }
}

template <class T>
orvel::Result<size_t> whole(orvel::Result<std::vector<T>> read) {
  if (!read) return std::unexpected(read.error());
  return read->size();
}

// The reads of the application whose main table the source holds.
orvel::Result<size_t> readAll(ArrReader& r) {
  auto names = r.TableNames();
  if (!names) return std::unexpected(names.error());
  auto holds = [&](const char* table) {
    for (const auto& n : *names) {
      if (n == table) return true;
    }
    return false;
  };
  std::vector<orvel::Result<size_t>> reads;
  if (holds("Series") || holds("Movies") || holds("Artists") || holds("Books")) {
    reads.push_back(whole(r.ReadQualityProfiles()));
    reads.push_back(whole(r.ReadRootFolders()));
    reads.push_back(whole(r.ReadTags()));
  }
  if (holds("Movies")) {
    reads.push_back(streamed(r.StreamRadarrMovies()));
    reads.push_back(streamed(r.StreamMovieFiles()));
    reads.push_back(whole(r.ReadMovieTags()));
    reads.push_back(streamed(r.StreamBlocklist()));
  } else if (holds("Series")) {
    reads.push_back(streamed(r.StreamSonarrSeries()));
    reads.push_back(streamed(r.StreamEpisodeFiles()));
    reads.push_back(streamed(r.StreamBlocklist()));
  } else if (holds("Artists")) {
    reads.push_back(streamed(r.StreamLidarrArtists()));
    reads.push_back(streamed(r.StreamLidarrAlbums()));
    reads.push_back(streamed(r.StreamTrackFiles()));
  } else if (holds("Books")) {
    reads.push_back(streamed(r.StreamReadarrBooks()));
    reads.push_back(streamed(r.StreamBookFiles()));
  } else {
    reads.push_back(whole(r.ReadProwlarrIndexers()));
  }
  size_t n = 0;
  for (auto& read : reads) {
    if (!read) return std::unexpected(read.error());
    n += *read;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) {
      std::fputs("usage: read_sources SOURCE...\n", stderr);
      return 2;
    }
    if (std::getenv("READ_SOURCES_DEBUG") != nullptr) orvel::log::setLevel(orvel::log::Level::Debug);
    using Clock = std::chrono::steady_clock;
    double total = 0;
    size_t records = 0;
    for (int i = 1; i < argc; ++i) {
      const std::string source = argv[i];
      const std::string shown = orvel::source::shownSource(source);
      const auto start = Clock::now();
      auto reader = ArrReader::NewArrReader(source);
      if (!reader) {
        std::fprintf(stderr, "read_sources: %s\n", reader.error().message.c_str());
        return 1;
      }
      auto n = readAll(*reader);
      (void)reader->Close();
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      if (!n) {
        std::fprintf(stderr, "read_sources: %s: %s\n", shown.c_str(), n.error().message.c_str());
        return 1;
      }
      std::printf("%s %zu records %.3f s\n", shown.c_str(), *n, s);
      total += s;
      records += *n;
    }
    std::printf("total %zu records %.3f s\n", records, total);
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) == 0) std::printf("peak RSS %ld KiB\n", usage.ru_maxrss);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "read_sources: %s\n", e.what());
    return 1;
  }
}
