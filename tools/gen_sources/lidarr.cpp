// Lidarr: artists, albums and track files.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "applications.hpp"
#include "blocklist.hpp"
#include "json_texts.hpp"
#include "names.hpp"
#include "qualities.hpp"
#include "shared_tables.hpp"

namespace gensrc {

// Builds artists and albums in memory first, then writes them in the layout asked for, and last
// draws and writes the track files row by row. Anything drawn from rng must be drawn in both
// layouts and in the same order, or the two libraries of one seed drift apart from that point on.
// The scale multiplies the number of artists: 2 gives 60.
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
    auto ins = f.table(sourcetables::real::musicRootFolders());
    int64_t id = 1;
    // Real root folders also carry a name, taken from the last path segment: /mnt/media/music
    // becomes music.
    for (const auto& p : folders) ins.row({num(id++), text(p), text(p.substr(p.rfind('/') + 1)), num(1), num(1), num(0), text("[]"), num(0)});
  }
  writeTags(f, labels);

  // The id is the position in the vector plus one, which later lookups by artist id rely on. The
  // metadataId is a separate key that real files use to link albums to artists.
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
    // With 30 artists, the first fifteen get metadata ids 1 to 15 and the sixteenth gets 17, which
    // leaves 16 free for the removed artist.
    a.metadataId = a.id + (i >= nArtists / 2 ? 1 : 0);  // one metadata row of a removed artist sits between
    a.foreignId = uuidFrom(rng);
    a.name = odd[i] ? rng.pick(kBandOdd) : (rng.chance(0.4) ? personName(rng) : plural("The " + twoWords(rng, kAdjectives, " ", kNouns)));
    a.status = rng.chance(0.3) ? 1 : 0;
    a.monitored = rng.chance(0.9);
    a.profile = profiles[rng.below(profiles.size())].id;
    std::string root = rng.pick(folders);
    // The trailing slash goes into the stored root only. The path is built from the plain root, so
    // it gets no double slash; real artist rows store just the path.
    a.root = oddRoot[i] ? root + "/" : root;
    a.path = root + "/" + folderName(a.name, 0);
    a.tags = tagsFor(rng, labels.size());
    // Artists left without images become null in the fixed layout and an empty array in the real
    // one.
    if (!rng.chance(0.03)) a.images = coverImages("artist", a.foreignId, layout);
    artists.push_back(std::move(a));
  }

  std::vector<int64_t> albumsPer = spread(rng, nArtists, 5, 3);
  std::vector<Album> albums;
  // Album stands in three of the six entries so that it is picked more often than the other types.
  const std::vector<std::string> types = {"Album", "Album", "Album", "EP", "Single", "Compilation"};
  for (size_t i = 0; i < nArtists; ++i) {
    for (int64_t k = 0; k < albumsPer[i]; ++k) {
      Album al{};
      al.id = static_cast<int64_t>(albums.size()) + 1;
      al.artist = artists[i].id;
      al.foreignId = uuidFrom(rng);
      al.title = rng.chance(0.1) ? "Live at the " + rng.pick(kNouns) : twoWords(rng, kAdjectives, " ", kNouns);
      // Year 0 means unknown: the fixed layout stores the 0, real files a null release date.
      al.year = rng.chance(0.03) ? 0 : rng.range(1965, 2024);
      al.type = rng.pick(types);
      al.monitored = rng.chance(0.85);
      albums.push_back(std::move(al));
    }
  }

  if (layout == Layout::Fixed) {
    {
      // The inner scope ends this insert before the albums table is opened.
      auto ins = f.table(sourcetables::fixed::artists());
      for (const auto& a : artists)
        ins.row({num(a.id), text(a.foreignId), text(a.name), text(a.status == 1 ? "ended" : "continuing"), flag(a.monitored),
                 num(a.profile), text(a.root), text("Music by " + a.name + "."), opt(a.images)});
    }
    auto ins = f.table(sourcetables::fixed::albums());
    for (const auto& al : albums)
      ins.row({num(al.id), num(al.artist), text(al.foreignId), text(al.title), num(al.year), flag(al.monitored), text(al.type)});
  } else {
    {
      auto ins = f.table(sourcetables::real::artists());
      for (const auto& a : artists)
        ins.row({num(a.id), text(sortTitleOf(a.name)), text(a.path), flag(a.monitored), num(a.profile), num(1),
                 text(tagsJson(a.tags, layout)), text(dateTime(extra)), text(dumpJson(Json{{"monitor", 1}}, layout)), text(dateTime(extra)),
                 num(a.metadataId), num(0)});
    }
    {
      auto ins = f.table(sourcetables::real::artistMetadata());
      int64_t expect = 1;
      for (const auto& a : artists) {
        // Fills each gap in the metadata ids with an artist that no artist row refers to. After
        // the fifteenth of 30 artists expect is 16, but the next id is 17, so row 16 is written
        // here first. This needs the artists in ascending order of metadataId.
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
    auto ins = f.table(sourcetables::real::albums());
    // Real albums point to the artist's metadata row, not to the artist: albums of artist 16 out
    // of 30 store 17.
    for (const auto& al : albums)
      ins.row({num(al.id), text(al.foreignId), text(al.title), Value(Null{}), text(coverImages("album", al.foreignId, layout)),
               flag(al.monitored), al.year > 0 ? text(dateOfYear(extra, al.year)) : Value(Null{}), text(al.type),
               text(dumpJson(Json{{"votes", 0}, {"value", 0}}, layout)), text(sortTitleOf(al.title)),
               num(artists[static_cast<size_t>(al.artist - 1)].metadataId), text("[]"), text(dateTime(extra)), text(dateTime(extra)),
               text("[]"), flag(true), text("[]"), text("[]"), Value(Null{})});
  }

  // Track files: about ten per album, a few of an album that is gone.
  std::vector<int64_t> tracksPer = spread(rng, albums.size(), 10, 6);
  // The flags are indexed by fileId - 1 across all albums, so their number has to cover every
  // track file. The 1500 matches 30 artists with 5 albums of 10 tracks each.
  auto orphan = pickSome(rng, static_cast<size_t>(1500 * scale), 0.02);
  // Held in an optional because the table depends on the layout, while the insert must last
  // through the loop and end before the indexes are created.
  std::optional<SourceFile::Insert> ins;
  if (layout == Layout::Fixed) {
    ins.emplace(f.table(sourcetables::fixed::trackFiles()));
  } else {
    ins.emplace(f.table(sourcetables::real::trackFiles()));
  }
  int64_t fileId = 1;
  UniquePaths paths;
  for (size_t i = 0; i < albums.size(); ++i) {
    const Album& al = albums[i];
    const Artist& a = artists[static_cast<size_t>(al.artist - 1)];
    // fileId runs on across albums, while t restarts at 1 and gives the track number in the file
    // name.
    for (int64_t t = 1; t <= tracksPer[i]; ++t, ++fileId) {
      int64_t qid = rng.pick(aq.common);
      const Quality& q = qualityOf(aq, qid);
      // Names that match none of the MP3, AAC or ALAC tests fall through to .flac.
      std::string ext = q.name.starts_with("MP3") ? ".mp3" : q.name.starts_with("AAC") || q.name == "ALAC" ? ".m4a" : ".flac";
      std::string rel = folderName(al.title, al.year) + "/" + pad(t, 2) + " - " + twoWords(rng, kAdjectives, " ", kNouns) + ext;
      bool gone = orphan[static_cast<size_t>(fileId - 1)];
      // An orphan points past the last album: with 150 albums, its id is 151 plus the draw. Its
      // path still lies in the folder of the album it was made from.
      int64_t albumId = gone ? static_cast<int64_t>(albums.size()) + 1 + rng.range(0, 3) : al.id;
      std::string quality = fileQuality(aq, qid, rng, layout);
      int64_t size = rng.range(3, 60) * 1024 * 1024;
      std::string added = dateTime(rng);
      std::string path = paths.claim(a.path + "/" + rel);
      // claim may hand back a changed path, so the relative one is cut from the result to keep
      // both in agreement. For the artist path /music/X, nine characters go, the slash included.
      // This relies on claim leaving the artist's folder at the front.
      rel = path.substr(a.path.size() + 1);
      if (layout == Layout::Fixed) {
        // The fixed table also has an artist column, which is 0 for an orphan; real rows reach the
        // artist through the album alone.
        ins->row({num(fileId), num(gone ? 0 : a.id), num(albumId), text(rel), text(path), num(size), text(quality), text(added)});
      } else {
        Json media = {{"audioFormat", ext.substr(1)}, {"audioBitrate", 320}, {"audioChannels", 2}, {"audioBits", 16}, {"audioSampleRate", 44100}};
        ins->row({num(fileId), num(albumId), text(path), num(size), text(added), text(quality), text(dumpJson(media, layout)),
                  Value(Null{}), Value(Null{}), text(added)});
      }
    }
  }
  // Ends the insert before the index statements run on the same file, once all rows are in.
  ins.reset();
  if (layout == Layout::Real) {
    f.exec(sourcetables::real::kArtistMetadataForeignIdIndex);
    f.exec(sourcetables::real::kAlbumsArtistMetadataIdIndex);
    f.exec(sourcetables::real::kTrackFilesPathIndex);
    f.exec(sourcetables::real::kTrackFilesAlbumIdIndex);
  }
}

}  // namespace gensrc
