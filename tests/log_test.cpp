/*
 * Checks how log values are quoted, how level, message and fields are joined into one line, and
 * what reaches a sink. The first two tests call the formatting functions directly. The other two
 * install a sink that appends to a local vector, so they must clear it with setSink(nullptr)
 * before that vector goes out of scope.
 */
#include <gtest/gtest.h>

#include "util/log.hpp"

using orvel::log::Level;

TEST(Log, QuotingRule) {
  struct Case { std::string in; bool quoted; std::string out; };
  // Being non-ASCII is not enough to need quotes: a valid UTF-8 letter stays bare, while a
  // no-break space or an invalid byte is quoted and escaped. A backslash alone stays bare too. The
  // NUL case passes its length, 5, because a plain literal would end at the NUL.
  const Case cases[] = {
      {"plain", false, "plain"},
      {"", true, "\"\""},
      {"two words", true, "\"two words\""},
      {"a=b", true, "\"a=b\""},
      {"say \"hi\"", true, "\"say \\\"hi\\\"\""},
      {"tab\there", true, "\"tab\\there\""},
      {"line\nbreak", true, "\"line\\nbreak\""},
      {std::string("nul\0x", 5), true, "\"nul\\x00x\""},
      {"caf\xc3\xa9", false, "caf\xc3\xa9"},
      {"bad\xff", true, "\"bad\\xff\""},
      {"back\\slash", false, "back\\slash"},
      {"nbsp\xc2\xa0", true, "\"nbsp\\u00a0\""},
      {"/tv/Show (2020)/S01E01.mkv", true, "\"/tv/Show (2020)/S01E01.mkv\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orvel::log::needsQuoting(c.in), c.quoted) << c.in;
    std::string got = orvel::log::needsQuoting(c.in) ? orvel::log::quote(c.in) : c.in;
    EXPECT_EQ(got, c.out) << c.in;
  }
}

TEST(Log, LineFormat) {
  EXPECT_EQ(orvel::log::formatBody(Level::Info, "applied migration", {{"file", "001_init.sql"}}),
            "INFO applied migration file=001_init.sql");
  EXPECT_EQ(orvel::log::formatBody(Level::Error, "failed to import series",
                                   {{"title", "The Show"}, {"error", "boom"}}),
            "ERROR failed to import series title=\"The Show\" error=boom");
  EXPECT_EQ(orvel::log::formatBody(Level::Debug, "anime dedup: series already exists",
                                   {{"title", "X"}, {"tvdb", int64_t{42}}}),
            "DEBUG anime dedup: series already exists title=X tvdb=42");
}

TEST(Log, WholeLinesThroughSinkWithTimestampAndThreshold) {
  std::vector<std::string> lines;
  orvel::log::setSink([&](std::string_view l) { lines.emplace_back(l); });
  orvel::log::debug("hidden");
  orvel::log::info("shown", {{"n", 3}});
  orvel::log::setSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  const std::string& l = lines[0];
  // YYYY/MM/DD HH:MM:SS
  ASSERT_GE(l.size(), 20u);
  EXPECT_EQ(l[4], '/');
  EXPECT_EQ(l[7], '/');
  EXPECT_EQ(l[10], ' ');
  EXPECT_EQ(l[13], ':');
  EXPECT_EQ(l[16], ':');
  // Date, space and time take 10 + 1 + 8 = 19 characters, so the rest starts with the separating
  // space.
  EXPECT_EQ(l.substr(19), " INFO shown n=3\n");
}

TEST(Log, HoldKeepsLinesBackUntilReleasedOrDiscarded) {
  std::vector<std::string> lines;
  orvel::log::setSink([&](std::string_view l) { lines.emplace_back(l.substr(20)); });
  orvel::log::info("before");
  {
    orvel::log::Hold kept;
    orvel::log::error("first", {{"n", 1}});
    {
      orvel::log::Hold inner;
      orvel::log::info("inner");
    }  // released into the outer hold, not written yet
    orvel::log::info("second");
    // Only "before" has arrived: the end of the inner hold passed its line to the outer one.
    EXPECT_EQ(lines.size(), 1u) << "held lines were written before the release";
    kept.release();
    orvel::log::info("after release");
  }
  {
    orvel::log::Hold dropped;
    orvel::log::error("never");
    // Only "never" is lost; the line logged after the discard still reaches the sink.
    dropped.discard();
    orvel::log::info("after discard");
  }
  {
    orvel::log::Hold left;
    orvel::log::info("released when it goes");
  }
  orvel::log::setSink(nullptr);
  const std::vector<std::string> want = {"INFO before\n",        "ERROR first n=1\n",   "INFO inner\n",
                                         "INFO second\n",        "INFO after release\n", "INFO after discard\n",
                                         "INFO released when it goes\n"};
  EXPECT_EQ(lines, want);
}
