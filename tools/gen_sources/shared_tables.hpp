// The tables every application has: its migration record, quality
// definitions and profiles, root folders and tags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qualities.hpp"
#include "random.hpp"
#include "source_file.hpp"

namespace gensrc {

// The migration framework's record of applied schema versions.
void writeVersionInfo(SourceFile& f, Rng& rng, int64_t highest);

void writeQualityTables(SourceFile& f, const AppQualities& aq, const std::vector<Profile>& profiles, bool formats);

void writeRootFolders(SourceFile& f, const std::vector<std::string>& folders);

void writeTags(SourceFile& f, const std::vector<std::string>& labels);

std::vector<std::string> chooseSome(Rng& rng, const std::vector<std::string>& pool, size_t lo, size_t hi);

std::vector<int64_t> tagsFor(Rng& rng, size_t tagCount);

int64_t protocolCode(const std::string& p);

}  // namespace gensrc
