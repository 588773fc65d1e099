// gen_sources: writes a set of sample *arr source databases (Sonarr,
// Sonarr-anime, Radarr, Radarr-anime, Lidarr, Readarr, Prowlarr) for demos,
// tests and benchmarks.
//
//   gen_sources -out DIR -scale N -seed S [-layout fixed|real]
//
// Everything is drawn from one seeded splitmix64 stream per source, so the
// same seed and scale always give the same rows. Scale 1 is a small home
// library (50 series with 1 500 episode files, 200 movies, 30 artists with
// 150 albums and 1 500 track files, 100 books, 10 indexers); scale N is N
// times that. A few percent of the rows carry the untidiness of real
// libraries: missing sort titles, year 0, files whose series or movie is
// gone, disabled indexers or ones without a URL, books without a foreign id,
// names with quotes and non-ASCII letters, anime titles that the normal
// instance holds too.
//
// Layouts:
//   fixed  exactly the tables and columns that the reader selects, with
//          quality objects inside the profile items and "url" in the
//          indexer settings;
//   real   the layouts that current releases of the applications write:
//          VersionInfo, metadata tables beside the media tables, relative
//          episode and movie file paths, bare integer quality ids with
//          QualityDefinitions, integer enums, indented camelCase JSON, and
//          the file left in WAL journal mode.
//
// One line per file on stdout names the file and its row count per table.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "cli/options.hpp"
#include "util/error.hpp"
#include "util/log.hpp"

namespace {

using orvel::Error;
using orvel::Result;
using orvel::Status;
using Json = nlohmann::ordered_json;

// The value of -layout, carried by SourceFile so that every writer can ask layout() which tables
// and columns to create. It decides how a library is written down, not which library is drawn: the
// main random stream makes the same draws for both values.
enum class Layout { Fixed, Real };

// ---- Random numbers -----------------------------------------------------------

// splitmix64: small, fast and the same on every platform and library.
class Rng {
 public:
  // Any seed works, 0 included, because next() adds its constant to the state before mixing.
  // Copying an Rng copies its position, so two copies would then give the same numbers; the
  // writers take it by reference for that reason.
  explicit Rng(uint64_t seed) : state_(seed) {}

  // The state moves on by a fixed odd constant and wraps modulo 2^64, which is well defined for
  // unsigned arithmetic. The mixing works on the copy z, so it never feeds back into the state,
  // and one call is exactly one step of the stream.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // 0 <= result < n, for n > 0.
  uint64_t below(uint64_t n) { return next() % n; }
  // lo <= result <= hi.
  int64_t range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo) + 1)); }
  // Keeps the top 53 bits of a draw and scales them by 2^-53, which gives an exactly representable
  // double in [0, 1). Hence p = 0 is never true and p = 1 is always true. One draw is used
  // whatever the answer.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1.0p-53 < p; }
  // The vector must not be empty, as below(0) would divide by zero. The result refers into the
  // vector, so a caller that passes a temporary list has to copy the value within the same
  // statement, as the callers here do.
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

 private:
  // The whole state of the stream. Every draw changes it, so adding, removing or reordering a draw
  // in a writer changes all the later values of that file for the same seed.
  uint64_t state_;
};

// The stream of one source: independent of the others, fixed by the seed.
Rng streamFor(uint64_t seed, uint64_t source) {
  // The factor source + 1 keeps source 0 from leaving the seed unchanged. The first output of this
  // throwaway generator then seeds the real stream, so neighbouring sources do not start from
  // related states.
  Rng mix(seed ^ (0xD1B54A32D192ED03ULL * (source + 1)));
  return Rng(mix.next());
}

// Marks round(n * rate) of n positions, at least one when n > 0, chosen at
// random: rare cases then show up even in the smallest library.
std::vector<bool> pickSome(Rng& rng, size_t n, double rate) {
  // Returned as one flag per position, so callers test marks[i] inside their own loop. For n = 0
  // it returns before drawing anything, which also avoids below(0).
  std::vector<bool> marked(n, false);
  if (n == 0) return marked;
  // Adding 0.5 before the cut to an integer rounds to the nearest count. 200 positions at 0.03
  // give 6.5, so 6 are marked; 10 positions at 0.02 give 0.7, which cuts to 0 and is raised to 1.
  size_t k = std::max<size_t>(1, static_cast<size_t>(static_cast<double>(n) * rate + 0.5));
  std::vector<size_t> idx(n);
  for (size_t i = 0; i < n; ++i) idx[i] = i;
  // A partial Fisher-Yates shuffle: step i swaps a random one of the positions not yet taken into
  // slot i and marks it. No position can come up twice, so exactly k flags end up set, and it
  // takes k draws rather than n.
  for (size_t i = 0; i < k && i < n; ++i) {
    size_t j = i + rng.below(n - i);
    std::swap(idx[i], idx[j]);
    marked[idx[i]] = true;
  }
  return marked;
}

// Splits total = base * n over n owners: owner 2k gets base + d, owner
// 2k+1 base - d, so the sum is exact while the counts vary.
// The positions 0..n-1 in a random order.
std::vector<size_t> shuffled(Rng& rng, size_t n) {
  // A full Fisher-Yates shuffle. The result holds each index once, which the sharing code relies
  // on to take every series or movie of the other instance at most once.
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  for (size_t i = 0; i + 1 < n; ++i) std::swap(v[i], v[i + rng.below(n - i)]);
  return v;
}

// Moves up to maxDelta units between the two owners of each pair, so every pair still adds up to 2
// * base. With base 30 and maxDelta 20 a draw of 7 gives 37 and 23. An owner left over when n is
// odd keeps base. maxDelta must not exceed base, or a count could turn negative; callers also size
// their orphan flags by the exact sum base * n.
std::vector<int64_t> spread(Rng& rng, size_t n, int64_t base, int64_t maxDelta) {
  std::vector<int64_t> counts(n, base);
  for (size_t i = 0; i + 1 < n; i += 2) {
    int64_t d = rng.range(0, maxDelta);
    counts[i] += d;
    counts[i + 1] -= d;
  }
  return counts;
}

// ---- Names and values -----------------------------------------------------------

const std::vector<std::string> kAdjectives = {
    "Silent", "Broken", "Golden", "Last", "Hidden", "Northern", "Crimson", "Endless", "Lost", "Wild",
    "Iron", "Quiet", "Burning", "Frozen", "Electric", "Savage", "Little", "Dark", "Bright", "Secret"};
// Nouns serve in the singular and, through plural(), in the plural, so a new entry should read
// well in both forms.
const std::vector<std::string> kNouns = {
    "Empire", "River", "Kingdom", "Signal", "Harbor", "Frontier", "Garden", "Witness", "Station", "Machine",
    "Orchard", "Horizon", "Protocol", "Island", "Dynasty", "Circuit", "Valley", "Crown", "Archive", "Tide"};
// Titles with quotes and letters beyond ASCII, used at a low rate.
const std::vector<std::string> kOddTitles = {
    "L'Étranger", "O'Malley's \"Great\" Escape", "Café Noir", "Über Alles", "Niño Salvaje",
    "Déjà Vu Detectives", "Zoë's Kitchen", "Smørrebrød", "Kraków Nights", "Ça Ira", "The \"Real\" Story",
    "Mañana, Maybe"};
const std::vector<std::string> kAnimeWords = {"Kaze", "Hoshi", "Sora", "Tsuki", "Yume", "Hikari",
                                              "Kage", "Mirai", "Sakura", "Ryuu", "Kokoro", "Tenshi"};
const std::vector<std::string> kAnimeTails = {"Monogatari", "Densetsu", "Kiseki", "Tabi", "Uta", "Senki"};
const std::vector<std::string> kAnimeOdd = {"Ōkami no Uta", "Shōjo Kakumei", "Kyō no Sora", "Tōkyō Yūgure",
                                            "Mahō Shōnen \"Z\""};
const std::vector<std::string> kFirstNames = {"Anna", "Marcus", "Elena", "Tomás", "Chloé", "Jürgen",
                                              "Aoife", "Kenji", "Maya", "Olaf", "Priya", "Samuel",
                                              "Zoë", "Idris", "Nadia", "Björn"};
const std::vector<std::string> kLastNames = {"Fischer", "O'Connor", "Nakamura", "Álvarez", "Brontë", "Kowalski",
                                             "Haddad", "Lindqvist", "Moreau", "Okafor", "Petrov", "Silva",
                                             "Thorne", "Varga", "Whitfield", "Yılmaz"};
const std::vector<std::string> kBandOdd = {"Sigrún & the Fjords", "Mötley Tide", "Señor Coconut Club",
                                           "Los Niños \"Perdidos\"", "Café Tacvba Tribute"};
const std::vector<std::string> kGroups = {"NTb", "FLUX", "SiGMA", "KiNGS", "EDITH", "CtrlHD",
                                          "TEPES", "SubsPlease", "Erai-raws", "GalaxyRG"};
const std::vector<std::string> kMessages = {"Manually marked as failed", "Download failed",
                                            "Release was rejected: sample", "Unpack failed, corrupt archive"};

// Zeros go in front up to the width; a longer number is left whole rather than cut. pad(7, 2)
// gives "07" and pad(123, 2) gives "123".
std::string pad(int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

// Two words drawn in a fixed order: the operands of + are evaluated in an
// unspecified order, so two draws never share one expression.
std::string twoWords(Rng& rng, const std::vector<std::string>& a, const std::string& sep, const std::vector<std::string>& b) {
  std::string first = rng.pick(a);
  return first + sep + rng.pick(b);
}

// Spelling rules that cover the word lists: "Witness" becomes "Witnesses", "Dynasty" becomes
// "Dynasties", "River" becomes "Rivers". Only the end of the string matters, so a whole band name
// or book title can be passed in.
std::string plural(const std::string& w) {
  if (w.ends_with("s")) return w + "es";
  if (w.ends_with("y")) return w.substr(0, w.size() - 1) + "ies";
  return w + "s";
}

std::string titleFrom(Rng& rng) {
  // Adjective and noun are drawn for every title, even in the cases that use only the noun. The
  // two last cases make one more draw, a second noun or a number, each in an expression of its own
  // so that the order of draws is fixed.
  const std::string& a = rng.pick(kAdjectives);
  const std::string& n = rng.pick(kNouns);
  switch (rng.below(4)) {
    case 0: return "The " + a + " " + n;
    case 1: return a + " " + n;
    case 2: return "The " + n + " of " + plural(rng.pick(kNouns));
    default: return n + " " + std::to_string(rng.range(1, 9));
  }
}

std::string animeTitleFrom(Rng& rng) {
  return twoWords(rng, kAnimeWords, " no ", kAnimeTails);
}

std::string personName(Rng& rng) { return twoWords(rng, kFirstNames, " ", kLastNames); }

// Sonarr and Radarr sort titles: lower case, without a leading article.
std::string sortTitleOf(const std::string& title) {
  // Lowers ASCII letters only and passes the bytes of multi-byte UTF-8 letters through untouched,
  // so "Über Alles" becomes "Über alles".
  std::string s;
  for (char c : title) s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  // At most one article is removed, and only with its trailing space: "The Silent Empire" gives
  // "silent empire", while a word such as "Archive" is not touched. The comparison works because s
  // is already in lower case.
  for (std::string_view art : {"the ", "a ", "an "}) {
    if (s.starts_with(art)) return s.substr(art.size());
  }
  return s;
}

// A folder name as the applications build it: characters that paths
// cannot hold are dropped.
std::string folderName(const std::string& title, int64_t year) {
  // Quotes, dots and non-ASCII letters are kept. A year of 0 adds no suffix, so passing 0 is also
  // how callers clean a title for use in a file or release name: ("Dark River", 2001) gives "Dark
  // River (2001)", ("Dark River", 0) just "Dark River".
  std::string s;
  for (char c : title) {
    if (c == ':' || c == '/' || c == '?' || c == '*' || c == '<' || c == '>' || c == '|') continue;
    s += c;
  }
  if (year > 0) s += " (" + std::to_string(year) + ")";
  return s;
}

std::string uuidFrom(Rng& rng) {
  static const char* hex = "0123456789abcdef";
  // The two 64-bit draws supply 16 hex digits each, lowest four bits first. The number of draws is
  // fixed at two, whatever the digits turn out to be.
  uint64_t a = rng.next(), b = rng.next();
  std::string s;
  for (int i = 0; i < 32; ++i) {
    uint64_t w = i < 16 ? a : b;
    int nib = static_cast<int>((w >> ((i % 16) * 4)) & 0xF);
    if (i == 12) nib = 4;                   // version 4
    if (i == 16) nib = 8 | (nib & 3);       // variant 10xx
    s += hex[nib];
    // Hyphens follow digits 8, 12, 16 and 20, which gives the usual 8-4-4-4-12 grouping.
    if (i == 7 || i == 11 || i == 15 || i == 19) s += '-';
  }
  return s;
}

std::string hexFrom(Rng& rng, int chars) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  // One draw per digit, so the length asked for decides how far the stream moves: 40 draws for a
  // torrent hash, 32 for an API key.
  for (int i = 0; i < chars; ++i) s += hex[rng.below(16)];
  return s;
}

// A date-time in the applications' text form, 2018 to 2024.
std::string dateTime(Rng& rng) {
  // Seconds since 1970, counted from 2018-01-01 UTC. The span is seven years of 365 days, and 2020
  // and 2024 have a leap day each, so the last possible day is 2024-12-29.
  time_t t = static_cast<time_t>(1514764800 + static_cast<int64_t>(rng.below(7ULL * 365 * 86400)));
  std::tm tm{};
  // UTC and the reentrant form: the text does not depend on the time zone of the machine, which
  // the promise of equal rows for equal seeds needs.
  gmtime_r(&t, &tm);
  char buf[64];
  // Fields have fixed widths from the year down to seven digits of fraction, for example
  // "2019-03-04 05:06:07.0123456Z", so comparing two of these texts as strings also compares the
  // times. writeVersionInfo() sorts them that way.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%sZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, pad(static_cast<int64_t>(rng.below(10000000)), 7).c_str());
  return buf;
}

std::string dateOfYear(Rng& rng, int64_t year) {
  // The month is drawn in a statement of its own because the day is drawn in the next expression,
  // and two draws in one chain of + would have no fixed order. Days stop at 28 so that each month
  // accepts them, February included.
  std::string month = pad(rng.range(1, 12), 2);
  return std::to_string(year) + "-" + month + "-" + pad(rng.range(1, 28), 2) + " 00:00:00Z";
}

// Absolute file paths, kept unique the way the applications do it: a
// second file of the same name gets " (2)" before its extension.
class UniquePaths {
 public:
  std::string claim(const std::string& path) {
    // The first claim of a path returns it as it is. insert() reports whether the path was new, so
    // the test and the reservation are one step.
    if (used_.insert(path).second) return path;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder, not to an extension. For "/music/Vol.
    // 1/track" the number therefore goes at the very end, and a file without any dot is treated
    // the same way.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
    for (int n = 2;; ++n) {
      // Numbers are tried from 2 upwards until one is free, and the result is reserved as well.
      // The third claim of "01 - Dark River.flac" finds " (2)" taken and returns "01 - Dark River
      // (3).flac".
      std::string p = path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
      if (used_.insert(p).second) return p;
    }
  }

 private:
  // Holds every path handed out, numbered ones included. The real layout of the music and book
  // files puts a unique index on Path, so one set has to serve all the files of a table.
  std::unordered_set<std::string> used_;
};

int64_t fileSize(Rng& rng, int resolution) {
  const int64_t mb = 1024 * 1024;
  // Sizes are whole mebibytes, drawn from a range that fits the resolution: a 1080 file has 1500
  // to 4500 of them. Each case makes exactly one draw, so the size class does not shift the
  // stream.
  switch (resolution) {
    case 2160: return rng.range(8000, 20000) * mb;
    case 1080: return rng.range(1500, 4500) * mb;
    case 720: return rng.range(700, 1800) * mb;
    case 480: return rng.range(200, 600) * mb;
    default: return rng.range(5, 60) * mb;  // audio and books
  }
}

// ---- Qualities and profiles -----------------------------------------------------

struct Quality {
  // The application's own number for the quality. The numbers do not follow the ranking; the
  // position in AppQualities::list does.
  int64_t id;
  std::string name;
  std::string source;  // empty for audio and book qualities
  // Lines of the picture, 0 for qualities without one. qualityObject() leaves a 0 out of the JSON,
  // and fileSize() picks the size range by this value.
  int resolution;
};

struct QualityGroup {
  // The name also identifies the group: buildProfile() remembers which names it has placed, so two
  // groups of one application must not share a name.
  std::string name;
  // Quality ids, in the order in which they appear inside the group. Each should exist in the
  // application's list and belong to one group only.
  std::vector<int64_t> members;
};

struct ProfileTemplate {
  std::string name;
  // Ids that the profile accepts; all other qualities of the application are still written to the
  // profile, marked as not allowed.
  std::vector<int64_t> allowed;
  // Given as a single quality even when that quality sits in a group. profileCutoff() turns it
  // into the group's id where the layout calls for that.
  int64_t cutoff;  // a quality id
};

// Everything that differs between the four media applications in terms of quality. Each table
// below is a function-local static, built on first use and handed out by const reference, so
// references into it stay valid for the whole run.
struct AppQualities {
  std::vector<Quality> list;  // lowest first
  std::vector<QualityGroup> groups;
  std::vector<ProfileTemplate> profiles;
  // A weighted draw by repetition: in the Sonarr table id 3 fills three of eleven places, so about
  // 27 percent of its files get it.
  std::vector<int64_t> common;  // the qualities files usually have, repeats weigh
  // The series and movie writers append this. The music and book writers derive the extension from
  // the quality's name instead, because there the format is the quality.
  std::string extension;        // of media files
};

// The order of this list is the order of the items in each profile, and a group takes the place of
// its first member in the list. WEB 720p thus sits where id 14 stands, after Raw-HD, since its
// other member 5 comes later.
const AppQualities& sonarrQualities() {
  static const AppQualities q{
      {{0, "Unknown", "unknown", 0},          {1, "SDTV", "television", 480},
       {12, "WEBRip-480p", "webRip", 480},    {8, "WEBDL-480p", "web", 480},
       {2, "DVD", "dvd", 480},                {13, "Bluray-480p", "bluray", 480},
       {4, "HDTV-720p", "television", 720},   {9, "HDTV-1080p", "television", 1080},
       {10, "Raw-HD", "televisionRaw", 1080}, {14, "WEBRip-720p", "webRip", 720},
       {5, "WEBDL-720p", "web", 720},         {6, "Bluray-720p", "bluray", 720},
       {15, "WEBRip-1080p", "webRip", 1080},  {3, "WEBDL-1080p", "web", 1080},
       {7, "Bluray-1080p", "bluray", 1080},   {20, "Bluray-1080p Remux", "blurayRaw", 1080},
       {16, "HDTV-2160p", "television", 2160}, {17, "WEBRip-2160p", "webRip", 2160},
       {18, "WEBDL-2160p", "web", 2160},      {19, "Bluray-2160p", "bluray", 2160},
       {21, "Bluray-2160p Remux", "blurayRaw", 2160}},
      {{"WEB 480p", {12, 8}}, {"WEB 720p", {14, 5}}, {"WEB 1080p", {15, 3}}, {"WEB 2160p", {17, 18}}},
      {{"Any", {1, 12, 8, 2, 13, 4, 9, 14, 5, 6, 15, 3, 7, 16, 17, 18, 19}, 1},
       {"SD", {1, 12, 8, 2, 13}, 1},
       {"HD-720p", {4, 14, 5, 6}, 4},
       {"HD-1080p", {9, 15, 3, 7}, 3},
       {"Ultra-HD", {16, 17, 18, 19}, 18},
       {"HD - 720p/1080p", {4, 14, 5, 6, 9, 15, 3, 7}, 5}},
      {3, 3, 3, 15, 15, 7, 5, 4, 9, 18, 1},
      ".mkv"};
  return q;
}

// Ids overlap with Sonarr's but the sets, the source names and the order inside the groups differ,
// so a table must not be used with the other application's files or profiles.
const AppQualities& radarrQualities() {
  static const AppQualities q{
      {{0, "Unknown", "unknown", 0},        {24, "CAM", "cam", 480},
       {1, "SDTV", "tv", 480},              {2, "DVD", "dvd", 480},
       {8, "WEBDL-480p", "webdl", 480},     {12, "WEBRip-480p", "webrip", 480},
       {20, "Bluray-480p", "bluray", 480},  {21, "Bluray-576p", "bluray", 576},
       {4, "HDTV-720p", "tv", 720},         {5, "WEBDL-720p", "webdl", 720},
       {14, "WEBRip-720p", "webrip", 720},  {6, "Bluray-720p", "bluray", 720},
       {9, "HDTV-1080p", "tv", 1080},       {3, "WEBDL-1080p", "webdl", 1080},
       {15, "WEBRip-1080p", "webrip", 1080}, {7, "Bluray-1080p", "bluray", 1080},
       {30, "Remux-1080p", "bluray", 1080}, {16, "HDTV-2160p", "tv", 2160},
       {18, "WEBDL-2160p", "webdl", 2160},  {17, "WEBRip-2160p", "webrip", 2160},
       {19, "Bluray-2160p", "bluray", 2160}, {31, "Remux-2160p", "bluray", 2160}},
      {{"WEB 480p", {8, 12}}, {"WEB 720p", {5, 14}}, {"WEB 1080p", {3, 15}}, {"WEB 2160p", {18, 17}}},
      {{"Any", {1, 2, 8, 12, 20, 21, 4, 5, 14, 6, 9, 3, 15, 7, 30, 16, 18, 17, 19, 31}, 1},
       {"SD", {1, 2, 8, 12, 20, 21}, 1},
       {"HD-720p", {4, 5, 14, 6}, 6},
       {"HD-1080p", {9, 3, 15, 7, 30}, 7},
       {"Ultra-HD", {16, 18, 17, 19, 31}, 19},
       {"HD - 720p/1080p", {4, 5, 14, 6, 9, 3, 15, 7}, 5}},
      {7, 7, 7, 3, 3, 15, 30, 6, 19, 31, 2},
      ".mkv"};
  return q;
}

// Source and resolution stay empty, which makes qualityObject() write id and name alone. The
// Standard profile allows 2 and 4 but not 10, so its High Quality Lossy group comes out allowed
// with one member that is not.
const AppQualities& lidarrQualities() {
  static const AppQualities q{
      {{0, "Unknown", "", 0},
       {1, "MP3-192", "", 0},
       {3, "MP3-256", "", 0},
       {2, "MP3-VBR-V0", "", 0},
       {4, "MP3-320", "", 0},
       {10, "AAC-256", "", 0},
       {6, "FLAC", "", 0},
       {7, "ALAC", "", 0},
       {21, "FLAC 24bit", "", 0}},
      {{"High Quality Lossy", {2, 4, 10}}, {"Lossless", {6, 7, 21}}},
      {{"Any", {1, 3, 2, 4, 10, 6, 7, 21}, 1},
       {"Lossless", {6, 7, 21}, 6},
       {"Standard", {1, 3, 2, 4}, 4},
       {"High Quality", {2, 4, 10, 6, 7}, 6}},
      {6, 6, 6, 4, 4, 2, 21, 10},
      ".flac"};
  return q;
}

// Text formats stand alone and the three audio formats share one group. The book writer turns
// these names into file extensions by lowering them, so the spelling of a name is also the
// spelling of an extension.
const AppQualities& readarrQualities() {
  static const AppQualities q{{{0, "Unknown", "", 0},
                               {1, "PDF", "", 0},
                               {2, "MOBI", "", 0},
                               {3, "EPUB", "", 0},
                               {4, "AZW3", "", 0},
                               {10, "MP3", "", 0},
                               {11, "M4B", "", 0},
                               {12, "FLAC", "", 0}},
                              {{"Audiobook", {10, 11, 12}}},
                              {{"eBook", {1, 2, 3, 4}, 3}, {"Spoken", {10, 11, 12}, 11}, {"Any", {1, 2, 3, 4, 10, 11, 12}, 3}},
                              {3, 3, 3, 4, 1, 11, 10},
                              ".epub"};
  return q;
}

// A linear search, fine for lists of some twenty entries. An id that is not in the list yields the
// first entry, "Unknown" in all four tables, so callers always get a usable reference.
const Quality& qualityOf(const AppQualities& q, int64_t id) {
  for (const auto& x : q.list) {
    if (x.id == id) return x;
  }
  return q.list.front();
}

// One node of a profile's item tree: a quality of its own (quality >= 0) or
// a group of qualities.
struct ProfileNode {
  // -1 marks a group. 0 cannot serve for that, because 0 is the id of the real quality "Unknown".
  int64_t quality = -1;
  // For a group this is true as soon as one member is allowed; each member carries its own flag
  // besides.
  bool allowed = false;
  // Meaningful only for a group, together with groupName and members; it stays 0 for a single
  // quality.
  int64_t groupId = 0;
  std::string groupName;
  std::vector<std::pair<int64_t, bool>> members;  // quality id, allowed
};

struct Profile {
  int64_t id;
  std::string name;
  // Kept as the template gave it for both layouts, and translated only when the row is written.
  int64_t cutoff;  // a quality id
  std::vector<ProfileNode> nodes;
};

// Walks the application's whole quality list and gives each quality one place, alone or inside its
// group. The profile therefore lists every quality, and the template only decides the allowed
// flags and the cutoff.
Profile buildProfile(const AppQualities& q, int64_t id, const ProfileTemplate& t) {
  Profile p{id, t.name, t.cutoff, {}};
  auto isAllowed = [&](int64_t qid) { return std::find(t.allowed.begin(), t.allowed.end(), qid) != t.allowed.end(); };
  std::vector<std::string> emitted;
  // Group ids start far above the quality ids, whose highest is 31, so a stored cutoff such as
  // 1002 can only mean a group. They are numbered per profile in order of appearance, so one group
  // has the same id in all profiles of an application.
  int64_t nextGroup = 1000;
  for (const auto& quality : q.list) {
    const QualityGroup* group = nullptr;
    for (const auto& g : q.groups) {
      if (std::find(g.members.begin(), g.members.end(), quality.id) != g.members.end()) group = &g;
    }
    if (group == nullptr) {
      ProfileNode n;
      n.quality = quality.id;
      n.allowed = isAllowed(quality.id);
      p.nodes.push_back(std::move(n));
      continue;
    }
    // The members after the first meet their group again here and are skipped; otherwise a group
    // of three would be written three times.
    if (std::find(emitted.begin(), emitted.end(), group->name) != emitted.end()) continue;
    emitted.push_back(group->name);
    ProfileNode n;
    n.groupId = nextGroup++;
    n.groupName = group->name;
    for (int64_t m : group->members) {
      n.members.emplace_back(m, isAllowed(m));
      // One allowed member is enough to make the group allowed. For the Standard music profile the
      // members 2, 4 and 10 give true, true and false, so the group is true.
      n.allowed = n.allowed || isAllowed(m);
    }
    p.nodes.push_back(std::move(n));
  }
  return p;
}

// A few of the application's profile templates, in template order, with ids from 1.
std::vector<Profile> chooseProfiles(Rng& rng, const AppQualities& q, const std::string& extraName) {
  // Marks 4 of the 6 Sonarr or Radarr templates (6 * 0.7 = 4.2), 3 of the 4 for music and 2 of the
  // 3 for books.
  std::vector<bool> take = pickSome(rng, q.profiles.size(), 0.7);
  std::vector<Profile> out;
  for (size_t i = 0; i < q.profiles.size(); ++i) {
    // The second test takes a template when those already taken plus those still to come, this one
    // included, number two at most, so the result holds at least two. The id follows the size of
    // the output, which keeps ids dense from 1 even where templates are left out.
    if (take[i] || out.size() + (q.profiles.size() - i) <= 2) out.push_back(buildProfile(q, static_cast<int64_t>(out.size()) + 1, q.profiles[i]));
  }
  if (!extraName.empty()) {
    // A copy of a random template under its own name, which may contain quotes or non-ASCII
    // letters. The name must differ from all template names, as the real layout has a unique index
    // on profile names.
    ProfileTemplate t = q.profiles[rng.below(q.profiles.size())];
    t.name = extraName;
    out.push_back(buildProfile(q, static_cast<int64_t>(out.size()) + 1, t));
  }
  return out;
}

// ---- JSON texts -----------------------------------------------------------------

// Real files write JSON indented over several lines; the fixed layout compact.
std::string dumpJson(const Json& j, Layout layout) {
  // dump() throws when a string is not valid UTF-8. An empty object is written then, so one bad
  // text does not stop the run.
  try {
    return layout == Layout::Real ? j.dump(2) : j.dump();
  } catch (const std::exception&) {
    return "{}";
  }
}

Json qualityObject(const Quality& q) {
  // The JSON type keeps keys in the order of insertion, so the text is the same on each run and
  // reads like the applications' own: id, name, source, resolution.
  Json o = {{"id", q.id}, {"name", q.name}};
  if (!q.source.empty()) o["source"] = q.source;
  if (q.resolution > 0) o["resolution"] = q.resolution;
  return o;
}

// A leaf has the same shape alone and inside a group: the quality, an empty items list and the
// allowed flag. Only the form of the quality differs between the layouts, an object with names or
// the bare id.
Json leafJson(const AppQualities& aq, int64_t quality, bool allowed, Layout layout) {
  Json leaf;
  if (layout == Layout::Real) leaf["quality"] = quality;
  else leaf["quality"] = qualityObject(qualityOf(aq, quality));
  leaf["items"] = Json::array();
  leaf["allowed"] = allowed;
  return leaf;
}

std::string profileItems(const AppQualities& aq, const Profile& p, Layout layout) {
  Json items = Json::array();
  for (const auto& n : p.nodes) {
    // A node with a quality becomes a leaf; the others become an object with id, name, their
    // members as leaves under items, and the flag for the whole group.
    if (n.quality >= 0) {
      items.push_back(leafJson(aq, n.quality, n.allowed, layout));
      continue;
    }
    Json g;
    g["id"] = n.groupId;
    g["name"] = n.groupName;
    Json members = Json::array();
    for (const auto& [qid, allowed] : n.members) members.push_back(leafJson(aq, qid, allowed, layout));
    g["items"] = members;
    g["allowed"] = n.allowed;
    items.push_back(g);
  }
  return dumpJson(items, layout);
}

// The cutoff as the layout stores it: the fixed layout names the quality;
// real files name the group when the cutoff quality sits in one.
int64_t profileCutoff(const Profile& p, Layout layout) {
  // In the HD-1080p profile of Sonarr the cutoff is 3, a member of WEB 1080p, the third group
  // placed, so the real layout stores 1002. Radarr's HD-1080p has cutoff 7, which is in no group,
  // and stores 7 in both layouts.
  if (layout == Layout::Real) {
    for (const auto& n : p.nodes) {
      for (const auto& m : n.members) {
        if (m.first == p.cutoff) return n.groupId;
      }
    }
  }
  return p.cutoff;
}

std::string fileQuality(const AppQualities& aq, int64_t quality, Rng& rng, Layout layout) {
  Json j;
  if (layout == Layout::Real) j["quality"] = quality;
  else j["quality"] = qualityObject(qualityOf(aq, quality));
  // The version is the one random part, and it is drawn whatever the layout, which keeps the main
  // stream in step. About one file in twenty gets version 2. The nested braces become an object
  // because each inner pair starts with a string.
  j["revision"] = {{"version", rng.chance(0.05) ? 2 : 1}, {"real", 0}, {"isRepack", false}};
  return dumpJson(j, layout);
}

std::string tagsJson(const std::vector<int64_t>& tags, Layout layout) {
  // Starts as an explicit array so that a row without tags stores "[]" rather than "null".
  Json a = Json::array();
  for (int64_t t : tags) a.push_back(t);
  return dumpJson(a, layout);
}

std::string posterImages(const std::string& kind, int64_t id, Layout layout) {
  Json a = Json::array();
  // The id is the one from the public database, not the row id, so a title shared by both
  // instances has the same image addresses in both files.
  a.push_back({{"coverType", "poster"}, {"remoteUrl", "https://artworks.example.org/" + kind + "/" + std::to_string(id) + "/poster.jpg"}});
  a.push_back({{"coverType", "fanart"}, {"remoteUrl", "https://artworks.example.org/" + kind + "/" + std::to_string(id) + "/fanart.jpg"}});
  return dumpJson(a, layout);
}

std::string coverImages(const std::string& kind, const std::string& id, Layout layout) {
  Json a = Json::array();
  a.push_back({{"url", "https://covers.example.org/" + kind + "/" + id + ".jpg"}, {"coverType", "cover"}, {"extension", ".jpg"}});
  return dumpJson(a, layout);
}

// ---- SQLite writing ---------------------------------------------------------------

struct Null {};
using Value = std::variant<Null, int64_t, std::string>;

// An absent string becomes SQL NULL, which is not the same as an empty text; the gaps in the
// libraries are made with this.
Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(Null{}); }
Value num(int64_t v) { return Value(v); }
// SQLite has no boolean type, so flags are stored as 1 and 0.
Value flag(bool v) { return Value(static_cast<int64_t>(v ? 1 : 0)); }
Value text(std::string s) { return Value(std::move(s)); }

struct Column {
  std::string name;
  std::string type;
};

// One output file, written inside a single transaction. The first failure
// is kept and reported by finish(); later writes become no-ops.
class SourceFile {
 public:
  // A prepared insert for one table. It is tied to the SourceFile that made it and has to be
  // destroyed before finish(), because sqlite3_close() refuses to close a database with
  // unfinalized statements. Writers scope it in a block or reset the optional that holds it.
  class Insert {
   public:
    Insert(SourceFile* file, sqlite3_stmt* stmt) : file_(file), stmt_(stmt) {}
    // Empties the source so that one object alone finalizes the statement. The move is needed
    // where a fresh insert goes into a std::optional.
    Insert(Insert&& o) noexcept : file_(o.file_), stmt_(std::exchange(o.stmt_, nullptr)) {}
    Insert(const Insert&) = delete;
    Insert& operator=(const Insert&) = delete;
    Insert& operator=(Insert&&) = delete;
    ~Insert() {
      if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    }

    void row(std::initializer_list<Value> values) {
      // A null statement means that the table could not be prepared, and the file then holds the
      // error already. Writers need no checks of their own: they keep drawing and calling, and
      // finish() reports the cause.
      if (stmt_ == nullptr || file_->failed()) return;
      // SQLite numbers parameters from 1. The values must follow the column order given to
      // table(), one for each column; a parameter without a value would be stored as NULL.
      int i = 1;
      for (const auto& v : values) {
        if (std::holds_alternative<int64_t>(v)) {
          sqlite3_bind_int64(stmt_, i, std::get<int64_t>(v));
        } else if (std::holds_alternative<std::string>(v)) {
          const auto& s = std::get<std::string>(v);
          // The length is passed along, so quotes and any other bytes need no escaping.
          // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the
          // life of the value list.
          sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_null(stmt_, i);
        }
        ++i;
      }
      // The error text has to be fetched before the reset below, and fail() reads it at once. A
      // constraint violation, such as a duplicate id or NULL in a NOT NULL column, ends up here.
      if (sqlite3_step(stmt_) != SQLITE_DONE) file_->fail("insert row");
      // The reset makes the statement ready for the next row. It does not drop the bound values,
      // so they are cleared separately.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }

   private:
    // Not owned. The file is neither copyable nor movable, so the pointer stays valid as long as
    // the file lives.
    SourceFile* file_;
    sqlite3_stmt* stmt_;
  };

  SourceFile(std::string path, Layout layout) : path_(std::move(path)), layout_(layout) {}
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  // Closes the database when finish() was not reached, after a failed open or an exception.
  // sqlite3_open_v2() usually leaves a handle to close even when it fails. After finish() the
  // pointer is null and nothing happens here.
  ~SourceFile() {
    if (db_ != nullptr) sqlite3_close(db_);
  }

  Layout layout() const { return layout_; }
  bool failed() const { return error_.has_value(); }

  // Removes an earlier file of the same name, creates the new one and
  // starts its transaction.
  Status open() {
    // The side files go too: a journal or WAL left from an earlier run could otherwise be taken
    // for part of the new database. A missing file is no error for remove(), so only real
    // failures, such as denied access, stop here.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      std::error_code ec;
      std::filesystem::remove(path_ + suffix, ec);
      if (ec) return orvel::fail("remove " + path_ + suffix + ": " + ec.message());
    }
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      std::string cause = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      return orvel::fail("open sqlite " + path_ + ": " + cause);
    }
    // Without a rollback journal and without syncing, the bulk load is fast, but a run that dies
    // midway can leave a broken file. The next run deletes it before it starts again. Both
    // settings must come before BEGIN, since the journal mode cannot be changed inside a
    // transaction.
    exec("PRAGMA journal_mode=OFF");
    exec("PRAGMA synchronous=OFF");
    exec("BEGIN");
    return error_ ? Status(std::unexpected(*error_)) : Status{};
  }

  void exec(const std::string& sql) {
    // Returning early once a failure is recorded keeps the first cause. It is also what lets
    // writers issue a row of statements without looking at each result.
    if (failed()) return;
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      // Only the first 60 characters of the statement are quoted, enough to recognise it without
      // printing a whole CREATE TABLE.
      error_ = Error(path_ + ": " + sql.substr(0, 60) + ": " + (msg != nullptr ? msg : "unknown error"));
    }
    sqlite3_free(msg);
  }

  // Creates the table and returns the insert of one full row, columns in order.
  Insert table(const std::string& name, std::initializer_list<Column> cols) {
    std::string create = "CREATE TABLE \"" + name + "\" (";
    std::string insert = "INSERT INTO \"" + name + "\" (";
    std::string params;
    bool first = true;
    for (const auto& c : cols) {
      if (!first) {
        create += ", ";
        insert += ", ";
        params += ", ";
      }
      first = false;
      create += "\"" + c.name + "\" " + c.type;
      insert += "\"" + c.name + "\"";
      params += "?";
    }
    create += ")";
    insert += ") VALUES (" + params + ")";
    exec(create);
    // Remembered for the counts in finish(), in the order of creation. If the creation failed this
    // does no harm, as finish() stops at the recorded error before it counts.
    tables_.push_back(name);
    sqlite3_stmt* stmt = nullptr;
    // Preparing needs the table to exist, hence after the CREATE. On failure the insert is
    // returned with a null statement and its row() does nothing.
    if (!failed() && sqlite3_prepare_v2(db_, insert.c_str(), -1, &stmt, nullptr) != SQLITE_OK) fail("prepare insert into " + name);
    return Insert(this, stmt);
  }

  // Commits and closes the file; the real layout ends in WAL journal mode,
  // checkpointed so that no -wal file remains. Returns the row count of
  // each table, in creation order.
  Result<std::vector<std::pair<std::string, int64_t>>> finish() {
    exec("COMMIT");
    if (layout_ == Layout::Real) {
      // The switch to WAL is refused inside a transaction, so it follows the COMMIT. The mode is
      // recorded in the file itself and holds for later connections; TRUNCATE then moves all pages
      // into the database and empties the log.
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::vector<std::pair<std::string, int64_t>> counts;
    for (const auto& t : tables_) {
      if (failed()) break;
      sqlite3_stmt* stmt = nullptr;
      // The rows are counted in the database rather than in the writers, so the printed numbers
      // are what was really stored.
      std::string sql = "SELECT COUNT(*) FROM \"" + t + "\"";
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        fail("count " + t);
        break;
      }
      if (sqlite3_step(stmt) == SQLITE_ROW) counts.emplace_back(t, sqlite3_column_int64(stmt, 0));
      else fail("count " + t);
      sqlite3_finalize(stmt);
    }
    // Closes even after an earlier failure. The check for failed() comes after the close, so the
    // handle is released either way and a close error does not replace the first cause.
    if (db_ != nullptr && sqlite3_close(db_) != SQLITE_OK && !failed()) fail("close");
    db_ = nullptr;
    if (error_) return std::unexpected(*error_);
    return counts;
  }

  void fail(const std::string& what) {
    // Only the first failure is stored, with SQLite's message at that moment. Later calls leave it
    // alone, so this can be called from any depth without hiding the origin.
    if (!error_) error_ = Error(path_ + ": " + what + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database"));
  }

 private:
  std::string path_;
  Layout layout_;
  sqlite3* db_ = nullptr;
  std::vector<std::string> tables_;
  // Doubles as the switch that turns further writes into no-ops; there is no way to clear it, so a
  // file that failed once stays failed.
  std::optional<Error> error_;
};

// Used as the first column of most tables. The writers give each id explicitly, numbering from 1,
// because they need the ids for references between tables before the rows exist.
const Column kId{"Id", "INTEGER PRIMARY KEY AUTOINCREMENT"};

// The migration framework's record of applied schema versions.
void writeVersionInfo(SourceFile& f, Rng& rng, int64_t highest) {
  auto ins = f.table("VersionInfo", {{"Version", "INTEGER NOT NULL"}, {"AppliedOn", "DATETIME"}, {"Description", "TEXT"}});
  // Five versions out of the whole history: for 217 they are 1, 108, 215, 216 and 217. They must
  // all differ because of the unique index below.
  std::vector<int64_t> versions = {1, highest / 2, highest - 2, highest - 1, highest};
  std::vector<std::string> notes = {"InitialSetup", "schema_update", "add_indexes", "update_columns", "latest_changes"};
  std::vector<std::string> applied;
  for (size_t i = 0; i < versions.size(); ++i) {
    std::string t = dateTime(rng);
    // This table uses another date form: the space at position 10 becomes a T, and cutting at 19
    // drops the fraction and the Z, as in "2019-03-04T05:06:07".
    t[10] = 'T';
    t.resize(19);
    applied.push_back(t);
  }
  // Sorted so that a higher version was never applied before a lower one. The texts have fixed
  // widths, so string order is time order.
  std::sort(applied.begin(), applied.end());
  for (size_t i = 0; i < versions.size(); ++i) ins.row({num(versions[i]), text(applied[i]), text(notes[i])});
  f.exec("CREATE UNIQUE INDEX \"UC_Version\" ON \"VersionInfo\" (\"Version\" ASC)");
}

void writeQualityTables(SourceFile& f, const AppQualities& aq, const std::vector<Profile>& profiles, bool formats) {
  const Layout layout = f.layout();
  if (layout == Layout::Fixed) {
    // Here Items come before Cutoff; the real layout below has them the other way round, so the
    // values cannot be shared between the branches.
    auto ins = f.table("QualityProfiles", {kId, {"Name", "TEXT"}, {"Items", "TEXT"}, {"Cutoff", "INTEGER"}});
    for (const auto& p : profiles) ins.row({num(p.id), text(p.name), text(profileItems(aq, p, layout)), num(profileCutoff(p, layout))});
    return;
  }
  {
    auto ins = f.table("QualityDefinitions", {kId, {"Quality", "INTEGER NOT NULL"}, {"Title", "TEXT NOT NULL"},
                                              {"MinSize", "NUMERIC"}, {"MaxSize", "NUMERIC"}, {"PreferredSize", "NUMERIC"}});
    int64_t id = 1;
    // The row id counts through the list while Quality holds the application's id: in the Sonarr
    // file WEBRip-480p is row 3 with quality 12. Qualities without a resolution get size limits of
    // 0.
    for (const auto& q : aq.list) ins.row({num(id++), num(q.id), text(q.name), num(0), num(q.resolution > 0 ? 400 : 0), num(q.resolution > 0 ? 95 : 0)});
  }
  // True for series and movies, whose profiles carry the custom format columns; false for music
  // and books, whose table ends at UpgradeAllowed.
  if (formats) {
    auto ins = f.table("QualityProfiles", {kId, {"Name", "TEXT NOT NULL"}, {"Cutoff", "INTEGER NOT NULL"}, {"Items", "TEXT NOT NULL"},
                                           {"UpgradeAllowed", "INTEGER"}, {"FormatItems", "TEXT NOT NULL"},
                                           {"MinFormatScore", "INTEGER NOT NULL"}, {"CutoffFormatScore", "INTEGER NOT NULL"}});
    for (const auto& p : profiles)
      ins.row({num(p.id), text(p.name), num(profileCutoff(p, layout)), text(profileItems(aq, p, layout)), flag(p.id % 2 == 1), text("[]"), num(0), num(0)});
  } else {
    auto ins = f.table("QualityProfiles", {kId, {"Name", "TEXT NOT NULL"}, {"Cutoff", "INTEGER NOT NULL"}, {"Items", "TEXT NOT NULL"},
                                           {"UpgradeAllowed", "INTEGER"}});
    for (const auto& p : profiles) ins.row({num(p.id), text(p.name), num(profileCutoff(p, layout)), text(profileItems(aq, p, layout)), flag(true)});
  }
  // Indexes are added after the rows, so a duplicate name or quality shows up here as a failed
  // statement rather than at the insert.
  f.exec("CREATE UNIQUE INDEX \"IX_QualityProfiles_Name\" ON \"QualityProfiles\" (\"Name\" ASC)");
  f.exec("CREATE UNIQUE INDEX \"IX_QualityDefinitions_Quality\" ON \"QualityDefinitions\" (\"Quality\" ASC)");
}

void writeRootFolders(SourceFile& f, const std::vector<std::string>& folders) {
  auto ins = f.table("RootFolders", {kId, {"Path", f.layout() == Layout::Real ? "TEXT NOT NULL" : "TEXT"}});
  int64_t id = 1;
  // Paths are stored without a trailing slash. The few series, movies and artists that do carry
  // one in their own root path are the untidy cases a reader has to match against these rows.
  for (const auto& p : folders) ins.row({num(id++), text(p)});
  if (f.layout() == Layout::Real) f.exec("CREATE UNIQUE INDEX \"IX_RootFolders_Path\" ON \"RootFolders\" (\"Path\" ASC)");
}

void writeTags(SourceFile& f, const std::vector<std::string>& labels) {
  auto ins = f.table("Tags", {kId, {"Label", f.layout() == Layout::Real ? "TEXT NOT NULL" : "TEXT"}});
  // Label k in the list gets id k, counted from 1. tagsFor() relies on this when it draws ids
  // between 1 and the number of labels.
  int64_t id = 1;
  for (const auto& l : labels) ins.row({num(id++), text(l)});
  if (f.layout() == Layout::Real) f.exec("CREATE UNIQUE INDEX \"IX_Tags_Label\" ON \"Tags\" (\"Label\" ASC)");
}

std::vector<std::string> chooseSome(Rng& rng, const std::vector<std::string>& pool, size_t lo, size_t hi) {
  std::vector<std::string> v = pool;
  // The whole pool is shuffled before it is cut, so the number of draws depends on the size of the
  // pool and not on how many entries are kept. One more draw then picks the length between lo and
  // hi, limited by the pool.
  for (size_t i = 0; i + 1 < v.size(); ++i) std::swap(v[i], v[i + rng.below(v.size() - i)]);
  v.resize(std::min(v.size(), static_cast<size_t>(rng.range(static_cast<int64_t>(lo), static_cast<int64_t>(hi)))));
  return v;
}

std::vector<int64_t> tagsFor(Rng& rng, size_t tagCount) {
  std::vector<int64_t> tags;
  // About 70 percent of the entries get no tag. With no labels at all the function returns before
  // any draw.
  if (tagCount == 0 || !rng.chance(0.3)) return tags;
  tags.push_back(static_cast<int64_t>(rng.below(tagCount)) + 1);
  if (rng.chance(0.3)) {
    // The second tag is dropped if it equals the first, so the list has no duplicates. It is
    // sorted afterwards, so the stored text does not show the order of the draws.
    int64_t t = static_cast<int64_t>(rng.below(tagCount)) + 1;
    if (t != tags[0]) tags.push_back(t);
  }
  std::sort(tags.begin(), tags.end());
  return tags;
}

// The numbers of the real layout. Anything else gives 0, the same value that the blocklist writes
// for a row without a protocol.
int64_t protocolCode(const std::string& p) { return p == "usenet" ? 1 : p == "torrent" ? 2 : 0; }

// ---- Blocklist -------------------------------------------------------------------

struct Blocked {
  // Only the series and movie tables of the real layout store the id; the fixed layout uses the
  // title in its place.
  int64_t mediaId;
  std::string title;
};

// Releases the application rejected. Sonarr's carry the series (by title in
// the fixed layout, by id in real files), Radarr's the movie.
void writeBlocklist(SourceFile& f, Rng& rng, Rng& extra, const AppQualities& aq, const std::vector<Blocked>& media, int64_t count, bool series) {
  const Layout layout = f.layout();
  std::optional<SourceFile::Insert> ins;
  if (layout == Layout::Fixed) {
    ins.emplace(f.table("Blocklist", {kId, {"SeriesTitle", "TEXT"}, {"SourceTitle", "TEXT"}, {"Quality", "TEXT"}, {"Date", "TEXT"},
                                      {"TorrentHash", "TEXT"}, {"Size", "INTEGER"}, {"Protocol", "TEXT"}, {"Message", "TEXT"}}));
  } else if (series) {
    ins.emplace(f.table("Blocklist", {kId, {"SeriesId", "INTEGER NOT NULL"}, {"EpisodeIds", "TEXT NOT NULL"}, {"SourceTitle", "TEXT NOT NULL"},
                                      {"Quality", "TEXT NOT NULL"}, {"Date", "DATETIME NOT NULL"}, {"PublishedDate", "DATETIME"},
                                      {"Size", "INTEGER"}, {"Protocol", "INTEGER"}, {"Indexer", "TEXT"}, {"Message", "TEXT"},
                                      {"TorrentInfoHash", "TEXT"}, {"Languages", "TEXT NOT NULL"}, {"ReleaseType", "INTEGER"}}));
  } else {
    ins.emplace(f.table("Blocklist", {kId, {"MovieId", "INTEGER NOT NULL"}, {"SourceTitle", "TEXT NOT NULL"}, {"Quality", "TEXT NOT NULL"},
                                      {"Date", "DATETIME NOT NULL"}, {"PublishedDate", "DATETIME"}, {"Size", "INTEGER"},
                                      {"Protocol", "INTEGER"}, {"Indexer", "TEXT"}, {"Message", "TEXT"}, {"TorrentInfoHash", "TEXT"},
                                      {"Languages", "TEXT NOT NULL"}, {"IndexerFlags", "INTEGER NOT NULL"}}));
  }
  // Placed after the table was created, so an empty library still has an empty Blocklist table for
  // a reader to select from.
  if (media.empty()) return;
  const size_t n = static_cast<size_t>(count);
  // Drawn in both layouts although a missing title is visible in the fixed one only; skipping the
  // draw for real files would shift all the following rows.
  auto noTitle = pickSome(rng, n, 0.05);
  auto noProtocol = pickSome(rng, n, 0.05);
  for (size_t i = 0; i < n; ++i) {
    const Blocked& m = rng.pick(media);
    int64_t qid = rng.pick(aq.common);
    const Quality& q = qualityOf(aq, qid);
    std::string protocol = rng.chance(0.5) ? "torrent" : "usenet";
    // Release names use dots for spaces. "Silent Empire" becomes, for example,
    // "Silent.Empire.S03E07.WEBDL-1080p-FLUX"; for a movie the episode part is empty.
    std::string dotted = folderName(m.title, 0);
    std::replace(dotted.begin(), dotted.end(), ' ', '.');
    std::string episode;
    if (series) {
      // Season and episode are drawn in two statements, so their order in the stream is fixed.
      episode = ".S0" + std::to_string(rng.range(1, 5));
      episode += "E" + pad(rng.range(1, 10), 2);
    }
    std::string source = dotted + episode + "." + q.name + "-" + rng.pick(kGroups);
    std::optional<std::string> hash;
    // Only torrents have an info hash; for usenet the column stays NULL.
    if (protocol == "torrent") hash = hexFrom(rng, 40);
    std::optional<std::string> message;
    if (rng.chance(0.7)) message = rng.pick(kMessages);
    int64_t size = fileSize(rng, q.resolution);
    std::string date = dateTime(rng);
    std::string quality = fileQuality(aq, qid, rng, layout);
    // The name of the indexer is copied out before the temporary list goes away. It is drawn in
    // both layouts but stored only by the real one.
    std::string indexer = rng.pick(std::vector<std::string>{"NZBgeek (Prowlarr)", "1337x (Prowlarr)", "Nyaa (Prowlarr)"});
    if (layout == Layout::Fixed) {
      std::optional<std::string> title;
      if (!noTitle[i]) title = m.title;
      ins->row({num(static_cast<int64_t>(i) + 1), opt(title), text(source), text(quality), text(date), opt(hash), num(size),
                noProtocol[i] ? Value(Null{}) : text(protocol), opt(message)});
    } else if (series) {
      ins->row({num(static_cast<int64_t>(i) + 1), num(m.mediaId), text(dumpJson(Json::array({extra.range(1, 500)}), layout)), text(source),
                text(quality), text(date), text(dateTime(extra)), num(size), num(noProtocol[i] ? 0 : protocolCode(protocol)), text(indexer),
                opt(message), opt(hash), text(dumpJson(Json::array({1}), layout)), num(1)});
    } else {
      ins->row({num(static_cast<int64_t>(i) + 1), num(m.mediaId), text(source), text(quality), text(date), text(dateTime(extra)), num(size),
                num(noProtocol[i] ? 0 : protocolCode(protocol)), text(indexer), opt(message), opt(hash),
                text(dumpJson(Json::array({1}), layout)), num(0)});
    }
  }
}

// ---- Series -------------------------------------------------------------------------

struct Series {
  // id is the row number from 1. status holds 1 for ended and 0 for continuing; the fixed layout
  // writes the words, the real layout the number. A year of 0 means unknown.
  int64_t id, tvdb, year, status, profile, runtime;
  // root is the root folder as stored and may end in a slash; path is built from the clean folder,
  // so it never holds a double slash between the two.
  std::string title, root, path, added;
  std::optional<std::string> sortTitle;
  // Finished JSON text in the layout of the file, or nothing for the few series without images.
  std::optional<std::string> images;
  bool monitored;
  std::vector<int64_t> tags;
};

struct SeriesLibrary {
  std::vector<Series> series;
};

struct SonarrPlan {
  bool anime;
  // seriesCount and filesPerSeries multiply to the exact number of episode files. filesPerSeries
  // is an average: single series have between a third of it and five thirds.
  int64_t seriesCount, filesPerSeries, blocklist;
  // Null for the normal instance. Otherwise it must point to a library that is already filled, as
  // writeSonarr() reads it at once.
  const SeriesLibrary* shareFrom;  // the normal instance, for the anime one
};

// Draws the whole library in memory first and then writes it in the form of the layout. The order
// is settings tables, series, episode files, blocklist, indexes. Whatever depends on the layout
// must draw from extra and not from rng; otherwise the two layouts of one seed would drift apart.
// The library is returned so that the anime instance can borrow from it.
SeriesLibrary writeSonarr(SourceFile& f, Rng& rng, const SonarrPlan& plan) {
  // Columns that only real files have draw from a stream of their own, so
  // that both layouts of one seed describe the same library.
  Rng extra(rng.next());
  const Layout layout = f.layout();
  const AppQualities& aq = sonarrQualities();
  std::vector<Profile> profiles = chooseProfiles(rng, aq, plan.anime ? "Anime \"Best\" (日本語)" : "Kids' Shows");
  std::vector<std::string> folders = plan.anime ? chooseSome(rng, {"/anime", "/mnt/media/anime", "/data/anime-archive"}, 2, 3)
                                                : chooseSome(rng, {"/tv", "/mnt/media/tv", "/data/tv-4k"}, 2, 3);
  std::vector<std::string> labels = chooseSome(rng, {"4k", "kids", "hdr", "archive", "requested", "family", "ongoing", "watchlist"}, 3, 6);
  // Added after the random choice, so the anime instance always has this label, as its last id.
  if (plan.anime) labels.push_back("anime");

  if (layout == Layout::Real) writeVersionInfo(f, extra, 217);
  writeQualityTables(f, aq, profiles, true);
  writeRootFolders(f, folders);
  writeTags(f, labels);

  const size_t n = static_cast<size_t>(plan.seriesCount);
  // One set of marks per irregularity, each drawn on its own, so one series may have several at
  // once. Even a library of 10 series has at least one of each.
  auto noSort = pickSome(rng, n, 0.03);
  auto yearZero = pickSome(rng, n, 0.02);
  auto odd = pickSome(rng, n, 0.03);
  auto oddRoot = pickSome(rng, n, 0.02);
  auto noImages = pickSome(rng, n, 0.02);
  auto shared = plan.shareFrom ? pickSome(rng, n, 0.2) : std::vector<bool>(n, false);

  // Each series that the anime instance shares is a different one of the
  // normal instance's.
  std::vector<size_t> shareOrder = plan.shareFrom ? shuffled(rng, plan.shareFrom->series.size()) : std::vector<size_t>{};
  size_t nextShare = 0;
  SeriesLibrary lib;
  for (size_t i = 0; i < n; ++i) {
    Series s{};
    s.id = static_cast<int64_t>(i) + 1;
    // If more series are marked than the other instance has, the rest fall through and get titles
    // of their own. At scale 1, 2 of the 10 anime series are taken from the 50 normal ones.
    if (shared[i] && nextShare < shareOrder.size()) {
      const Series& other = plan.shareFrom->series[shareOrder[nextShare++]];
      s.tvdb = other.tvdb;
      s.title = other.title;
      s.year = other.year;
    } else {
      // Each series owns a window of 13 numbers, so ids rise strictly and never repeat within the
      // file, as the unique index on TvdbId demands. The normal series 0 gets 70000 to 70012,
      // series 1 gets 70013 to 70025. The anime numbers start at 300000, far above the normal ones
      // of a small scale.
      s.tvdb = (plan.anime ? 300000 : 70000) + static_cast<int64_t>(i) * 13 + rng.range(0, 12);
      s.title = odd[i] ? (plan.anime ? rng.pick(kAnimeOdd) : rng.pick(kOddTitles)) : (plan.anime ? animeTitleFrom(rng) : titleFrom(rng));
      s.year = yearZero[i] ? 0 : rng.range(1995, 2024);
    }
    if (!noSort[i]) s.sortTitle = sortTitleOf(s.title);
    s.status = rng.chance(0.6) ? 1 : 0;  // ended, continuing
    s.monitored = rng.chance(0.85);
    // Taken from the profiles that this file really has, so the reference always resolves.
    s.profile = profiles[rng.below(profiles.size())].id;
    std::string root = rng.pick(folders);
    s.root = oddRoot[i] ? root + "/" : root;
    // Built from root without the extra slash, for example "/tv/Dark River (2001)". Each episode
    // path starts with it.
    s.path = root + "/" + folderName(s.title, s.year);
    s.tags = tagsFor(rng, labels.size());
    s.runtime = plan.anime ? 24 : rng.pick(std::vector<int64_t>{22, 30, 45, 60});
    s.added = dateTime(rng);
    if (!noImages[i]) s.images = posterImages("series", s.tvdb, layout);
    lib.series.push_back(std::move(s));
  }

  if (layout == Layout::Fixed) {
    auto ins = f.table("Series", {kId, {"TvdbId", "INTEGER"}, {"Title", "TEXT"}, {"SortTitle", "TEXT"}, {"Year", "INTEGER"},
                                  {"Status", "TEXT"}, {"Monitored", "INTEGER"}, {"QualityProfileId", "INTEGER"},
                                  {"RootFolderPath", "TEXT"}, {"Tags", "TEXT"}, {"Overview", "TEXT"}, {"Images", "TEXT"},
                                  {"Runtime", "INTEGER"}});
    for (const auto& s : lib.series)
      ins.row({num(s.id), num(s.tvdb), text(s.title), opt(s.sortTitle), num(s.year), text(s.status == 1 ? "ended" : "continuing"),
               flag(s.monitored), num(s.profile), text(s.root), text(tagsJson(s.tags, layout)),
               text("The story of " + s.title + "."), opt(s.images), num(s.runtime)});
  } else {
    auto ins = f.table("Series", {kId, {"TvdbId", "INTEGER NOT NULL"}, {"TvRageId", "INTEGER NOT NULL"}, {"TvMazeId", "INTEGER NOT NULL"},
                                  {"ImdbId", "TEXT"}, {"Title", "TEXT NOT NULL"}, {"TitleSlug", "TEXT NOT NULL"},
                                  {"CleanTitle", "TEXT NOT NULL"}, {"SortTitle", "TEXT"}, {"Status", "INTEGER NOT NULL"},
                                  {"Overview", "TEXT"}, {"Images", "TEXT"}, {"Path", "TEXT NOT NULL"},
                                  {"Monitored", "INTEGER NOT NULL"}, {"SeasonFolder", "INTEGER NOT NULL"},
                                  {"Runtime", "INTEGER NOT NULL"}, {"SeriesType", "INTEGER NOT NULL"}, {"Network", "TEXT"},
                                  {"Certification", "TEXT"}, {"Year", "INTEGER NOT NULL"}, {"QualityProfileId", "INTEGER NOT NULL"},
                                  {"Tags", "TEXT"}, {"Added", "DATETIME"}, {"LastInfoSync", "DATETIME"}, {"FirstAired", "DATETIME"}});
    for (const auto& s : lib.series) {
      std::string slug = sortTitleOf(s.title);
      std::replace(slug.begin(), slug.end(), ' ', '-');
      // Several values of this row are drawn from extra inside one call. That is well defined
      // because the elements of a braced list are evaluated from left to right, unlike the
      // operands of +.
      ins.row({num(s.id), num(s.tvdb), num(0), num(s.tvdb + 1000), text("tt" + pad(s.tvdb * 3, 7)), text(s.title), text(slug),
               text(sortTitleOf(s.title)), opt(s.sortTitle), num(s.status), text("The story of " + s.title + "."), opt(s.images),
               text(s.path), flag(s.monitored), flag(true), num(s.runtime), num(plan.anime ? 2 : 0),
               text(extra.pick(std::vector<std::string>{"HBO", "BBC One", "Netflix", "NHK", "AMC"})),
               text(extra.pick(std::vector<std::string>{"TV-14", "TV-MA", "TV-PG"})), num(s.year), num(s.profile),
               text(tagsJson(s.tags, layout)), text(s.added), text(dateTime(extra)),
               s.year > 0 ? text(dateOfYear(extra, s.year)) : Value(Null{})});
    }
  }

  // Episode files: the counts per series vary, their sum is exact; a few
  // belong to series that were deleted since.
  std::vector<int64_t> counts = spread(rng, n, plan.filesPerSeries, plan.filesPerSeries * 2 / 3);
  // spread() keeps the sum exact, so this is the number of passes of the loops below and the right
  // size for the orphan flags: 50 * 30 = 1500 at scale 1.
  int64_t total = plan.seriesCount * plan.filesPerSeries;
  auto orphan = pickSome(rng, static_cast<size_t>(total), 0.02);
  // Exactly one of the two is filled, and the loop uses that to choose the form of the row.
  std::optional<SourceFile::Insert> fixedIns, realIns;
  if (layout == Layout::Fixed) {
    fixedIns.emplace(f.table("EpisodeFiles", {kId, {"SeriesId", "INTEGER"}, {"SeasonNumber", "INTEGER"}, {"RelativePath", "TEXT"},
                                              {"Path", "TEXT"}, {"Size", "INTEGER"}, {"Quality", "TEXT"}, {"DateAdded", "TEXT"}}));
  } else {
    realIns.emplace(f.table("EpisodeFiles", {kId, {"SeriesId", "INTEGER NOT NULL"}, {"SeasonNumber", "INTEGER NOT NULL"},
                                             {"RelativePath", "TEXT"}, {"Size", "INTEGER NOT NULL"}, {"DateAdded", "DATETIME NOT NULL"},
                                             {"SceneName", "TEXT"}, {"ReleaseGroup", "TEXT"}, {"Quality", "TEXT NOT NULL"},
                                             {"MediaInfo", "TEXT"}, {"Languages", "TEXT NOT NULL"}, {"OriginalFilePath", "TEXT"},
                                             {"IndexerFlags", "INTEGER NOT NULL"}, {"ReleaseType", "INTEGER NOT NULL"}}));
  }
  int64_t fileId = 1;
  for (size_t i = 0; i < n; ++i) {
    const Series& s = lib.series[i];
    for (int64_t j = 0; j < counts[i]; ++j, ++fileId) {
      // Normal series have ten episodes to a season: j = 23 is season 3, episode 4. Anime counts
      // on in a single season, so j = 23 is season 1, episode 24.
      int64_t season = plan.anime ? 1 : 1 + j / 10;
      int64_t episode = plan.anime ? j + 1 : j % 10 + 1;
      int64_t qid = rng.pick(aq.common);
      const Quality& q = qualityOf(aq, qid);
      std::string group = rng.pick(kGroups);
      std::string code = "S" + pad(season, 2) + "E" + pad(episode, 2);
      std::string rel = "Season " + pad(season, 2) + "/" + folderName(s.title, 0) + " - " + code + " - Episode " +
                        std::to_string(episode) + " [" + q.name + "]-" + group + aq.extension;
      // Series ids end at seriesCount, so the five numbers after it belong to no series. The path
      // still names the series the file was drawn for. fileId starts at 1, hence the shift by one
      // for the flag.
      int64_t seriesId = orphan[static_cast<size_t>(fileId - 1)] ? plan.seriesCount + 1 + rng.range(0, 4) : s.id;
      std::string quality = fileQuality(aq, qid, rng, layout);
      int64_t size = fileSize(rng, q.resolution);
      std::string added = dateTime(rng);
      if (fixedIns) {
        fixedIns->row({num(fileId), num(seriesId), num(season), text(rel), text(s.path + "/" + rel), num(size), text(quality), text(added)});
      } else {
        Json media = {{"videoCodec", q.resolution >= 2160 ? "x265" : "x264"}, {"audioFormat", "EAC3"}, {"audioChannels", 6},
                      {"resolution", std::to_string(q.resolution)}, {"runTime", "00:" + pad(s.runtime, 2) + ":00"}};
        realIns->row({num(fileId), num(seriesId), num(season), text(rel), num(size), text(added),
                      text(folderName(s.title, 0) + "." + code + "." + q.name + "-" + group), text(group), text(quality),
                      text(dumpJson(media, layout)), text(dumpJson(Json::array({1}), layout)), Value(Null{}), num(0), num(1)});
      }
    }
  }
  // Finalizes the statements as soon as the rows are in, well before finish() closes the database.
  fixedIns.reset();
  realIns.reset();

  std::vector<Blocked> blocked;
  for (const auto& s : lib.series) blocked.push_back({s.id, s.title});
  writeBlocklist(f, rng, extra, aq, blocked, plan.blocklist, true);
  if (layout == Layout::Real) {
    // Created after the load. A repeated TvdbId would make this statement fail and with it the
    // whole file, which is why the ids are built to be distinct.
    f.exec("CREATE UNIQUE INDEX \"IX_Series_TvdbId\" ON \"Series\" (\"TvdbId\" ASC)");
    f.exec("CREATE INDEX \"IX_EpisodeFiles_SeriesId\" ON \"EpisodeFiles\" (\"SeriesId\" ASC)");
  }
  return lib;
}

// ---- Movies -------------------------------------------------------------------------

struct Movie {
  // fileId is 0 for a movie without a file. metadataId refers to MovieMetadata in the real layout
  // and can be larger than id. status is 3 for released and 1 for announced.
  int64_t id, tmdb, year, status, profile, runtime, fileId, metadataId;
  std::string title, root, path, added;
  std::optional<std::string> sortTitle, images;
  bool monitored;
  std::vector<int64_t> tags;
};

struct MovieLibrary {
  std::vector<Movie> movies;
};

struct RadarrPlan {
  bool anime;
  int64_t movieCount, blocklist;
  // Null for the normal instance; for the anime one a library that was written before, as with the
  // series.
  const MovieLibrary* shareFrom;
};

// Follows the same plan as writeSonarr(): draw everything, then write it by layout. The real
// layout splits a movie over two tables, with path, profile and tags in Movies and title, year and
// images in MovieMetadata, joined by metadataId.
MovieLibrary writeRadarr(SourceFile& f, Rng& rng, const RadarrPlan& plan) {
  // Columns that only real files have draw from a stream of their own, so
  // that both layouts of one seed describe the same library.
  Rng extra(rng.next());
  const Layout layout = f.layout();
  const AppQualities& aq = radarrQualities();
  std::vector<Profile> profiles = chooseProfiles(rng, aq, plan.anime ? "Anime Movies – 1080p" : "Director's Cut");
  std::vector<std::string> folders = plan.anime ? chooseSome(rng, {"/anime-movies", "/mnt/media/anime-movies", "/data/anime-films"}, 2, 3)
                                                : chooseSome(rng, {"/movies", "/mnt/media/movies", "/data/movies-4k"}, 2, 3);
  std::vector<std::string> labels = chooseSome(rng, {"4k", "kids", "hdr", "dolby-vision", "requested", "family", "remux", "classics"}, 3, 6);
  if (plan.anime) labels.push_back("anime");

  if (layout == Layout::Real) writeVersionInfo(f, extra, 242);
  writeQualityTables(f, aq, profiles, true);
  writeRootFolders(f, folders);
  writeTags(f, labels);

  const size_t n = static_cast<size_t>(plan.movieCount);
  auto noSort = pickSome(rng, n, 0.03);
  auto yearZero = pickSome(rng, n, 0.02);
  auto odd = pickSome(rng, n, 0.03);
  auto oddRoot = pickSome(rng, n, 0.02);
  auto noImages = pickSome(rng, n, 0.02);
  auto noFile = pickSome(rng, n, 0.15);
  auto shared = plan.shareFrom ? pickSome(rng, n, 0.2) : std::vector<bool>(n, false);

  std::vector<size_t> shareOrder = plan.shareFrom ? shuffled(rng, plan.shareFrom->movies.size()) : std::vector<size_t>{};
  size_t nextShare = 0;
  MovieLibrary lib;
  int64_t fileId = 0, metadataId = 0;
  for (size_t i = 0; i < n; ++i) {
    Movie m{};
    m.id = static_cast<int64_t>(i) + 1;
    // Radarr keeps metadata of list and collection entries too, so the
    // metadata ids run ahead of the movie ids.
    metadataId += rng.chance(0.05) ? 2 : 1;
    // If the second step above comes up at the third movie, the ids run 1, 2, 4. The missing 3 is
    // filled with an entry of its own when the metadata is written.
    m.metadataId = metadataId;
    if (shared[i] && nextShare < shareOrder.size()) {
      const Movie& other = plan.shareFrom->movies[shareOrder[nextShare++]];
      m.tmdb = other.tmdb;
      m.title = other.title;
      m.year = other.year;
    } else {
      // The same scheme as for series with windows of 7: movie 0 gets 1000 to 1006, movie 1 gets
      // 1007 to 1013. Ids within a file are thus distinct, which the unique index on TmdbId needs.
      m.tmdb = (plan.anime ? 500000 : 1000) + static_cast<int64_t>(i) * 7 + rng.range(0, 6);
      m.title = odd[i] ? (plan.anime ? rng.pick(kAnimeOdd) : rng.pick(kOddTitles)) : (plan.anime ? animeTitleFrom(rng) : titleFrom(rng));
      m.year = yearZero[i] ? 0 : rng.range(1960, 2024);
    }
    if (!noSort[i]) m.sortTitle = sortTitleOf(m.title);
    // The chance is drawn only for movies without a file, so every movie that has a file counts as
    // released.
    m.status = noFile[i] && rng.chance(0.3) ? 1 : 3;  // announced, released
    m.monitored = rng.chance(0.8);
    m.profile = profiles[rng.below(profiles.size())].id;
    std::string root = rng.pick(folders);
    m.root = oddRoot[i] ? root + "/" : root;
    m.path = root + "/" + folderName(m.title, m.year);
    m.tags = tagsFor(rng, labels.size());
    m.runtime = rng.range(80, 180);
    m.added = dateTime(rng);
    // File ids are handed out without gaps, so after the loop fileId is the number of movies that
    // have a file. Those without keep 0, from which the fixed layout also derives HasFile.
    m.fileId = noFile[i] ? 0 : ++fileId;
    if (!noImages[i]) m.images = posterImages("movies", m.tmdb, layout);
    lib.movies.push_back(std::move(m));
  }

  if (layout == Layout::Fixed) {
    auto ins = f.table("Movies", {kId, {"TmdbId", "INTEGER"}, {"Title", "TEXT"}, {"SortTitle", "TEXT"}, {"Year", "INTEGER"},
                                  {"Status", "TEXT"}, {"Monitored", "INTEGER"}, {"QualityProfileId", "INTEGER"},
                                  {"RootFolderPath", "TEXT"}, {"HasFile", "INTEGER"}, {"MovieFileId", "INTEGER"},
                                  {"Overview", "TEXT"}, {"Images", "TEXT"}, {"Runtime", "INTEGER"}, {"Tags", "TEXT"}});
    for (const auto& m : lib.movies)
      ins.row({num(m.id), num(m.tmdb), text(m.title), opt(m.sortTitle), num(m.year), text(m.status == 3 ? "released" : "announced"),
               flag(m.monitored), num(m.profile), text(m.root), flag(m.fileId != 0), num(m.fileId),
               text("A film about " + m.title + "."), opt(m.images), num(m.runtime), text(tagsJson(m.tags, layout))});
  } else {
    {
      auto ins = f.table("Movies", {kId, {"Path", "TEXT NOT NULL"}, {"Monitored", "INTEGER NOT NULL"}, {"QualityProfileId", "INTEGER NOT NULL"},
                                    {"Added", "DATETIME"}, {"Tags", "TEXT"}, {"AddOptions", "TEXT"}, {"MovieFileId", "INTEGER NOT NULL"},
                                    {"MinimumAvailability", "INTEGER NOT NULL"}, {"MovieMetadataId", "INTEGER NOT NULL"},
                                    {"LastSearchTime", "DATETIME"}});
      for (const auto& m : lib.movies)
        ins.row({num(m.id), text(m.path), flag(m.monitored), num(m.profile), text(m.added), text(tagsJson(m.tags, layout)),
                 text(dumpJson(Json{{"searchForMovie", false}, {"ignoreEpisodesWithFiles", false}}, layout)), num(m.fileId),
                 num(3), num(m.metadataId), Value(Null{})});
    }
    auto ins = f.table("MovieMetadata", {kId, {"TmdbId", "INTEGER NOT NULL"}, {"ImdbId", "TEXT"}, {"Images", "TEXT NOT NULL"},
                                         {"Genres", "TEXT"}, {"Title", "TEXT NOT NULL"}, {"SortTitle", "TEXT"}, {"CleanTitle", "TEXT"},
                                         {"OriginalTitle", "TEXT"}, {"OriginalLanguage", "INTEGER NOT NULL"}, {"Status", "INTEGER NOT NULL"},
                                         {"LastInfoSync", "DATETIME"}, {"Runtime", "INTEGER NOT NULL"}, {"InCinemas", "DATETIME"},
                                         {"Year", "INTEGER"}, {"Ratings", "TEXT"}, {"Certification", "TEXT"}, {"Studio", "TEXT"},
                                         {"Overview", "TEXT"}, {"Popularity", "NUMERIC"}, {"CollectionTmdbId", "INTEGER"}});
    // Ids for the list entries, counted up from a start above the library's own ranges at small
    // scales, as they share the unique index on TmdbId.
    int64_t listTmdb = 900000;
    // The next metadata id to be written. The rows thus go in without gaps and in rising order.
    int64_t expect = 1;
    for (const auto& m : lib.movies) {
      // With ids 1, 2, 4 the third movie arrives here while expect is 3, so one filler row is
      // written before its own. Its title comes from extra, as the fixed layout has no such rows.
      for (; expect < m.metadataId; ++expect, ++listTmdb) {  // a list entry that is not in the library
        ins.row({num(expect), num(listTmdb), Value(Null{}), text("[]"), text("[]"), text(titleFrom(extra)), Value(Null{}), Value(Null{}),
                 Value(Null{}), num(1), num(1), Value(Null{}), num(0), Value(Null{}), num(0), Value(Null{}), Value(Null{}), Value(Null{}),
                 Value(Null{}), Value(Null{})});
      }
      ++expect;
      Json ratings = {{"tmdb", {{"votes", extra.range(10, 20000)}, {"value", static_cast<double>(extra.range(30, 90)) / 10.0}, {"type", 0}}}};
      // Images is NOT NULL here, so a movie without images gets an empty list, where the fixed
      // layout stores NULL. An unknown year stays 0 in Year and makes the cinema date NULL.
      ins.row({num(m.metadataId), num(m.tmdb), text("tt" + pad(m.tmdb * 11, 7)), m.images ? text(*m.images) : text("[]"),
               text(dumpJson(Json::array({"Drama", "Adventure"}), layout)), text(m.title), opt(m.sortTitle), text(sortTitleOf(m.title)),
               text(m.title), num(1), num(m.status), text(dateTime(extra)), num(m.runtime),
               m.year > 0 ? text(dateOfYear(extra, m.year)) : Value(Null{}), num(m.year), text(dumpJson(ratings, layout)),
               text(extra.pick(std::vector<std::string>{"PG", "PG-13", "R", "NR"})), text("Studio " + extra.pick(kNouns)),
               text("A film about " + m.title + "."), num(extra.range(1, 500)), Value(Null{})});
    }
  }

  // One file per movie that has one, and a few whose movie is gone.
  const int64_t withFile = fileId;
  // One in fifty, but at least one. At scale 1, 30 of the 200 movies have no file, which leaves
  // 170 files and 3 orphans.
  const int64_t orphans = std::max<int64_t>(1, withFile / 50);
  std::optional<SourceFile::Insert> ins;
  if (layout == Layout::Fixed) {
    ins.emplace(f.table("MovieFiles", {kId, {"MovieId", "INTEGER"}, {"RelativePath", "TEXT"}, {"Path", "TEXT"}, {"Size", "INTEGER"},
                                       {"Quality", "TEXT"}, {"DateAdded", "TEXT"}}));
  } else {
    ins.emplace(f.table("MovieFiles", {kId, {"MovieId", "INTEGER NOT NULL"}, {"RelativePath", "TEXT"}, {"Size", "INTEGER NOT NULL"},
                                       {"DateAdded", "DATETIME NOT NULL"}, {"SceneName", "TEXT"}, {"MediaInfo", "TEXT"},
                                       {"ReleaseGroup", "TEXT"}, {"Quality", "TEXT NOT NULL"}, {"Languages", "TEXT NOT NULL"},
                                       {"OriginalFilePath", "TEXT"}, {"Edition", "TEXT"}, {"IndexerFlags", "INTEGER NOT NULL"}}));
  }
  // Shared by the files of real movies and the orphans, so both look alike. The draws are the same
  // in both layouts, and only the form of the row differs; the fixed row has the absolute path
  // beside the relative one.
  auto writeFile = [&](int64_t id, int64_t movieId, const std::string& title, int64_t year, const std::string& path) {
    int64_t qid = rng.pick(aq.common);
    const Quality& q = qualityOf(aq, qid);
    std::string group = rng.pick(kGroups);
    std::string rel = folderName(title, year) + " [" + q.name + "]-" + group + aq.extension;
    std::string quality = fileQuality(aq, qid, rng, layout);
    int64_t size = fileSize(rng, q.resolution);
    std::string added = dateTime(rng);
    if (layout == Layout::Fixed) {
      ins->row({num(id), num(movieId), text(rel), text(path + "/" + rel), num(size), text(quality), text(added)});
    } else {
      Json media = {{"videoCodec", q.resolution >= 2160 ? "x265" : "x264"}, {"audioFormat", "DTS"}, {"audioChannels", 6},
                    {"resolution", std::to_string(q.resolution)}};
      ins->row({num(id), num(movieId), text(rel), num(size), text(added), text(folderName(title, year) + "." + q.name + "-" + group),
                text(dumpJson(media, layout)), text(group), text(quality), text(dumpJson(Json::array({1}), layout)), Value(Null{}),
                Value(Null{}), num(0)});
    }
  };
  for (const auto& m : lib.movies) {
    if (m.fileId != 0) writeFile(m.fileId, m.id, m.title, m.year, m.path);
  }
  // Orphans follow the regular files: file ids go on after the last one, and the movie ids start
  // above movieCount, where no movie exists.
  for (int64_t k = 0; k < orphans; ++k) {
    std::string title = titleFrom(rng);
    writeFile(withFile + 1 + k, plan.movieCount + 1 + k, title, 2001, folders.front() + "/" + folderName(title, 2001));
  }
  ins.reset();

  std::vector<Blocked> blocked;
  for (const auto& m : lib.movies) blocked.push_back({m.id, m.title});
  writeBlocklist(f, rng, extra, aq, blocked, plan.blocklist, false);
  if (layout == Layout::Real) {
    f.exec("CREATE UNIQUE INDEX \"IX_MovieMetadata_TmdbId\" ON \"MovieMetadata\" (\"TmdbId\" ASC)");
    f.exec("CREATE UNIQUE INDEX \"IX_Movies_MovieMetadataId\" ON \"Movies\" (\"MovieMetadataId\" ASC)");
    f.exec("CREATE INDEX \"IX_MovieFiles_MovieId\" ON \"MovieFiles\" (\"MovieId\" ASC)");
  }
  return lib;
}

// ---- Music ------------------------------------------------------------------------

void writeLidarr(SourceFile& f, Rng& rng, int64_t scale) {
  // Columns that only real files have draw from a stream of their own, so
  // that both layouts of one seed describe the same library.
  Rng extra(rng.next());
  const Layout layout = f.layout();
  const AppQualities& aq = lidarrQualities();
  std::vector<Profile> profiles = chooseProfiles(rng, aq, "");
  std::vector<std::string> folders = chooseSome(rng, {"/music", "/mnt/media/music", "/data/music-lossless"}, 2, 3);
  std::vector<std::string> labels = chooseSome(rng, {"lossless", "vinyl-rips", "kids", "favourites", "soundtracks", "live"}, 3, 5);

  if (layout == Layout::Real) writeVersionInfo(f, extra, 80);
  writeQualityTables(f, aq, profiles, false);
  if (layout == Layout::Fixed) {
    writeRootFolders(f, folders);
  } else {
    auto ins = f.table("RootFolders", {kId, {"Path", "TEXT NOT NULL"}, {"Name", "TEXT"}, {"DefaultMetadataProfileId", "INTEGER NOT NULL"},
                                       {"DefaultQualityProfileId", "INTEGER NOT NULL"}, {"DefaultMonitorOption", "INTEGER NOT NULL"},
                                       {"DefaultTags", "TEXT"}, {"DefaultNewItemMonitorOption", "INTEGER NOT NULL"}});
    int64_t id = 1;
    // The real table has more columns than writeRootFolders() knows, so it is written here. The
    // name is the last part of the path: "/data/music-lossless" gives "music-lossless".
    for (const auto& p : folders) ins.row({num(id++), text(p), text(p.substr(p.rfind('/') + 1)), num(1), num(1), num(0), text("[]"), num(0)});
  }
  writeTags(f, labels);

  struct Artist {
    int64_t id, metadataId, status, profile;
    std::string foreignId, name, root, path;
    std::optional<std::string> images;
    bool monitored;
    std::vector<int64_t> tags;
  };
  struct Album {
    int64_t id, artist, year;
    std::string foreignId, title, type;
    bool monitored;
  };

  const size_t nArtists = static_cast<size_t>(30 * scale);
  auto odd = pickSome(rng, nArtists, 0.05);
  auto oddRoot = pickSome(rng, nArtists, 0.03);
  std::vector<Artist> artists;
  for (size_t i = 0; i < nArtists; ++i) {
    Artist a{};
    a.id = static_cast<int64_t>(i) + 1;
    // For 30 artists the first 15 keep their own number and artist 16 gets 17, which leaves 16
    // free for the removed one.
    a.metadataId = a.id + (i >= nArtists / 2 ? 1 : 0);  // one metadata row of a removed artist sits between
    a.foreignId = uuidFrom(rng);
    a.name = odd[i] ? rng.pick(kBandOdd) : (rng.chance(0.4) ? personName(rng) : plural("The " + twoWords(rng, kAdjectives, " ", kNouns)));
    a.status = rng.chance(0.3) ? 1 : 0;
    a.monitored = rng.chance(0.9);
    a.profile = profiles[rng.below(profiles.size())].id;
    std::string root = rng.pick(folders);
    a.root = oddRoot[i] ? root + "/" : root;
    a.path = root + "/" + folderName(a.name, 0);
    a.tags = tagsFor(rng, labels.size());
    if (!rng.chance(0.03)) a.images = coverImages("artist", a.foreignId, layout);
    artists.push_back(std::move(a));
  }

  // Between 2 and 8 albums per artist, exactly 5 per artist overall, so 150 at scale 1.
  std::vector<int64_t> albumsPer = spread(rng, nArtists, 5, 3);
  std::vector<Album> albums;
  const std::vector<std::string> types = {"Album", "Album", "Album", "EP", "Single", "Compilation"};
  for (size_t i = 0; i < nArtists; ++i) {
    for (int64_t k = 0; k < albumsPer[i]; ++k) {
      Album al{};
      // Numbered by position over all artists, so the album with id k is albums[k - 1]; artists
      // follow the same rule, and the lookups below depend on both.
      al.id = static_cast<int64_t>(albums.size()) + 1;
      al.artist = artists[i].id;
      al.foreignId = uuidFrom(rng);
      // Just one branch runs and makes its draws in a fixed order, so the two kinds of title may
      // use different numbers of draws.
      al.title = rng.chance(0.1) ? "Live at the " + rng.pick(kNouns) : twoWords(rng, kAdjectives, " ", kNouns);
      al.year = rng.chance(0.03) ? 0 : rng.range(1965, 2024);
      al.type = rng.pick(types);
      al.monitored = rng.chance(0.85);
      albums.push_back(std::move(al));
    }
  }

  if (layout == Layout::Fixed) {
    {
      auto ins = f.table("Artists", {kId, {"ForeignArtistId", "TEXT"}, {"Name", "TEXT"}, {"Status", "TEXT"}, {"Monitored", "INTEGER"},
                                     {"QualityProfileId", "INTEGER"}, {"RootFolderPath", "TEXT"}, {"Overview", "TEXT"}, {"Images", "TEXT"}});
      for (const auto& a : artists)
        ins.row({num(a.id), text(a.foreignId), text(a.name), text(a.status == 1 ? "ended" : "continuing"), flag(a.monitored),
                 num(a.profile), text(a.root), text("Music by " + a.name + "."), opt(a.images)});
    }
    auto ins = f.table("Albums", {kId, {"ArtistId", "INTEGER"}, {"ForeignAlbumId", "TEXT"}, {"Title", "TEXT"}, {"Year", "INTEGER"},
                                  {"Monitored", "INTEGER"}, {"AlbumType", "TEXT"}});
    for (const auto& al : albums)
      ins.row({num(al.id), num(al.artist), text(al.foreignId), text(al.title), num(al.year), flag(al.monitored), text(al.type)});
  } else {
    {
      auto ins = f.table("Artists", {kId, {"CleanName", "TEXT"}, {"Path", "TEXT NOT NULL"}, {"Monitored", "INTEGER NOT NULL"},
                                     {"QualityProfileId", "INTEGER"}, {"MetadataProfileId", "INTEGER NOT NULL"}, {"Tags", "TEXT"},
                                     {"Added", "DATETIME"}, {"AddOptions", "TEXT"}, {"LastInfoSync", "DATETIME"},
                                     {"ArtistMetadataId", "INTEGER NOT NULL"}, {"MonitorNewItems", "INTEGER NOT NULL"}});
      for (const auto& a : artists)
        ins.row({num(a.id), text(sortTitleOf(a.name)), text(a.path), flag(a.monitored), num(a.profile), num(1),
                 text(tagsJson(a.tags, layout)), text(dateTime(extra)), text(dumpJson(Json{{"monitor", 1}}, layout)), text(dateTime(extra)),
                 num(a.metadataId), num(0)});
    }
    {
      auto ins = f.table("ArtistMetadata", {kId, {"ForeignArtistId", "TEXT NOT NULL"}, {"Name", "TEXT NOT NULL"}, {"Overview", "TEXT"},
                                            {"Disambiguation", "TEXT"}, {"Type", "TEXT"}, {"Status", "INTEGER NOT NULL"},
                                            {"Images", "TEXT NOT NULL"}, {"Links", "TEXT"}, {"Genres", "TEXT"}, {"Ratings", "TEXT"},
                                            {"Aliases", "TEXT NOT NULL"}, {"OldForeignArtistIds", "TEXT NOT NULL"}});
      int64_t expect = 1;
      for (const auto& a : artists) {
        // Fills the free metadata id with an artist that no Artists row points to. Since expect
        // then passes the current id, this happens once in the whole table.
        for (; expect < a.metadataId; ++expect)
          ins.row({num(expect), text(uuidFrom(extra)), text(personName(extra)), Value(Null{}), text(""), text("Person"), num(1), text("[]"),
                   text("[]"), text("[]"), Value(Null{}), text("[]"), text("[]")});
        ++expect;
        ins.row({num(a.metadataId), text(a.foreignId), text(a.name), text("Music by " + a.name + "."), text(""),
                 text(extra.chance(0.5) ? "Group" : "Person"), num(a.status), a.images ? text(*a.images) : text("[]"),
                 text(dumpJson(Json::array({{{"url", "https://musicbrainz.org/artist/" + a.foreignId}, {"name", "musicbrainz"}}}), layout)),
                 text(dumpJson(Json::array({"Rock"}), layout)), text(dumpJson(Json{{"votes", 3}, {"value", 7.5}}, layout)), text("[]"),
                 text("[]")});
      }
    }
    auto ins = f.table("Albums", {kId, {"ForeignAlbumId", "TEXT NOT NULL"}, {"Title", "TEXT NOT NULL"}, {"Overview", "TEXT"},
                                  {"Images", "TEXT NOT NULL"}, {"Monitored", "INTEGER NOT NULL"}, {"ReleaseDate", "DATETIME"},
                                  {"AlbumType", "TEXT NOT NULL"}, {"Ratings", "TEXT"}, {"CleanTitle", "TEXT NOT NULL"},
                                  {"ArtistMetadataId", "INTEGER NOT NULL"}, {"Genres", "TEXT"}, {"Added", "DATETIME"},
                                  {"LastInfoSync", "DATETIME"}, {"SecondaryTypes", "TEXT"}, {"AnyReleaseOk", "INTEGER NOT NULL"},
                                  {"Links", "TEXT"}, {"OldForeignAlbumIds", "TEXT NOT NULL"}, {"AddOptions", "TEXT"}});
    // The real table has no artist id, so the artist is looked up by position to get its metadata
    // id. An unknown year turns into a missing release date.
    for (const auto& al : albums)
      ins.row({num(al.id), text(al.foreignId), text(al.title), Value(Null{}), text(coverImages("album", al.foreignId, layout)),
               flag(al.monitored), al.year > 0 ? text(dateOfYear(extra, al.year)) : Value(Null{}), text(al.type),
               text(dumpJson(Json{{"votes", 0}, {"value", 0}}, layout)), text(sortTitleOf(al.title)),
               num(artists[static_cast<size_t>(al.artist - 1)].metadataId), text("[]"), text(dateTime(extra)), text(dateTime(extra)),
               text("[]"), flag(true), text("[]"), text("[]"), Value(Null{})});
  }

  // Track files: about ten per album, a few of an album that is gone.
  std::vector<int64_t> tracksPer = spread(rng, albums.size(), 10, 6);
  auto orphan = pickSome(rng, static_cast<size_t>(1500 * scale), 0.02);
  std::optional<SourceFile::Insert> ins;
  if (layout == Layout::Fixed) {
    ins.emplace(f.table("TrackFiles", {kId, {"ArtistId", "INTEGER"}, {"AlbumId", "INTEGER"}, {"RelativePath", "TEXT"}, {"Path", "TEXT"},
                                       {"Size", "INTEGER"}, {"Quality", "TEXT"}, {"DateAdded", "TEXT"}}));
  } else {
    ins.emplace(f.table("TrackFiles", {kId, {"AlbumId", "INTEGER NOT NULL"}, {"Path", "TEXT NOT NULL"}, {"Size", "INTEGER NOT NULL"},
                                       {"DateAdded", "DATETIME NOT NULL"}, {"Quality", "TEXT NOT NULL"}, {"MediaInfo", "TEXT"},
                                       {"ReleaseGroup", "TEXT"}, {"SceneName", "TEXT"}, {"Modified", "DATETIME NOT NULL"}}));
  }
  int64_t fileId = 1;
  // Needed because two artists can draw the same name and root folder and two albums the same
  // title and year, while Path carries a unique index in the real layout.
  UniquePaths paths;
  for (size_t i = 0; i < albums.size(); ++i) {
    const Album& al = albums[i];
    const Artist& a = artists[static_cast<size_t>(al.artist - 1)];
    for (int64_t t = 1; t <= tracksPer[i]; ++t, ++fileId) {
      int64_t qid = rng.pick(aq.common);
      const Quality& q = qualityOf(aq, qid);
      // The container follows the quality: MP3 qualities give .mp3, AAC and ALAC .m4a, and the
      // rest .flac.
      std::string ext = q.name.starts_with("MP3") ? ".mp3" : q.name.starts_with("AAC") || q.name == "ALAC" ? ".m4a" : ".flac";
      std::string rel = folderName(al.title, al.year) + "/" + pad(t, 2) + " - " + twoWords(rng, kAdjectives, " ", kNouns) + ext;
      bool gone = orphan[static_cast<size_t>(fileId - 1)];
      // The file keeps the path of the album it was drawn for, but its album id lies above the
      // last one. The fixed layout, which also has an artist column, stores 0 there.
      int64_t albumId = gone ? static_cast<int64_t>(albums.size()) + 1 + rng.range(0, 3) : al.id;
      std::string quality = fileQuality(aq, qid, rng, layout);
      int64_t size = rng.range(3, 60) * 1024 * 1024;
      std::string added = dateTime(rng);
      std::string path = paths.claim(a.path + "/" + rel);
      // Cut out again after claim(), since that may have added a number; both columns then name
      // the same file. The 1 skips the slash after the artist's folder.
      rel = path.substr(a.path.size() + 1);
      if (layout == Layout::Fixed) {
        ins->row({num(fileId), num(gone ? 0 : a.id), num(albumId), text(rel), text(path), num(size), text(quality), text(added)});
      } else {
        Json media = {{"audioFormat", ext.substr(1)}, {"audioBitrate", 320}, {"audioChannels", 2}, {"audioBits", 16}, {"audioSampleRate", 44100}};
        ins->row({num(fileId), num(albumId), text(path), num(size), text(added), text(quality), text(dumpJson(media, layout)),
                  Value(Null{}), Value(Null{}), text(added)});
      }
    }
  }
  ins.reset();
  if (layout == Layout::Real) {
    f.exec("CREATE UNIQUE INDEX \"IX_ArtistMetadata_ForeignArtistId\" ON \"ArtistMetadata\" (\"ForeignArtistId\" ASC)");
    f.exec("CREATE INDEX \"IX_Albums_ArtistMetadataId\" ON \"Albums\" (\"ArtistMetadataId\" ASC)");
    f.exec("CREATE UNIQUE INDEX \"IX_TrackFiles_Path\" ON \"TrackFiles\" (\"Path\" ASC)");
    f.exec("CREATE INDEX \"IX_TrackFiles_AlbumId\" ON \"TrackFiles\" (\"AlbumId\" ASC)");
  }
}

// ---- Books --------------------------------------------------------------------------

std::string isbn13(Rng& rng, bool hyphens) {
  // The ten digits after 978 are a single padded draw, the last one included. The hyphens split
  // the 13 digits as 3-1-4-4-1, for example "978-0-1234-5678-9", and cost no draw.
  std::string d = "978" + pad(static_cast<int64_t>(rng.below(10000000000ULL)), 10);
  if (!hyphens) return d;
  return d.substr(0, 3) + "-" + d.substr(3, 1) + "-" + d.substr(4, 4) + "-" + d.substr(8, 4) + "-" + d.substr(12, 1);
}

// Authors and books, with editions between a book and its file in the real layout. The fixed
// layout links a file to the book directly and has no editions, so their extra rows draw from
// extra.
void writeReadarr(SourceFile& f, Rng& rng, int64_t scale) {
  // Columns that only real files have draw from a stream of their own, so
  // that both layouts of one seed describe the same library.
  Rng extra(rng.next());
  const Layout layout = f.layout();
  const AppQualities& aq = readarrQualities();
  std::vector<Profile> profiles = chooseProfiles(rng, aq, "");
  std::vector<std::string> folders = chooseSome(rng, {"/books", "/audiobooks", "/mnt/media/ebooks"}, 2, 3);
  std::vector<std::string> labels = chooseSome(rng, {"fiction", "non-fiction", "kids", "audiobook", "to-read"}, 3, 5);

  if (layout == Layout::Real) writeVersionInfo(f, extra, 40);
  writeQualityTables(f, aq, profiles, false);
  writeRootFolders(f, folders);
  writeTags(f, labels);

  struct Author {
    int64_t id, metadataId, profile;
    std::string foreignId, name, path;
    bool monitored;
    std::vector<int64_t> tags;
  };
  struct Book {
    // author may be an id without a row, for a book whose author is gone. edition is the id of the
    // edition in use, the one that the files belong to.
    int64_t id, author, year, edition;
    std::optional<std::string> foreignId;
    std::string title, isbn;
    std::optional<std::string> images;
    bool monitored;
  };

  const size_t nAuthors = static_cast<size_t>(40 * scale);
  std::vector<Author> authors;
  for (size_t i = 0; i < nAuthors; ++i) {
    Author a{};
    a.id = static_cast<int64_t>(i) + 1;
    a.metadataId = a.id;
    // A window of 17 numbers per author keeps the ids distinct, as their unique index requires:
    // author 0 gets 100000 to 100016, author 1 gets 100017 to 100033.
    a.foreignId = std::to_string(100000 + i * 17 + rng.below(17));
    a.name = personName(rng);
    a.monitored = rng.chance(0.9);
    a.profile = profiles[rng.below(profiles.size())].id;
    a.path = rng.pick(folders) + "/" + folderName(a.name, 0);
    a.tags = tagsFor(rng, labels.size());
    authors.push_back(std::move(a));
  }

  const size_t nBooks = static_cast<size_t>(100 * scale);
  auto noForeign = pickSome(rng, nBooks, 0.03);
  auto isbnId = pickSome(rng, nBooks, 0.25);
  auto noAuthor = pickSome(rng, nBooks, 0.02);
  std::vector<Book> books;
  int64_t edition = 0;
  for (size_t i = 0; i < nBooks; ++i) {
    Book b{};
    b.id = static_cast<int64_t>(i) + 1;
    // Every author has at least one book; the rest are spread at random.
    b.author = i < nAuthors ? static_cast<int64_t>(i) + 1 : static_cast<int64_t>(rng.below(nAuthors)) + 1;
    // Replaces the author chosen above with one of four ids after the last one. authorOf() answers
    // null for such a book.
    if (noAuthor[i]) b.author = static_cast<int64_t>(nAuthors) + 1 + rng.range(0, 3);  // an author removed since
    b.isbn = isbn13(rng, rng.chance(0.5));
    // Three forms occur: no id, the ISBN with or without hyphens, or a number from a window of 31
    // per book. A reader has to cope with all of them.
    if (!noForeign[i]) b.foreignId = isbnId[i] ? b.isbn : std::to_string(2000000 + i * 31 + rng.below(31));
    b.title = rng.chance(0.5) ? plural("The " + twoWords(rng, kNouns, " of ", kNouns)) : twoWords(rng, kAdjectives, " ", kNouns);
    if (rng.chance(0.03)) b.title = rng.pick(kOddTitles);
    b.year = rng.range(1850, 2024);
    b.monitored = rng.chance(0.8);
    // A step of 2 leaves an id free just below the one in use, and that id belongs to the same
    // book. With steps 1 and 2, book 1 has edition 1 and book 2 has editions 2 and 3.
    edition += rng.chance(0.1) ? 2 : 1;  // some books keep a second edition before the one in use
    b.edition = edition;
    if (!rng.chance(0.02)) b.images = coverImages("book", b.isbn, layout);
    books.push_back(std::move(b));
  }
  // The range check stands in for a search, as author id k is at index k - 1. The pointers stay
  // valid because the vector no longer grows.
  auto authorOf = [&](const Book& b) -> const Author* {
    return b.author >= 1 && b.author <= static_cast<int64_t>(nAuthors) ? &authors[static_cast<size_t>(b.author - 1)] : nullptr;
  };

  if (layout == Layout::Fixed) {
    {
      auto ins = f.table("Authors", {kId, {"Name", "TEXT"}});
      for (const auto& a : authors) ins.row({num(a.id), text(a.name)});
    }
    auto ins = f.table("Books", {kId, {"ForeignBookId", "TEXT"}, {"Title", "TEXT"}, {"AuthorId", "INTEGER"}, {"Monitored", "INTEGER"},
                                 {"QualityProfileId", "INTEGER"}, {"Overview", "TEXT"}, {"Images", "TEXT"}});
    for (const auto& b : books) {
      const Author* a = authorOf(b);
      // A book without an author has no profile to inherit, so it gets profile 1, which exists in
      // every file.
      ins.row({num(b.id), opt(b.foreignId), text(b.title), num(b.author), flag(b.monitored), num(a ? a->profile : 1),
               text("A book called " + b.title + "."), opt(b.images)});
    }
  } else {
    {
      auto ins = f.table("Authors", {kId, {"CleanName", "TEXT"}, {"Path", "TEXT NOT NULL"}, {"Monitored", "INTEGER NOT NULL"},
                                     {"QualityProfileId", "INTEGER"}, {"MetadataProfileId", "INTEGER NOT NULL"}, {"Tags", "TEXT"},
                                     {"Added", "DATETIME"}, {"AddOptions", "TEXT"}, {"LastInfoSync", "DATETIME"},
                                     {"AuthorMetadataId", "INTEGER NOT NULL"}, {"MonitorNewItems", "INTEGER NOT NULL"}});
      for (const auto& a : authors)
        ins.row({num(a.id), text(sortTitleOf(a.name)), text(a.path), flag(a.monitored), num(a.profile), num(1), text(tagsJson(a.tags, layout)),
                 text(dateTime(extra)), text(dumpJson(Json{{"monitor", 1}}, layout)), text(dateTime(extra)), num(a.metadataId), num(0)});
    }
    {
      auto ins = f.table("AuthorMetadata", {kId, {"ForeignAuthorId", "TEXT NOT NULL"}, {"TitleSlug", "TEXT NOT NULL"}, {"Name", "TEXT NOT NULL"},
                                            {"SortName", "TEXT"}, {"NameLastFirst", "TEXT"}, {"SortNameLastFirst", "TEXT"},
                                            {"Overview", "TEXT"}, {"Status", "INTEGER NOT NULL"}, {"Images", "TEXT NOT NULL"},
                                            {"Links", "TEXT"}, {"Genres", "TEXT"}, {"Ratings", "TEXT"}, {"Aliases", "TEXT NOT NULL"}});
      for (const auto& a : authors) {
        // Splits at the first space, which works because neither name list contains one: "Anna
        // Fischer" becomes "Fischer, Anna".
        std::string last = a.name.substr(a.name.find(' ') + 1);
        std::string lastFirst = last + ", " + a.name.substr(0, a.name.find(' '));
        ins.row({num(a.metadataId), text(a.foreignId), text(a.foreignId), text(a.name), text(sortTitleOf(a.name)), text(lastFirst),
                 text(sortTitleOf(lastFirst)), text("Books by " + a.name + "."), num(extra.chance(0.2) ? 1 : 0),
                 text(coverImages("author", a.foreignId, layout)), text("[]"), text("[]"),
                 text(dumpJson(Json{{"votes", 12}, {"value", 4.1}, {"popularity", 49.2}}, layout)), text("[]")});
      }
    }
    {
      auto ins = f.table("Books", {kId, {"AuthorMetadataId", "INTEGER NOT NULL"}, {"ForeignBookId", "TEXT"}, {"TitleSlug", "TEXT"},
                                   {"Title", "TEXT NOT NULL"}, {"ReleaseDate", "DATETIME"}, {"Links", "TEXT"}, {"Genres", "TEXT"},
                                   {"RelatedBooks", "TEXT"}, {"Ratings", "TEXT"}, {"CleanTitle", "TEXT"}, {"Monitored", "INTEGER NOT NULL"},
                                   {"AnyEditionOk", "INTEGER NOT NULL"}, {"LastInfoSync", "DATETIME"}, {"Added", "DATETIME"},
                                   {"AddOptions", "TEXT"}, {"LastSearchTime", "DATETIME"}});
      for (const auto& b : books) {
        const Author* a = authorOf(b);
        // Without an author the missing author's number is stored. Author and metadata ids are
        // equal in this file, so it points to no metadata row either.
        ins.row({num(b.id), num(a ? a->metadataId : b.author), opt(b.foreignId), opt(b.foreignId), text(b.title), text(dateOfYear(extra, b.year)),
                 text("[]"), text(dumpJson(Json::array({"fiction"}), layout)), text("[]"),
                 text(dumpJson(Json{{"votes", 40}, {"value", 3.9}, {"popularity", 156.0}}, layout)), text(sortTitleOf(b.title)),
                 flag(b.monitored), flag(true), text(dateTime(extra)), text(dateTime(extra)), text(dumpJson(Json{{"addType", 0}, {"searchForNewBook", false}}, layout)),
                 Value(Null{})});
      }
    }
    auto ins = f.table("Editions", {kId, {"BookId", "INTEGER NOT NULL"}, {"ForeignEditionId", "TEXT NOT NULL"}, {"Isbn13", "TEXT"},
                                    {"Asin", "TEXT"}, {"Title", "TEXT NOT NULL"}, {"TitleSlug", "TEXT"}, {"Language", "TEXT"},
                                    {"Overview", "TEXT"}, {"Format", "TEXT"}, {"IsEbook", "INTEGER NOT NULL"}, {"Disambiguation", "TEXT"},
                                    {"Publisher", "TEXT"}, {"PageCount", "INTEGER NOT NULL"}, {"ReleaseDate", "DATETIME"},
                                    {"Images", "TEXT NOT NULL"}, {"Links", "TEXT"}, {"Ratings", "TEXT"}, {"Monitored", "INTEGER NOT NULL"},
                                    {"ManualAdd", "INTEGER NOT NULL"}});
    int64_t expect = 1;
    for (const auto& b : books) {
      // Writes all editions up to and including the one in use. Only the last is monitored and has
      // the book's ISBN; one before it is a hardcover with an ISBN from extra. Book 2 in the
      // example above gets rows 2 and 3.
      for (; expect <= b.edition; ++expect) {
        bool used = expect == b.edition;
        std::string isbn = used ? b.isbn : isbn13(extra, false);
        ins.row({num(expect), num(b.id), text(std::to_string(5000000 + expect)), text(isbn), Value(Null{}),
                 text(b.title + (used ? "" : " (Hardcover)")), text(std::to_string(5000000 + expect)), text("eng"),
                 text("A book called " + b.title + "."), text(used ? "ebook" : "Hardcover"), flag(used), text(""),
                 text("Press " + extra.pick(kNouns)), num(extra.range(90, 900)), text(dateOfYear(extra, b.year)),
                 b.images ? text(*b.images) : text("[]"), text("[]"), text(dumpJson(Json{{"votes", 5}, {"value", 4.0}}, layout)),
                 flag(used), flag(false)});
      }
    }
  }

  // Book files: most books have one, some a second format, a few belong
  // to a book that is gone.
  std::optional<SourceFile::Insert> ins;
  if (layout == Layout::Fixed) {
    ins.emplace(f.table("BookFiles", {kId, {"BookId", "INTEGER"}, {"RelativePath", "TEXT"}, {"Path", "TEXT"}, {"Size", "INTEGER"},
                                      {"Quality", "TEXT"}, {"DateAdded", "TEXT"}}));
  } else {
    ins.emplace(f.table("BookFiles", {kId, {"EditionId", "INTEGER NOT NULL"}, {"CalibreId", "INTEGER NOT NULL"}, {"Path", "TEXT NOT NULL"},
                                      {"Size", "INTEGER NOT NULL"}, {"Modified", "DATETIME NOT NULL"}, {"DateAdded", "DATETIME NOT NULL"},
                                      {"SceneName", "TEXT"}, {"ReleaseGroup", "TEXT"}, {"Quality", "TEXT NOT NULL"}, {"MediaInfo", "TEXT"},
                                      {"Part", "INTEGER NOT NULL"}, {"PartCount", "INTEGER NOT NULL"}}));
  }
  int64_t fileId = 0;
  UniquePaths paths;
  // Writes one file and takes the next file id. The fixed layout stores the book's id and the real
  // one the edition's, so callers pass both.
  auto writeFile = [&](int64_t bookId, int64_t editionId, const std::string& dir, const std::string& title, int64_t qid) {
    const Quality& q = qualityOf(aq, qid);
    // The lowered name of the quality is the extension: "EPUB" gives ".epub", "AZW3" gives
    // ".azw3".
    std::string ext = "." + std::string(q.name == "Unknown" ? "epub" : q.name);
    for (auto& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    // Title folder and file have the same name. claim() adds a number when the path is taken, for
    // instance when a book in PDF gets a PDF again as its second format, or when two books of one
    // author share a title.
    std::string path = paths.claim(dir + "/" + folderName(title, 0) + "/" + folderName(title, 0) + ext);
    std::string rel = path.substr(dir.size() + 1);
    std::string quality = fileQuality(aq, qid, rng, layout);
    int64_t size = rng.range(1, 40) * 1024 * 1024;
    std::string added = dateTime(rng);
    ++fileId;
    if (layout == Layout::Fixed) {
      ins->row({num(fileId), num(bookId), text(rel), text(path), num(size), text(quality), text(added)});
    } else {
      ins->row({num(fileId), num(editionId), num(0), text(path), num(size), text(added), text(added), Value(Null{}), Value(Null{}),
                text(quality), text(dumpJson(Json{{"audioFormat", ""}}, layout)), num(1), num(1)});
    }
  };
  for (const auto& b : books) {
    // About one book in eight has no file. The remaining draws of that book are skipped, in both
    // layouts alike.
    if (rng.chance(0.12)) continue;
    const Author* a = authorOf(b);
    std::string dir = a ? a->path : folders.front() + "/Unknown Author";
    writeFile(b.id, b.edition, dir, b.title, rng.pick(aq.common));
    if (rng.chance(0.08)) writeFile(b.id, b.edition, dir, b.title, 1);  // the PDF beside the EPUB
  }
  // Two files per unit of scale. Book ids and edition ids both start after the last used one, so
  // they match nothing in either layout.
  for (int64_t k = 0; k < std::max<int64_t>(1, scale * 2); ++k)
    writeFile(static_cast<int64_t>(nBooks) + 1 + k, edition + 1 + k, folders.front() + "/Removed Author", titleFrom(rng), 3);
  ins.reset();
  if (layout == Layout::Real) {
    f.exec("CREATE UNIQUE INDEX \"IX_AuthorMetadata_ForeignAuthorId\" ON \"AuthorMetadata\" (\"ForeignAuthorId\" ASC)");
    f.exec("CREATE INDEX \"IX_Books_AuthorMetadataId\" ON \"Books\" (\"AuthorMetadataId\" ASC)");
    f.exec("CREATE INDEX \"IX_Editions_BookId\" ON \"Editions\" (\"BookId\" ASC)");
    f.exec("CREATE UNIQUE INDEX \"IX_BookFiles_Path\" ON \"BookFiles\" (\"Path\" ASC)");
  }
}

// ---- Indexers -----------------------------------------------------------------------

void writeProwlarr(SourceFile& f, Rng& rng, int64_t scale) {
  // Columns that only real files have draw from a stream of their own, so
  // that both layouts of one seed describe the same library.
  Rng extra(rng.next());
  const Layout layout = f.layout();
  struct Kind {
    std::string name, implementation, contract, url;
    // Tells whether the real settings have a key. The fixed layout adds one to every indexer that
    // has an address as well.
    bool apiKey;
  };
  const std::vector<Kind> kinds = {
      {"NZBgeek", "Newznab", "NewznabSettings", "https://api.nzbgeek.example", true},
      {"DrunkenSlug", "Newznab", "NewznabSettings", "https://drunkenslug.example", true},
      {"NZBFinder", "Newznab", "NewznabSettings", "https://nzbfinder.example", true},
      {"1337x", "Cardigann", "CardigannSettings", "https://1337x.example/", false},
      {"Nyaa.si", "Cardigann", "CardigannSettings", "https://nyaa.example/", false},
      {"IPTorrents", "Cardigann", "CardigannSettings", "https://iptorrents.example/", false},
      {"Jackett Torznab", "Torznab", "TorznabSettings", "http://jackett.local:9117/api/v2.0/indexers/all/results/torznab", true},
      {"Anime Tosho", "Torznab", "TorznabSettings", "https://feed.animetosho.example", false},
      {"L'Accès Privé", "Cardigann", "CardigannSettings", "https://acces-prive.example/", false},
      {"FileList.io", "FileList", "FileListSettings", "https://filelist.example", true}};

  if (layout == Layout::Real) writeVersionInfo(f, extra, 43);
  // These three labels are the ids 1 to 3 that tagsFor(extra, 3) draws from at the end of the row,
  // so the two numbers must change together.
  if (layout == Layout::Real) writeTags(f, {"usenet", "private", "anime"});

  const size_t n = static_cast<size_t>(10 * scale);
  auto disabled = pickSome(rng, n, 0.1);
  auto noUrl = pickSome(rng, n, 0.05);
  std::optional<SourceFile::Insert> ins;
  if (layout == Layout::Fixed) {
    ins.emplace(f.table("Indexers", {kId, {"Name", "TEXT"}, {"Implementation", "TEXT"}, {"Settings", "TEXT"}, {"Enable", "INTEGER"},
                                     {"Priority", "INTEGER"}}));
  } else {
    ins.emplace(f.table("Indexers", {kId, {"Name", "TEXT NOT NULL"}, {"Implementation", "TEXT NOT NULL"}, {"Settings", "TEXT"},
                                     {"ConfigContract", "TEXT"}, {"Enable", "INTEGER"}, {"Priority", "INTEGER NOT NULL"},
                                     {"Added", "DATETIME NOT NULL"}, {"Redirect", "INTEGER NOT NULL"}, {"AppProfileId", "INTEGER NOT NULL"},
                                     {"Tags", "TEXT"}, {"DownloadClientId", "INTEGER NOT NULL"}}));
  }
  for (size_t i = 0; i < n; ++i) {
    const Kind& k = kinds[i % kinds.size()];
    // The first round uses the plain names, later rounds add the round's number: at scale 2, i =
    // 10 is "NZBgeek 2".
    std::string name = i < kinds.size() ? k.name : k.name + " " + std::to_string(i / kinds.size() + 1);
    // Drawn for each indexer, also where no key is stored, so the kind of indexer does not
    // influence the rest of the stream.
    std::string key = hexFrom(rng, 32);
    int64_t priority = rng.range(1, 50);
    // Begins as an object so that settings without any entry are written as "{}". In the fixed
    // layout that happens to an indexer with neither address nor key.
    Json settings = Json::object();
    if (layout == Layout::Fixed) {
      if (!noUrl[i]) settings["url"] = k.url;
      if (k.apiKey || !noUrl[i]) settings["apiKey"] = key;
      ins->row({num(static_cast<int64_t>(i) + 1), text(name), text(k.implementation), text(dumpJson(settings, layout)), flag(!disabled[i]),
                num(priority)});
      continue;
    }
    // Such indexers are described by a definition file and log in with a user name and password
    // instead of a key. The password comes from extra, as the fixed layout has no place for it.
    if (k.implementation == "Cardigann") {
      settings["definitionFile"] = k.name;
      settings["extraFieldData"] = {{"username", "user" + std::to_string(i)}, {"password", hexFrom(extra, 12)}};
      if (!noUrl[i]) settings["baseUrl"] = k.url;  // a definition's default mirror leaves it out
    } else {
      if (!noUrl[i]) settings["baseUrl"] = k.url;
      settings["apiPath"] = "/api";
      if (k.apiKey) settings["apiKey"] = key;
    }
    settings["baseSettings"] = {{"limitsUnit", 0}};
    ins->row({num(static_cast<int64_t>(i) + 1), text(name), text(k.implementation), text(dumpJson(settings, layout)), text(k.contract),
              flag(!disabled[i]), num(priority), text(dateTime(extra)), flag(false), num(1), text(tagsJson(tagsFor(extra, 3), layout)), num(0)});
  }
  ins.reset();
}

// ---- The run ------------------------------------------------------------------------

struct Options {
  std::string out;
  // At least 1, checked by parseCount(). All library sizes are multiples of it.
  int64_t scale = 1;
  uint64_t seed = 1;
  Layout layout = Layout::Fixed;
};

// Reads the whole text as a decimal number. from_chars() skips no blanks and accepts no plus sign,
// and the check of the end pointer refuses trailing characters, so "2x", " 2" and an empty text
// all fail. A number too large for 64 bits is reported through ec.
Result<int64_t> parseCount(const std::string& name, const std::string& v, int64_t min) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < min)
    return orvel::fail("invalid value \"" + v + "\" for flag -" + name + ": want an integer of at least " + std::to_string(min));
  return n;
}

// Checks the options, creates the directory and runs the jobs one by one. Returns 0 on success and
// for the help text, 2 for a mistake on the command line and 1 when writing fails, so scripts can
// tell the last two apart.
int run(int argc, char** argv) {
  using namespace orvel;
  const std::string program = argc > 0 ? argv[0] : "gen_sources";
  const std::vector<cli::OptionDef> defs = {
      {"out", "directory to write the seven source databases into (created when missing)"},
      {"scale", "library size: 1 is a small home library, N is N times that (default 1)"},
      {"seed", "seed of the random choices; the same seed gives the same rows (default 1)"},
      {"layout", "fixed: the columns the importer reads; real: the layouts current releases write (default fixed)"}};
  // Skips the program name, and copes with an argc of 0, where there is none to skip.
  cli::ParseOutcome parsed = cli::parseOptions(defs, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (parsed.kind == cli::ParseOutcome::Help) {
    std::fputs(cli::usageText(program, defs).c_str(), stderr);
    return 0;
  }
  auto usageError = [&](const std::string& msg) {
    std::fputs((msg + "\n" + cli::usageText(program, defs)).c_str(), stderr);
    return 2;
  };
  if (parsed.kind == cli::ParseOutcome::Error) return usageError(parsed.message);
  if (!parsed.rest.empty()) return usageError("unexpected argument: " + parsed.rest.front());

  Options opts;
  opts.out = parsed.values["out"];
  if (opts.out.empty()) return usageError("flag -out is required");
  // An empty value counts as not given and leaves the default, for the seed and the layout too.
  if (!parsed.values["scale"].empty()) {
    auto s = parseCount("scale", parsed.values["scale"], 1);
    if (!s) return usageError(s.error().message);
    opts.scale = *s;
  }
  if (!parsed.values["seed"].empty()) {
    const std::string& v = parsed.values["seed"];
    uint64_t seed = 0;
    // Parsed as unsigned, so the full 64-bit range is usable, 0 included, and a minus sign is
    // refused.
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), seed);
    if (ec != std::errc() || p != v.data() + v.size()) return usageError("invalid value \"" + v + "\" for flag -seed: want an unsigned integer");
    opts.seed = seed;
  }
  const std::string layout = parsed.values["layout"];
  if (layout == "real") opts.layout = Layout::Real;
  else if (!layout.empty() && layout != "fixed") return usageError("invalid value \"" + layout + "\" for flag -layout: want fixed or real");

  std::error_code ec;
  // A directory that exists already is no error, so repeated runs can write into the same place.
  std::filesystem::create_directories(opts.out, ec);
  if (ec) {
    log::error("failed to create output directory", {{"path", opts.out}, {"error", ec.message()}});
    return 1;
  }

  const int64_t s = opts.scale;
  // Filled by the first job of each pair and read by its anime job. They are declared before the
  // jobs because the lambdas hold references to them.
  SeriesLibrary sonarr;
  MovieLibrary radarr;
  struct Job {
    std::string file;
    std::function<void(SourceFile&, Rng&)> write;
  };
  // The order matters twice: the anime jobs read what the normal ones have stored, and the
  // position in the list selects the random stream. Moving an entry or inserting one in the middle
  // changes the contents of the files behind it for the same seed; a new one at the end leaves the
  // others as they are.
  const std::vector<Job> jobs = {
      {"sonarr.db", [&](SourceFile& f, Rng& r) { sonarr = writeSonarr(f, r, {false, 50 * s, 30, 20 * s, nullptr}); }},
      {"sonarr-anime.db", [&](SourceFile& f, Rng& r) { writeSonarr(f, r, {true, 10 * s, 24, 4 * s, &sonarr}); }},
      {"radarr.db", [&](SourceFile& f, Rng& r) { radarr = writeRadarr(f, r, {false, 200 * s, 20 * s, nullptr}); }},
      {"radarr-anime.db", [&](SourceFile& f, Rng& r) { writeRadarr(f, r, {true, 40 * s, 4 * s, &radarr}); }},
      {"lidarr.db", [&](SourceFile& f, Rng& r) { writeLidarr(f, r, s); }},
      {"readarr.db", [&](SourceFile& f, Rng& r) { writeReadarr(f, r, s); }},
      {"prowlarr.db", [&](SourceFile& f, Rng& r) { writeProwlarr(f, r, s); }},
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string path = (std::filesystem::path(opts.out) / jobs[i].file).string();
    // Made afresh in each round, so a database is finished and closed before the next one is
    // opened.
    SourceFile file(path, opts.layout);
    if (auto st = file.open(); !st) {
      log::error("failed to write source", {{"path", path}, {"error", st.error().message}});
      return 1;
    }
    Rng rng = streamFor(opts.seed, i);
    jobs[i].write(file, rng);
    // The write functions return no status; a failed statement anywhere in them comes out here.
    // The files finished before it stay in place, and the remaining jobs are not run.
    auto counts = file.finish();
    if (!counts) {
      log::error("failed to write source", {{"path", path}, {"error", counts.error().message}});
      return 1;
    }
    // Tables appear in the order of creation. For the fixed layout at scale 1 the last line is
    // "prowlarr.db: Indexers=10".
    std::string line = jobs[i].file + ":";
    for (const auto& [table, n] : *counts) line += " " + table + "=" + std::to_string(n);
    std::puts(line.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Errors of the database travel as results; this catches what is thrown instead, such as a
  // failed allocation, and turns it into a log entry and exit status 1.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    orvel::log::error("gen_sources failed", {{"error", e.what()}});
    return 1;
  }
}
