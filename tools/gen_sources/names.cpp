/*
 * Supplies the word tables and small builders from which the sample rows get their titles, people,
 * folder names, ids, dates and file sizes. The builders keep no state: their random choices come
 * from the Rng passed in and advance it, so the number and order of draws decide what later calls
 * on the same stream return. Adding a draw, or changing the length or order of a table, therefore
 * changes the rows of existing seeds. The text helpers, such as those for padding, sort titles and
 * folder names, draw nothing and depend on their arguments alone.
 */
#include "names.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace gensrc {

const std::vector<std::string> kAdjectives = {
    "Silent", "Broken", "Golden", "Last", "Hidden", "Northern", "Crimson", "Endless", "Lost", "Wild",
    "Iron", "Quiet", "Burning", "Frozen", "Electric", "Savage", "Little", "Dark", "Bright", "Secret"};

const std::vector<std::string> kNouns = {
    "Empire", "River", "Kingdom", "Signal", "Harbor", "Frontier", "Garden", "Witness", "Station", "Machine",
    "Orchard", "Horizon", "Protocol", "Island", "Dynasty", "Circuit", "Valley", "Crown", "Archive", "Tide"};

// Accented letters take several bytes in UTF-8, so code that walks these titles one char at a time
// has to pass on the bytes it does not recognise.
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

// Pads with zeros on the left and never truncates: pad(7, 2) gives "07", while pad(123, 2) stays
// "123".
std::string pad(int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

// The first word is stored before the second is drawn, which fixes the order of the two draws.
// Joining two pick calls in one expression would let the compiler choose it.
std::string twoWords(Rng& rng, const std::vector<std::string>& a, const std::string& sep, const std::vector<std::string>& b) {
  std::string first = rng.pick(a);
  return first + sep + rng.pick(b);
}

std::string plural(const std::string& w) {
  if (w.ends_with("s")) return w + "es";
  if (w.ends_with("y")) return w.substr(0, w.size() - 1) + "ies";
  return w + "s";
}

// Both words are drawn before the pattern is chosen, even though two of the patterns ignore the
// adjective. Each return expression then holds at most one further draw, so the order of draws
// stays fixed.
std::string titleFrom(Rng& rng) {
  const std::string& a = rng.pick(kAdjectives);
  const std::string& n = rng.pick(kNouns);
  switch (rng.below(4)) {
    case 0: return "The " + a + " " + n;
    // The second noun is drawn independently of the first, so a title such as "The River of
    // Rivers" can occur.
    case 1: return a + " " + n;
    case 2: return "The " + n + " of " + plural(rng.pick(kNouns));
    default: return n + " " + std::to_string(rng.range(1, 9));
  }
}

std::string animeTitleFrom(Rng& rng) {
  return twoWords(rng, kAnimeWords, " no ", kAnimeTails);
}

std::string personName(Rng& rng) { return twoWords(rng, kFirstNames, " ", kLastNames); }

// Only A to Z are lowered, so "Über Alles" becomes "Über alles" with its first letter untouched.
// The space in each article keeps a title like "Another" whole, and returning at the first match
// removes one article at most: "The Last Tide" becomes "last tide".
std::string sortTitleOf(const std::string& title) {
  std::string s;
  for (char c : title) s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (std::string_view art : {"the ", "a ", "an "}) {
    if (s.starts_with(art)) return s.substr(art.size());
  }
  return s;
}

std::string folderName(const std::string& title, int64_t year) {
  std::string s;
  for (char c : title) {
    if (c == ':' || c == '/' || c == '?' || c == '*' || c == '<' || c == '>' || c == '|') continue;
    s += c;
  }
  // A year of 0 leaves the suffix out; otherwise "Dark Tide" with 2019 becomes "Dark Tide (2019)".
  if (year > 0) s += " (" + std::to_string(year) + ")";
  return s;
}

std::string uuidFrom(Rng& rng) {
  static const char* hex = "0123456789abcdef";
  // Two 64-bit draws supply the 32 hex digits, 16 from each, taken from the lowest four bits
  // upwards.
  uint64_t a = rng.next(), b = rng.next();
  std::string s;
  for (int i = 0; i < 32; ++i) {
    uint64_t w = i < 16 ? a : b;
    int nib = static_cast<int>((w >> ((i % 16) * 4)) & 0xF);
    if (i == 12) nib = 4;                   // version 4
    // Keeps two random bits under the fixed top bits, so this digit is one of 8, 9, a or b.
    if (i == 16) nib = 8 | (nib & 3);       // variant 10xx
    s += hex[nib];
    if (i == 7 || i == 11 || i == 15 || i == 19) s += '-';
  }
  return s;
}

// Takes one draw per character, so a different length shifts everything drawn afterwards from the
// same stream.
std::string hexFrom(Rng& rng, int chars) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < chars; ++i) s += hex[rng.below(16)];
  return s;
}

std::string dateTime(Rng& rng) {
  // The base is 2018-01-01 00:00:00 UTC. The span of 7 * 365 days ignores the leap days of 2020
  // and 2024, so the latest date is 2024-12-29.
  time_t t = static_cast<time_t>(1514764800 + static_cast<int64_t>(rng.below(7ULL * 365 * 86400)));
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The applications write a UTC date-time as "yyyy-MM-dd HH:mm:ss.FFFFFFFZ"
  // (trailing zeros of the fraction left out, and the point with them);
  // the fraction is drawn to the microsecond, the precision a PostgreSQL
  // timestamptz keeps, so that both copies of a source hold the same time.
  std::string fraction = pad(static_cast<int64_t>(rng.below(10000000)) / 10 * 10, 7);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  char buf[64];
  // A fraction drawn as 1234567 has been cut to "123456" by now and prints as ".123456Z"; one of
  // zero is empty and prints just "Z".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d%s%sZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, fraction.empty() ? "" : ".", fraction.c_str());
  return buf;
}

// The month is drawn in its own statement so that it always comes before the day. Days stop at 28,
// which makes every combination a valid date, February included.
std::string dateOfYear(Rng& rng, int64_t year) {
  std::string month = pad(rng.range(1, 12), 2);
  return std::to_string(year) + "-" + month + "-" + pad(rng.range(1, 28), 2) + " 00:00:00Z";
}

// The result is in bytes. The factor is 64-bit because 20000 MB is about 21 billion bytes, far
// beyond a 32-bit integer.
int64_t fileSize(Rng& rng, int resolution) {
  const int64_t mb = 1024 * 1024;
  switch (resolution) {
    case 2160: return rng.range(8000, 20000) * mb;
    case 1080: return rng.range(1500, 4500) * mb;
    case 720: return rng.range(700, 1800) * mb;
    case 480: return rng.range(200, 600) * mb;
    default: return rng.range(5, 60) * mb;  // audio and books
  }
}

}  // namespace gensrc
