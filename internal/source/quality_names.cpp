// The qualities each application knows without a QualityDefinitions row:
// its built-in list of ids and names, the same in every release that uses
// the id. A file may name an id whose definition row is gone (or was never
// seeded by the release that wrote it); the name is then the one the
// application itself shows for it.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "source/layout.hpp"

namespace orvel::source::layouts {
namespace {

// One id and name pair of a built-in list. Ids mean something only within one application's list,
// so a pair carries no hint of which list it belongs to.
struct Named {
  int64_t id;
  // Views a string literal, so it stays valid for the whole run and can be handed out without a
  // copy.
  std::string_view name;
};

// Id 11 is absent, so from 12 on an entry's position is one less than its id; entries are found by
// id, not by index.
constexpr Named kSonarr[] = {
    {0, "Unknown"},       {1, "SDTV"},          {2, "DVD"},          {3, "WEBDL-1080p"},         {4, "HDTV-720p"},
    {5, "WEBDL-720p"},    {6, "Bluray-720p"},   {7, "Bluray-1080p"}, {8, "WEBDL-480p"},          {9, "HDTV-1080p"},
    {10, "Raw-HD"},       {12, "WEBRip-480p"},  {13, "Bluray-480p"}, {14, "WEBRip-720p"},        {15, "WEBRip-1080p"},
    {16, "HDTV-2160p"},   {17, "WEBRip-2160p"}, {18, "WEBDL-2160p"}, {19, "Bluray-2160p"},       {20, "Bluray-1080p Remux"},
    {21, "Bluray-2160p Remux"}, {22, "Bluray-576p"},
};

// Not interchangeable with kSonarr although ids 0 to 10 agree: 20 is "Bluray-480p" here but
// "Bluray-1080p Remux" there. Ids 11 and 13 are absent.
constexpr Named kRadarr[] = {
    {0, "Unknown"},     {1, "SDTV"},          {2, "DVD"},          {3, "WEBDL-1080p"},  {4, "HDTV-720p"},
    {5, "WEBDL-720p"},  {6, "Bluray-720p"},   {7, "Bluray-1080p"}, {8, "WEBDL-480p"},   {9, "HDTV-1080p"},
    {10, "Raw-HD"},     {12, "WEBRip-480p"},  {14, "WEBRip-720p"}, {15, "WEBRip-1080p"}, {16, "HDTV-2160p"},
    {17, "WEBRip-2160p"}, {18, "WEBDL-2160p"}, {19, "Bluray-2160p"}, {20, "Bluray-480p"}, {21, "Bluray-576p"},
    {22, "BR-DISK"},    {23, "DVD-R"},        {24, "WORKPRINT"},   {25, "CAM"},         {26, "TELESYNC"},
    {27, "TELECINE"},   {28, "DVDSCR"},       {29, "REGIONAL"},    {30, "Remux-1080p"}, {31, "Remux-2160p"},
};

constexpr Named kLidarr[] = {
    {0, "Unknown"},         {1, "MP3-192"},         {2, "MP3-VBR-V0"},      {3, "MP3-256"},
    {4, "MP3-320"},         {5, "MP3-160"},         {6, "FLAC"},            {7, "ALAC"},
    {8, "MP3-VBR-V2"},      {9, "AAC-192"},         {10, "AAC-256"},        {11, "AAC-320"},
    {12, "AAC-VBR"},        {13, "WAV"},            {14, "OGG Vorbis Q10"}, {15, "OGG Vorbis Q9"},
    {16, "OGG Vorbis Q8"},  {17, "OGG Vorbis Q7"},  {18, "OGG Vorbis Q6"},  {19, "OGG Vorbis Q5"},
    {20, "WMA"},            {21, "FLAC 24bit"},     {22, "MP3-128"},        {23, "MP3-96"},
    {24, "MP3-80"},         {25, "MP3-64"},         {26, "MP3-56"},         {27, "MP3-48"},
    {28, "MP3-40"},         {29, "MP3-32"},         {30, "MP3-24"},         {31, "MP3-16"},
    {32, "MP3-8"},          {33, "MP3-112"},        {34, "MP3-224"},        {35, "APE"},
    {36, "WavPack"},        {37, "ALAC 24bit"},
};

// Ids jump from 4 to 10, so "MP3" with id 10 sits at index 5.
constexpr Named kReadarr[] = {
    {0, "Unknown Text"}, {1, "PDF"}, {2, "MOBI"}, {3, "EPUB"}, {4, "AZW3"},
    {10, "MP3"},         {11, "FLAC"}, {12, "M4B"}, {13, "Unknown Audio"},
};

// Matches the lower-case name exactly. Any other name, "prowlarr" included, gets an empty span,
// which the lookup treats like a list without the id.
std::span<const Named> listOf(std::string_view application) {
  if (application == "sonarr") return kSonarr;
  if (application == "radarr") return kRadarr;
  if (application == "lidarr") return kLidarr;
  if (application == "readarr") return kReadarr;
  return {};
}

}  // namespace

// Scans the application's list for the id: ("radarr", 22) gives "BR-DISK", ("sonarr", 22) gives
// "Bluray-576p". An unknown application or an absent id, such as ("radarr", 13), gives an empty
// view, whereas id 0 gives a real name such as "Unknown".
std::string_view builtInQualityName(std::string_view application, int64_t id) {
  const std::span<const Named> list = listOf(application);
  auto it = std::find_if(list.begin(), list.end(), [&](const Named& q) { return q.id == id; });
  // The end check must come before the name is read, since an empty list has no element to point
  // at.
  return it != list.end() ? it->name : std::string_view();
}

}  // namespace orvel::source::layouts
