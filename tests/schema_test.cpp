// The target schema as the embedded migration files leave it, read back from
// the server's catalogs, and the behaviour its keys, defaults and partitions
// give to rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "db/migrations_fs.hpp"
#include "pg_support.hpp"

namespace {

using testpg::TestDatabase;
using Texts = std::vector<std::string>;

// Compared with the embedded directory by one test alone. applyAll reads the directory itself, so
// a new migration runs in the tests below before it is named here, and the lists of expected
// tables, columns and indexes have to follow it. The three-digit prefixes make byte order the same
// as number order.
const Texts kMigrationFiles = {
    "001_init.sql",         "002_quality_upgrade_fix.sql", "003_download_clients.sql", "004_naming_templates.sql",
    "005_metadata_cache.sql", "006_queue_download_id.sql", "007_users_requests.sql",
};

// Runs one embedded migration file as a single command (simple query
// protocol), as the migration runner does. Returns the server's error, or
// empty on success.
std::string applyFile(const TestDatabase& db, const std::string& name) {
  // Names are given without their directory, so "001_init.sql" is looked up as
  // "migrations/001_init.sql".
  auto text = orvel::db::MigrationsFS.readFile("migrations/" + name);
  // A file that cannot be read comes back as a non-empty text too, so a caller that compares the
  // result with "" fails on it just as on a server error.
  if (!text) return "read " + name + ": " + text.error().message;
  // The whole file goes out in one call. PostgreSQL runs the statements of one simple query as a
  // single implicit transaction unless the text controls transactions itself, and the tests that
  // expect a failed file to leave nothing behind depend on that.
  return db.tryExec(std::string(*text));
}

// Applies the files in the order given and goes on after a failed one, so the first error may be
// followed by others that only result from it. Read the first failure first.
void applyFiles(const TestDatabase& db, const Texts& names) {
  for (const auto& name : names) EXPECT_EQ(applyFile(db, name), "") << name;
}

// Every embedded file, in name order.
void applyAll(const TestDatabase& db) {
  // The assertion ends only this helper, not the test that called it: after a failed read the
  // caller goes on with a database that has no migrations applied, and its later failures follow
  // from that.
  auto entries = orvel::db::MigrationsFS.readDir("migrations");
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  Texts names;
  for (const auto& e : *entries) names.push_back(e.name);
  // Sorted here so that these tests do not depend on the order readDir gives; that order has a
  // test of its own.
  std::sort(names.begin(), names.end());
  applyFiles(db, names);
}

// The first column of every row ("<NULL>" for NULL).
Texts texts(const TestDatabase& db, const std::string& sql) {
  // Rows keep the order of the query, so a query compared with a fixed list needs an ORDER BY,
  // unless it can give one row at most.
  Texts out;
  // at(0) throws on a row without columns instead of reading past its end. The marker keeps a NULL
  // apart from an empty text, which several columns have as their default.
  for (const auto& row : db.query(sql)) out.push_back(row.at(0).value_or("<NULL>"));
  return out;
}

// One line per column, in column order: name, type (the catalog's udt name:
// int4, int8, float4, bool, timestamptz; a leading "_" marks an array), "not
// null" when so, and the default as the server renders it.
Texts columnsOf(const TestDatabase& db, const std::string& table) {
  // Joining text to NULL gives NULL, so COALESCE turns a column without a default into no suffix
  // at all: tags.color reads "color text default '#6366f1'::text", media.year just "year int4". A
  // table that does not exist gives an empty list, not an error.
  return texts(db,
               "SELECT column_name || ' ' || udt_name"
               " || CASE WHEN is_nullable = 'NO' THEN ' not null' ELSE '' END"
               " || COALESCE(' default ' || column_default, '')"
               " FROM information_schema.columns WHERE table_schema = 'public' AND table_name = '" +
                   table + "' ORDER BY ordinal_position");
}

// Everything the catalogs say about the public schema, as one sorted list;
// used to prove that a statement changed nothing.
Texts schemaSnapshot(const TestDatabase& db) {
  // The parts are columns with their positions, constraints, index definitions, relations with
  // their kind, and enum labels with their sort order. Rows are not covered, so a test that cares
  // about data has to check it separately. The outer ORDER BY makes two snapshots comparable as
  // lists, and UNION ALL keeps repeated lines, so a doubled object would show as well.
  return texts(db, R"sql(
    SELECT x FROM (
      SELECT table_name || '.' || column_name || ' ' || ordinal_position || ' ' || udt_name || ' ' ||
             is_nullable || ' ' || COALESCE(column_default, '-')
        FROM information_schema.columns WHERE table_schema = 'public'
      UNION ALL
      SELECT conrelid::regclass || ' ' || conname || ' ' || pg_get_constraintdef(oid)
        FROM pg_constraint WHERE connamespace = 'public'::regnamespace
      UNION ALL
      SELECT indexdef FROM pg_indexes WHERE schemaname = 'public'
      UNION ALL
      SELECT relname || ' ' || relkind::text FROM pg_class WHERE relnamespace = 'public'::regnamespace
      UNION ALL
      SELECT t.typname || ' ' || e.enumsortorder || ' ' || e.enumlabel
        FROM pg_enum e JOIN pg_type t ON t.oid = e.enumtypid
    ) s(x) ORDER BY x)sql");
}

// GoogleTest builds a new fixture for each TEST_F, so each test starts on a database of its own
// with no migration applied. A test first calls applyAll, or applies chosen files when it needs an
// earlier state.
class SchemaTest : public testing::Test {
 protected:
  void SetUp() override {
    // Comes before the database is created, so that nothing tries to reach a server until this
    // check has been made.
    REQUIRE_PG();
    db_.emplace();
  }
  // Valid only once SetUp has filled the optional. GoogleTest does not run a test body after a
  // fatal failure or a skip in SetUp, so the bodies may use it without a check.
  const TestDatabase& db() const { return *db_; }

 private:
  // Optional because the database must not be created together with the fixture, before REQUIRE_PG
  // has run. It is destroyed with the fixture at the end of the test.
  std::optional<TestDatabase> db_;
};

// Columns of a table created by the migrations, after all of them.
struct TableColumns {
  // Unqualified name; columnsOf looks it up in the public schema.
  std::string table;
  // Lines in the format of columnsOf, in column order, so a column that moved fails the comparison
  // just like one that changed.
  Texts columns;
};

// The final state after the last file, not what the creating file wrote: download_clients ends
// with url, api_key, category, priority and protocol because PostgreSQL appends added columns, and
// download_queue ends with download_id for the same reason. A column added by a new migration
// therefore goes at the end of its table's list. Defaults are spelled as the server prints them,
// casts included. Partitions are left out, since they are compared with their parent instead.
const std::vector<TableColumns> kColumns = {
    {"quality_profiles",
     {"id int4 not null default nextval('quality_profiles_id_seq'::regclass)", "name text not null",
      "media_types _media_type not null", "cutoff_quality jsonb not null",
      "allowed_qualities jsonb not null default '[]'::jsonb", "created_at timestamptz not null default now()",
      "updated_at timestamptz not null default now()"}},
    {"root_folders",
     {"id int4 not null default nextval('root_folders_id_seq'::regclass)", "path text not null",
      "media_type media_type not null", "free_space int8", "created_at timestamptz not null default now()"}},
    {"tags",
     {"id int4 not null default nextval('tags_id_seq'::regclass)", "name text not null",
      "color text default '#6366f1'::text"}},
    {"scheduled_tasks",
     {"id int4 not null default nextval('scheduled_tasks_id_seq'::regclass)", "name text not null",
      "cron_expr text not null", "last_run_at timestamptz", "next_run_at timestamptz", "enabled bool default true",
      "retention_days int4 default 7"}},
    {"indexers",
     {"id int4 not null default nextval('indexers_id_seq'::regclass)", "name text not null",
      "implementation text not null", "url text not null", "api_key text",
      "categories jsonb default '[]'::jsonb", "settings jsonb default '{}'::jsonb", "enabled bool default true",
      "priority int4 default 0", "last_success_at timestamptz", "failure_count int4 default 0",
      "disabled_until timestamptz", "created_at timestamptz not null default now()",
      "updated_at timestamptz not null default now()"}},
    {"download_clients",
     {"id int4 not null default nextval('download_clients_id_seq'::regclass)", "name text not null",
      "implementation text not null", "settings jsonb default '{}'::jsonb", "enabled bool default true",
      "created_at timestamptz not null default now()", "updated_at timestamptz not null default now()",
      "url text not null", "api_key text", "category text not null default 'orvel'::text",
      "priority int4 not null default 0", "protocol text not null default 'nzb'::text"}},
    {"media",
     {"id int8 not null default nextval('media_id_seq'::regclass)", "media_type media_type not null",
      "title text not null", "sort_title text not null", "original_title text", "overview text", "year int4",
      "status media_status not null default 'unavailable'::media_status",
      "monitored bool not null default false", "external_ids jsonb not null default '{}'::jsonb",
      "metadata jsonb not null default '{}'::jsonb", "images jsonb not null default '[]'::jsonb",
      "quality_profile_id int4", "root_folder_id int4", "current_quality jsonb", "desired_quality jsonb",
      "added_at timestamptz not null default now()", "last_search_at timestamptz",
      "updated_at timestamptz not null default now()", "deleted_at timestamptz"}},
    {"media_relations",
     {"id int8 not null default nextval('media_relations_id_seq'::regclass)", "parent_id int8 not null",
      "child_id int8 not null", "relation text not null", "position int4", "season int4"}},
    {"media_tags", {"media_id int8 not null", "media_type media_type not null", "tag_id int4 not null"}},
    {"media_files",
     {"id int8 not null default nextval('media_files_id_seq'::regclass)", "media_id int8 not null",
      "media_type media_type not null", "path text not null", "original_path text", "file_name text not null",
      "file_size int8 not null default 0", "quality jsonb not null default '{}'::jsonb", "codec text",
      "resolution text", "source text", "is_hardlinked bool default false", "checksum text",
      "transcode_status text default 'none'::text", "transcode_preset text",
      "created_at timestamptz not null default now()", "updated_at timestamptz not null default now()",
      "deleted_at timestamptz"}},
    {"download_queue",
     {"id int8 not null default nextval('download_queue_id_seq'::regclass)", "media_id int8 not null",
      "media_type media_type not null", "release_title text not null", "release_url text",
      "indexer text not null", "download_client text not null", "quality jsonb not null default '{}'::jsonb",
      "size int8", "protocol text not null default 'torrent'::text",
      "status queue_status not null default 'pending'::queue_status", "progress float4 default 0",
      "error_message text", "batch_id uuid", "priority int4 default 0", "retry_count int4 default 0",
      "max_retries int4 default 3", "created_at timestamptz not null default now()", "started_at timestamptz",
      "completed_at timestamptz", "updated_at timestamptz not null default now()", "download_id text"}},
    {"blocklist",
     {"id int8 not null default nextval('blocklist_id_seq'::regclass)", "release_title text not null",
      "source_title text", "quality jsonb default '{}'::jsonb", "indexer text",
      "protocol text default 'torrent'::text", "torrent_hash text", "size int8", "message text", "media_id int8",
      "media_type media_type", "block_reason text default 'manual'::text", "auto_expires_at timestamptz",
      "created_at timestamptz not null default now()"}},
    {"task_executions",
     {"id int8 not null default nextval('task_executions_id_seq'::regclass)", "task_id int4 not null",
      "status text not null default 'running'::text", "started_at timestamptz not null default now()",
      "ended_at timestamptz", "duration_ms int4", "result jsonb", "error text"}},
    {"download_history",
     {"id int8 not null default nextval('download_history_id_seq'::regclass)", "media_id int8 not null",
      "media_type media_type not null", "action text not null", "release_title text",
      "quality jsonb default '{}'::jsonb", "indexer text", "client text",
      "created_at timestamptz not null default now()"}},
    {"naming_templates",
     {"id int4 not null default nextval('naming_templates_id_seq'::regclass)", "media_type media_type not null",
      "template text not null", "created_at timestamptz not null default now()",
      "updated_at timestamptz not null default now()"}},
    {"metadata_cache",
     {"id int8 not null default nextval('metadata_cache_id_seq'::regclass)", "provider text not null",
      "provider_id text not null", "media_type text not null", "data jsonb not null",
      "cached_at timestamptz not null default now()", "expires_at timestamptz not null"}},
    {"users",
     {"id int8 not null default nextval('users_id_seq'::regclass)", "username text not null",
      "display_name text not null default ''::text", "role text not null default 'user'::text", "api_key text",
      "created_at timestamptz not null default now()"}},
    {"requests",
     {"id int8 not null default nextval('requests_id_seq'::regclass)", "media_id int8",
      "media_type text not null default ''::text", "title text not null default ''::text",
      "requested_by int8 not null", "status text not null default 'pending'::text", "quality_profile_id int4",
      "root_folder_id int4", "notes text default ''::text", "reviewed_by int8", "reviewed_at timestamptz",
      "created_at timestamptz not null default now()", "updated_at timestamptz not null default now()"}},
};

// Each name is "media_" plus one value of the media_type enum, nine in all, and the partition test
// cuts the value out of the name again. Keep the list in alphabetical order: that test compares it
// unsorted with a sorted query.
const Texts kMediaPartitions = {"media_album",   "media_audiobook", "media_episode", "media_movie", "media_music",
                                "media_other",   "media_photo",     "media_podcast", "media_series"};

// A plain TEST without the fixture, because it reads only the embedded files and needs no server.
TEST(SchemaFilesTest, EmbedsTheSevenMigrationFilesInNameOrder) {
  auto entries = orvel::db::MigrationsFS.readDir("migrations");
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  Texts names;
  for (const auto& e : *entries) {
    // A subdirectory would be handed to readFile by applyAll as if it were a migration, so none
    // may appear here.
    EXPECT_FALSE(e.isDir) << e.name;
    names.push_back(e.name);
  }
  // Deliberately compared without sorting, so that this one check covers both the set of names and
  // the order in which the directory lists them.
  EXPECT_EQ(names, kMigrationFiles);
  // Listing a file does not prove that its content can be read, so each one is opened as well. An
  // empty file would otherwise apply without an error and do nothing.
  for (const auto& name : kMigrationFiles) {
    auto text = orvel::db::MigrationsFS.readFile("migrations/" + name);
    ASSERT_TRUE(text.has_value()) << name;
    EXPECT_FALSE(text->empty()) << name;
  }
}

// Compares the whole list, so an additional table fails the test as well as a missing one. After
// each name stands the catalog's relkind: r for an ordinary table, p for a partitioned one. Views,
// materialized views and foreign tables are selected too, though none is expected, so that one
// added by a migration does not go unnoticed. Sequences and indexes have their own tests.
TEST_F(SchemaTest, CreatesExactlyTheseTables) {
  applyAll(db());
  Texts expected = {"blocklist r",     "download_clients r", "download_history p", "download_history_current r",
                    "download_queue r", "indexers r",        "media p",            "media_files r",
                    "media_relations r", "media_tags r",     "metadata_cache r",   "naming_templates r",
                    "quality_profiles r", "requests r",      "root_folders r",     "scheduled_tasks r",
                    "tags r",           "task_executions r", "users r"};
  // The partitions are ordinary tables to the catalog, hence r, while their parent media is p.
  for (const auto& p : kMediaPartitions) expected.push_back(p + " r");
  // The server sorts relname bytewise, as std::sort does. The added kind does not disturb the
  // order: the space in "media p" sorts before the underscore in "media_album r", just as the
  // shorter name sorts before the longer one.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts(db(),
                  "SELECT relname || ' ' || relkind::text FROM pg_class WHERE relnamespace = 'public'::regnamespace"
                  " AND relkind IN ('r', 'p', 'v', 'm', 'f') ORDER BY relname"),
            expected);
}

// Covers the tables listed in kColumns. A table added by a migration is caught by the list of
// tables above, but its columns are checked only once it has an entry there.
TEST_F(SchemaTest, ColumnsWithTypesNullabilityAndDefaultsInOrder) {
  applyAll(db());
  // One expectation for each table, so a mismatch in one does not hide those in the tables after
  // it.
  for (const auto& t : kColumns) EXPECT_EQ(columnsOf(db(), t.table), t.columns) << t.table;
}

// Names, types, defaults and positions are compared, so a column added to a parent must reach its
// partitions in the same place.
TEST_F(SchemaTest, PartitionsCarryTheColumnsOfTheirParent) {
  applyAll(db());
  Texts media = columnsOf(db(), "media");
  // columnsOf gives an empty list for an unknown table, and two empty lists are equal. Without
  // this check the loop could pass with neither the parent nor the partitions there.
  ASSERT_FALSE(media.empty());
  for (const auto& p : kMediaPartitions) EXPECT_EQ(columnsOf(db(), p), media) << p;
  EXPECT_EQ(columnsOf(db(), "download_history_current"), columnsOf(db(), "download_history"));
}

// The order of the labels matters because PostgreSQL compares and sorts enum values by their
// position in the type, not by their text. The naming template test relies on this for its ORDER
// BY media_type.
TEST_F(SchemaTest, EnumerationsWithTheirValuesInOrder) {
  applyAll(db());
  struct Case {
    std::string type;
    Texts values;
  };
  // A label added to media_type needs a partition of media as well, since media has no default
  // partition to take its rows.
  const std::vector<Case> cases = {
      {"media_type", {"movie", "series", "episode", "music", "album", "audiobook", "podcast", "photo", "other"}},
      {"media_status", {"unavailable", "searching", "downloading", "importing", "available", "upgrading", "failed"}},
      {"queue_status", {"pending", "downloading", "imported", "failed", "blacklisted", "cancelled"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(texts(db(), "SELECT enumlabel FROM pg_enum WHERE enumtypid = '" + c.type +
                              "'::regtype ORDER BY enumsortorder"),
              c.values)
        << c.type;
  // Closes the list: an enum type that a migration adds without a case above fails here.
  EXPECT_EQ(texts(db(),
                  "SELECT t.typname FROM pg_type t WHERE t.typnamespace = 'public'::regnamespace"
                  " AND t.typtype = 'e' ORDER BY 1"),
            (Texts{"media_status", "media_type", "queue_status"}));
}

// The primary key of media includes media_type and that of download_history includes created_at,
// because PostgreSQL requires a key of a partitioned table to contain its partition columns. No
// foreign key in the list refers to media, so tables with a media_id may hold one for which no row
// exists, and deleting a media row neither cascades nor is refused on their account.
TEST_F(SchemaTest, KeysUniqueConstraintsAndForeignKeys) {
  applyAll(db());
  // Constraints of the tables themselves (partitions repeat their parent's).
  Texts expected = {
      "blocklist PRIMARY KEY (id)",
      "download_clients PRIMARY KEY (id)",
      "download_history PRIMARY KEY (id, created_at)",
      "download_queue PRIMARY KEY (id)",
      "indexers PRIMARY KEY (id)",
      "indexers UNIQUE (name)",
      "media FOREIGN KEY (quality_profile_id) REFERENCES quality_profiles(id)",
      "media FOREIGN KEY (root_folder_id) REFERENCES root_folders(id)",
      "media PRIMARY KEY (id, media_type)",
      "media_files PRIMARY KEY (id)",
      "media_files UNIQUE (media_id, media_type, path)",
      "media_relations PRIMARY KEY (id)",
      "media_relations UNIQUE (parent_id, child_id, relation)",
      "media_tags FOREIGN KEY (tag_id) REFERENCES tags(id) ON DELETE CASCADE",
      "media_tags PRIMARY KEY (media_id, media_type, tag_id)",
      "metadata_cache PRIMARY KEY (id)",
      "naming_templates PRIMARY KEY (id)",
      "naming_templates UNIQUE (media_type)",
      "quality_profiles PRIMARY KEY (id)",
      "requests FOREIGN KEY (quality_profile_id) REFERENCES quality_profiles(id)",
      "requests FOREIGN KEY (requested_by) REFERENCES users(id)",
      "requests FOREIGN KEY (reviewed_by) REFERENCES users(id)",
      "requests FOREIGN KEY (root_folder_id) REFERENCES root_folders(id)",
      "requests PRIMARY KEY (id)",
      "root_folders PRIMARY KEY (id)",
      "root_folders UNIQUE (path)",
      "scheduled_tasks PRIMARY KEY (id)",
      "scheduled_tasks UNIQUE (name)",
      "tags PRIMARY KEY (id)",
      "tags UNIQUE (name)",
      "task_executions FOREIGN KEY (task_id) REFERENCES scheduled_tasks(id) ON DELETE CASCADE",
      "task_executions PRIMARY KEY (id)",
      "users PRIMARY KEY (id)",
      "users UNIQUE (api_key)",
      "users UNIQUE (username)",
  };
  // conparentid = 0 drops the copies that partitions inherit. contype 'n' is a not-null
  // constraint, which only some server versions record in this catalog; leaving it out gives the
  // same list on all of them, and nullability is checked with the columns. The expected list is
  // not sorted by the test, so a new line must go where the server's ORDER BY puts it: here "media
  // PRIMARY KEY" comes before "media_files". In the query after this one, confdeltype is 'a' for
  // no action and 'c' for cascade.
  EXPECT_EQ(texts(db(),
                  "SELECT conrelid::regclass || ' ' || pg_get_constraintdef(oid) FROM pg_constraint"
                  " WHERE connamespace = 'public'::regnamespace AND conparentid = 0 AND contype <> 'n'"
                  " ORDER BY 1"),
            expected);
  // The references without an action listed keep the default: no action.
  EXPECT_EQ(texts(db(),
                  "SELECT conrelid::regclass || '.' || conname || ' ' || confdeltype::text FROM pg_constraint"
                  " WHERE connamespace = 'public'::regnamespace AND contype = 'f' AND conparentid = 0"
                  " ORDER BY 1"),
            (Texts{"media.media_quality_profile_id_fkey a", "media.media_root_folder_id_fkey a",
                   "media_tags.media_tags_tag_id_fkey c", "requests.requests_quality_profile_id_fkey a",
                   "requests.requests_requested_by_fkey a", "requests.requests_reviewed_by_fkey a",
                   "requests.requests_root_folder_id_fkey a", "task_executions.task_executions_task_id_fkey c"}));
}

// ON ONLY is how the server prints the index of a partitioned parent. The second query follows
// such an index to its attached children and prints their number and the number of distinct tables
// they are on. "idx_media_title 9 9" means nine copies on nine partitions; "9 8" would mean that
// one partition has two copies and another has none.
TEST_F(SchemaTest, IndexesWithMethodColumnsAndConditions) {
  applyAll(db());
  // Indexes of their own, that is, not the ones behind a key or unique constraint.
  const Texts expected = {
      "CREATE INDEX idx_blocklist_expires ON public.blocklist USING btree (auto_expires_at) WHERE (auto_expires_at IS NOT NULL)",
      "CREATE INDEX idx_blocklist_media ON public.blocklist USING btree (media_id, media_type)",
      "CREATE INDEX idx_media_external_ids ON ONLY public.media USING gin (external_ids)",
      "CREATE INDEX idx_media_files_media ON public.media_files USING btree (media_id, media_type)",
      "CREATE INDEX idx_media_files_transcode ON public.media_files USING btree (transcode_status) WHERE (transcode_status <> 'done'::text)",
      "CREATE INDEX idx_media_monitored ON ONLY public.media USING btree (monitored) WHERE (monitored = true)",
      "CREATE INDEX idx_media_quality_upgrade ON ONLY public.media USING btree (monitored, media_type) WHERE ((monitored = true) AND (deleted_at IS NULL) AND (current_quality IS NOT NULL) AND (desired_quality IS NOT NULL))",
      "CREATE INDEX idx_media_status ON ONLY public.media USING btree (status, media_type)",
      "CREATE INDEX idx_media_title ON ONLY public.media USING gin (to_tsvector('english'::regconfig, COALESCE(title, ''::text)))",
      "CREATE INDEX idx_metadata_cache_expired ON public.metadata_cache USING btree (expires_at)",
      "CREATE UNIQUE INDEX idx_metadata_cache_lookup ON public.metadata_cache USING btree (provider, provider_id)",
      "CREATE INDEX idx_queue_batch ON public.download_queue USING btree (batch_id) WHERE (batch_id IS NOT NULL)",
      "CREATE INDEX idx_queue_media ON public.download_queue USING btree (media_id, media_type)",
      "CREATE INDEX idx_queue_status ON public.download_queue USING btree (status, priority DESC)",
      "CREATE INDEX idx_requests_media ON public.requests USING btree (media_id, media_type)",
      "CREATE INDEX idx_requests_requested_by ON public.requests USING btree (requested_by)",
      "CREATE INDEX idx_requests_status ON public.requests USING btree (status)",
      "CREATE INDEX idx_task_exec_task ON public.task_executions USING btree (task_id, started_at DESC)",
      "CREATE UNIQUE INDEX idx_users_api_key ON public.users USING btree (api_key) WHERE (api_key IS NOT NULL)",
  };
  // NOT relispartition leaves out the copies on partitions, which the next query counts. The
  // subquery leaves out indexes that back a primary key (p), a unique constraint (u) or an
  // exclusion constraint (x), so idx_users_api_key, a partial index created beside UNIQUE
  // (api_key), still appears. The whole definition is compared, so a changed WHERE condition,
  // column order or DESC fails the test.
  EXPECT_EQ(texts(db(),
                  "SELECT pi.indexdef FROM pg_indexes pi"
                  " JOIN pg_class t ON t.relname = pi.tablename AND t.relnamespace = 'public'::regnamespace"
                  " JOIN pg_class i ON i.relname = pi.indexname AND i.relnamespace = 'public'::regnamespace"
                  " WHERE pi.schemaname = 'public' AND NOT t.relispartition"
                  " AND NOT EXISTS (SELECT 1 FROM pg_constraint c WHERE c.conindid = i.oid"
                  "                 AND c.contype IN ('p', 'u', 'x'))"
                  " ORDER BY pi.indexname"),
            expected);

  // Each index of a partitioned table has one attached copy in every partition.
  EXPECT_EQ(texts(db(),
                  "SELECT p.relname || ' ' || count(*) || ' ' || count(DISTINCT ci.indrelid)"
                  " FROM pg_index pi JOIN pg_class p ON p.oid = pi.indexrelid"
                  " JOIN pg_inherits inh ON inh.inhparent = p.oid"
                  " JOIN pg_index ci ON ci.indexrelid = inh.inhrelid"
                  " WHERE pi.indrelid IN ('media'::regclass, 'download_history'::regclass)"
                  " GROUP BY p.relname ORDER BY 1"),
            (Texts{"download_history_pkey 1 1", "idx_media_external_ids 9 9", "idx_media_monitored 9 9",
                   "idx_media_quality_upgrade 9 9", "idx_media_status 9 9", "idx_media_title 9 9",
                   "media_pkey 9 9"}));
}

// With a list partition for each type and no default, a row goes to exactly one table, decided by
// its media_type.
TEST_F(SchemaTest, MediaIsListPartitionedByTypeWithoutDefaultPartition) {
  applyAll(db());
  EXPECT_EQ(db().scalar("SELECT pg_get_partkeydef('media'::regclass)"), "LIST (media_type)");
  // partdefid holds the oid of the default partition, and 0 means that there is none: a row whose
  // type has no partition is refused, not stored elsewhere.
  EXPECT_EQ(db().scalar("SELECT partdefid FROM pg_partitioned_table WHERE partrelid = 'media'::regclass"), "0");
  Texts expected;
  // "media_" has six characters, so substr(6) leaves the enum value: "media_movie" becomes
  // "media_movie FOR VALUES IN ('movie')".
  for (const auto& p : kMediaPartitions) expected.push_back(p + " FOR VALUES IN ('" + p.substr(6) + "')");
  EXPECT_EQ(texts(db(),
                  "SELECT c.relname || ' ' || pg_get_expr(c.relpartbound, c.oid) FROM pg_inherits i"
                  " JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = 'media'::regclass ORDER BY 1"),
            expected);
}

// The server renders both the bound it stored and the one expected. %L quotes the computed
// timestamp as a literal, in the form pg_get_expr uses, so the test need not know the time zone or
// the date format.
TEST_F(SchemaTest, DownloadHistoryIsRangePartitionedWithOneOpenEndedPartition) {
  applyAll(db());
  EXPECT_EQ(db().scalar("SELECT pg_get_partkeydef('download_history'::regclass)"), "RANGE (created_at)");
  // Without a default partition, a row older than the lower bound has nowhere to go;
  // DownloadHistoryRefusesRowsBeforeItsPartition shows the refusal.
  EXPECT_EQ(
      db().scalar("SELECT partdefid FROM pg_partitioned_table WHERE partrelid = 'download_history'::regclass"), "0");
  // The lower bound was fixed when the migration ran: that day less 90 days.
  EXPECT_EQ(texts(db(),
                  "SELECT c.relname || ' ' || pg_get_expr(c.relpartbound, c.oid) FROM pg_inherits i"
                  " JOIN pg_class c ON c.oid = i.inhrelid WHERE i.inhparent = 'download_history'::regclass"),
            texts(db(),
                  "SELECT format('download_history_current FOR VALUES FROM (%L) TO (MAXVALUE)',"
                  " (CURRENT_DATE - INTERVAL '90 days')::timestamptz)"));
}

// An owned sequence is dropped together with its column. The partitions of media have no sequences
// of their own in this list: they draw from media_id_seq, which keeps generated ids distinct
// across types. media_tags has none because its key is made of ids from elsewhere.
TEST_F(SchemaTest, SequencesBelongToTheirIdColumns) {
  applyAll(db());
  const Texts expected = {
      "blocklist_id_seq bigint blocklist.id",
      "download_clients_id_seq integer download_clients.id",
      "download_history_id_seq bigint download_history.id",
      "download_queue_id_seq bigint download_queue.id",
      "indexers_id_seq integer indexers.id",
      "media_files_id_seq bigint media_files.id",
      "media_id_seq bigint media.id",
      "media_relations_id_seq bigint media_relations.id",
      "metadata_cache_id_seq bigint metadata_cache.id",
      "naming_templates_id_seq integer naming_templates.id",
      "quality_profiles_id_seq integer quality_profiles.id",
      "requests_id_seq bigint requests.id",
      "root_folders_id_seq integer root_folders.id",
      "scheduled_tasks_id_seq integer scheduled_tasks.id",
      "tags_id_seq integer tags.id",
      "task_executions_id_seq bigint task_executions.id",
      "users_id_seq bigint users.id",
  };
  // An automatic dependency (deptype 'a') from the sequence to a column is how the catalog records
  // ownership, and refobjsubid is that column's number. The joins are outer ones, so a sequence
  // that belongs to no column shows as "-" and fails the comparison instead of dropping out of the
  // result.
  EXPECT_EQ(texts(db(),
                  "SELECT s.relname || ' ' || format_type(q.seqtypid, NULL) || ' ' ||"
                  " COALESCE(t.relname || '.' || a.attname, '-')"
                  " FROM pg_class s JOIN pg_sequence q ON q.seqrelid = s.oid"
                  " LEFT JOIN pg_depend d ON d.classid = 'pg_class'::regclass AND d.objid = s.oid"
                  "  AND d.refclassid = 'pg_class'::regclass AND d.deptype = 'a'"
                  " LEFT JOIN pg_class t ON t.oid = d.refobjid"
                  " LEFT JOIN pg_attribute a ON a.attrelid = d.refobjid AND a.attnum = d.refobjsubid"
                  " WHERE s.relkind = 'S' AND s.relnamespace = 'public'::regnamespace ORDER BY 1"),
            expected);
}

// The order is that of the enum, not of the alphabet: movie, series, music, audiobook, podcast,
// other. The types episode, album and photo get no default template. Raw strings keep the quotes
// in the printf parts readable without escapes.
TEST_F(SchemaTest, DefaultNamingTemplatesOnePerMediaType) {
  applyAll(db());
  const Texts expected = {
      R"(movie {{sanitize .Title}} ({{.Year}})/{{sanitize .Title}} ({{.Year}}) - {{.Quality}}.{{.Ext}})",
      R"(series {{sanitize .Title}}/Season {{printf "%02d" .Season}}/{{sanitize .Title}} - S{{printf "%02d" .Season}}E{{printf "%02d" .Episode}} - {{.Quality}}.{{.Ext}})",
      R"(music {{sanitize .Artist}}/{{sanitize .Album}}/{{printf "%02d" .Track}} - {{sanitize .Title}}.{{.Ext}})",
      R"(audiobook {{sanitize .Author}}/{{sanitize .Title}}/{{sanitize .Title}} - Ch{{printf "%02d" .Chapter}}.{{.Ext}})",
      R"(podcast {{sanitize .Title}}/{{sanitize .Title}} - {{.Date}}.{{.Ext}})",
      // The book template, filed under "other", the type the book importer uses.
      R"(other {{sanitize .Author}}/{{sanitize .Title}} ({{.Year}})/{{sanitize .Title}} ({{.Year}}).{{.Ext}})",
  };
  EXPECT_EQ(texts(db(), "SELECT media_type || ' ' || template FROM naming_templates ORDER BY media_type"), expected);
}

TEST_F(SchemaTest, MediaRowsLandInThePartitionOfTheirType) {
  applyAll(db());
  // All three rows are inserted through the parent; the server picks the partition from
  // media_type.
  db().query(
      "INSERT INTO media (media_type, title, sort_title) VALUES"
      " ('movie', 'Alien', 'alien'), ('series', 'Lost', 'lost'), ('other', 'Dune', 'dune')");
  // tableoid names the table that physically holds a row even when the row is read through the
  // parent. Ids come from one rising sequence, so ORDER BY id gives the order of insertion.
  EXPECT_EQ(texts(db(), "SELECT tableoid::regclass || ' ' || title FROM media ORDER BY id"),
            (Texts{"media_movie Alien", "media_series Lost", "media_other Dune"}));
  EXPECT_EQ(db().count("SELECT count(*) FROM media_movie"), 1);
  // Three distinct ids for rows in three partitions: the partitions share one sequence and do not
  // each count from 1.
  EXPECT_EQ(db().count("SELECT count(DISTINCT id) FROM media"), 3);

  // Only the pair (id, media_type) is unique.
  std::string id = db().scalar("SELECT id FROM media WHERE title = 'Alien'");
  // Accepted, because the key covers both columns. An id given by hand can therefore exist once
  // for each type, and a lookup by id alone may find more than one row.
  EXPECT_EQ(db().tryExec("INSERT INTO media (id, media_type, title, sort_title) VALUES (" + id +
                         ", 'series', 'Same id', 'same id')"),
            "");
  // The same id with the same type goes to media_movie, where the first row already is, and is
  // refused. The match stops before the constraint's name, because the index that refuses the row
  // is the partition's own and not the parent's.
  EXPECT_NE(db().tryExec("INSERT INTO media (id, media_type, title, sort_title) VALUES (" + id +
                         ", 'movie', 'Same pair', 'same pair')")
                .find("duplicate key value violates unique constraint"),
            std::string::npos);
}

// A table that merely belongs to its parent goes with it (media_tags, task_executions), while
// media and requests keep the rows they refer to from being deleted.
TEST_F(SchemaTest, DeletingReferencedRowsCascadesOrIsRefused) {
  applyAll(db());
  // Referenced rows are inserted before the rows that point to them. The media_tags row uses media
  // id 1 before there is any media row, which works because that column has no foreign key.
  db().query(R"sql(
    INSERT INTO tags (name) VALUES ('anime');
    INSERT INTO media_tags (media_id, media_type, tag_id) SELECT 1, 'movie', id FROM tags;
    INSERT INTO scheduled_tasks (name, cron_expr) VALUES ('refresh', '@daily');
    INSERT INTO task_executions (task_id) SELECT id FROM scheduled_tasks;
    INSERT INTO quality_profiles (name, media_types, cutoff_quality) VALUES ('HD', '{movie}', '{}');
    INSERT INTO root_folders (path, media_type) VALUES ('/movies', 'movie');
    INSERT INTO media (media_type, title, sort_title, quality_profile_id, root_folder_id)
      SELECT 'movie', 'Alien', 'alien', q.id, r.id FROM quality_profiles q, root_folders r;
    INSERT INTO users (username) VALUES ('ann');
    INSERT INTO requests (requested_by) SELECT id FROM users;
  )sql");
  // One delete and what it must lead to: an error or none, and the number of rows left either in
  // the dependent table or, after a refusal, in the table itself.
  struct Case {
    std::string del;
    std::string error;  // empty when the delete succeeds
    std::string check;  // counts after the delete
    // Compared as text, since scalar gives the count back as a string.
    std::string left;
  };
  // Each table involved starts with one row, so "0" shows that the cascade removed the dependent
  // row and "1" that the refused delete changed nothing. The cases run on the same database, one
  // after the other, and none removes a row that a later one needs.
  const std::vector<Case> cases = {
      {"DELETE FROM tags", "", "SELECT count(*) FROM media_tags", "0"},
      {"DELETE FROM scheduled_tasks", "", "SELECT count(*) FROM task_executions", "0"},
      {"DELETE FROM quality_profiles", "violates foreign key constraint \"media_quality_profile_id_fkey\"",
       "SELECT count(*) FROM quality_profiles", "1"},
      {"DELETE FROM root_folders", "violates foreign key constraint \"media_root_folder_id_fkey\"",
       "SELECT count(*) FROM root_folders", "1"},
      {"DELETE FROM users", "violates foreign key constraint \"requests_requested_by_fkey\"",
       "SELECT count(*) FROM users", "1"},
  };
  for (const auto& c : cases) {
    std::string err = db().tryExec(c.del);
    // The empty case needs its own branch: find("") succeeds at position 0 in whatever text it
    // searches, so the other check would accept an unexpected error.
    if (c.error.empty()) EXPECT_EQ(err, "") << c.del;
    else EXPECT_NE(err.find(c.error), std::string::npos) << c.del << ": " << err;
    EXPECT_EQ(db().scalar(c.check), c.left) << c.del;
  }
}

TEST_F(SchemaTest, DownloadHistoryRefusesRowsBeforeItsPartition) {
  applyAll(db());
  // The bound depends on the day the migration ran, so it is read back from the catalog. The
  // pattern has one group, and substring returns just that: from FROM ('...') TO (MAXVALUE) it
  // gives the timestamp between the first quotes. The $$ quoting lets the pattern contain single
  // quotes.
  const std::string bound =
      db().scalar("SELECT substring(pg_get_expr(relpartbound, oid) FROM $$FROM \\('([^']*)'\\)$$)"
                  " FROM pg_class WHERE relname = 'download_history_current'");
  // An unfinished statement: each use below adds the value of created_at and the closing
  // parenthesis.
  const std::string insert =
      "INSERT INTO download_history (media_id, media_type, action, created_at) VALUES (1, 'movie', 'grabbed', ";
  // A lower range bound is inclusive, and a microsecond is the smallest step of timestamptz, so
  // this is the latest moment that is still refused.
  EXPECT_NE(db().tryExec(insert + "'" + bound + "'::timestamptz - INTERVAL '1 microsecond')")
                .find("no partition of relation \"download_history\" found for row"),
            std::string::npos);
  // Exactly the bound, which must be accepted; together with the refusal above it pins the edge
  // from both sides.
  EXPECT_EQ(db().tryExec(insert + "'" + bound + "')"), "");
  EXPECT_EQ(db().tryExec(insert + "NOW())"), "");
  // Leaves created_at out, so its now() default has to choose the partition.
  EXPECT_EQ(db().tryExec("INSERT INTO download_history (media_id, media_type, action) VALUES (2, 'series', 'x')"),
            "");
  // The row at the bound, the one at NOW() and the one with the default make three; the refused
  // row left nothing.
  EXPECT_EQ(db().count("SELECT count(*) FROM download_history_current"), 3);
}

TEST_F(SchemaTest, NewRowsGetTheirDefaults) {
  applyAll(db());
  // Gives only the columns that are not null and have no default, so what is read below was filled
  // in by the server.
  db().query(
      "INSERT INTO tags (name) VALUES ('hd');"
      "INSERT INTO media (media_type, title, sort_title) VALUES ('series', 'Lost', 'lost')");
  EXPECT_EQ(db().scalar("SELECT color FROM tags"), "#6366f1");
  // Joined to text, a boolean reads "false" or "true", not the "f" or "t" of a plain boolean
  // result. The last word says that deleted_at is NULL, so a new row does not start out as
  // deleted.
  EXPECT_EQ(db().scalar("SELECT status::text || ' ' || monitored || ' ' || external_ids || ' ' || images ||"
                        " ' ' || (deleted_at IS NULL) FROM media"),
            "unavailable false {} [] true");
}

// Stops before the third file, inserts clients in the old layout and then applies the rest,
// because the move from host and port to url can be seen only on rows that existed before it.
TEST_F(SchemaTest, DownloadClientsGainUrlFromHostAndPort) {
  applyFiles(db(), {"001_init.sql", "002_quality_upgrade_fix.sql"});
  // Pins the starting point: the old layout has host, port, username and password, and no url yet.
  EXPECT_EQ(columnsOf(db(), "download_clients"),
            (Texts{"id int4 not null default nextval('download_clients_id_seq'::regclass)", "name text not null",
                   "implementation text not null", "host text not null", "port int4 not null", "username text",
                   "password text", "settings jsonb default '{}'::jsonb", "enabled bool default true",
                   "created_at timestamptz not null default now()",
                   "updated_at timestamptz not null default now()"}));
  // One row fills the old columns; the other leaves the optional ones NULL or at their defaults,
  // so both kinds go through the conversion.
  db().query(
      "INSERT INTO download_clients (name, implementation, host, port, username, password, settings, enabled)"
      " VALUES ('sab', 'sabnzbd', 'nas.local', 8080, 'u', 'secret', '{\"tls\": false}', false),"
      "        ('qbit', 'qbittorrent', '10.0.0.2', 443, NULL, NULL, DEFAULT, DEFAULT)");
  // The remaining files follow in order, so the rows must also survive the migrations after the
  // third.
  applyFiles(db(), {"003_download_clients.sql", "004_naming_templates.sql", "005_metadata_cache.sql",
                    "006_queue_download_id.sql", "007_users_requests.sql"});
  EXPECT_EQ(db().query("SELECT name, implementation, settings::text, enabled::text, url, api_key, category,"
                       " priority::text, protocol FROM download_clients ORDER BY id"),
            (testpg::Rows{
                {"sab", "sabnzbd", "{\"tls\": false}", "false", "http://nas.local:8080", std::nullopt, "orvel", "0",
                 "nzb"},
                {"qbit", "qbittorrent", "{}", "true", "http://10.0.0.2:443", std::nullopt, "orvel", "0", "nzb"},
            }));
  // Looked up by name, so entries of kColumns can be added or moved without touching this test.
  const auto& after = std::find_if(kColumns.begin(), kColumns.end(),
                                   [](const TableColumns& t) { return t.table == "download_clients"; });
  // Has to be fatal: if the entry were gone, the next line would dereference the end iterator.
  ASSERT_NE(after, kColumns.end());
  // A table that held rows must end with the same columns as one migrated while empty.
  EXPECT_EQ(columnsOf(db(), "download_clients"), after->columns);
  // url has no default, so once the migration is done a client without one is refused; the
  // conversion fills it only for rows that were already there.
  EXPECT_NE(db().tryExec("INSERT INTO download_clients (name, implementation) VALUES ('x', 'y')")
                .find("null value in column \"url\""),
            std::string::npos);
}

TEST_F(SchemaTest, UsersDefaultsAndApiKeyUniqueness) {
  applyAll(db());
  // Neither user gives an api_key. PostgreSQL treats NULLs as distinct in a unique constraint, so
  // the two do not collide.
  db().query("INSERT INTO users (username) VALUES ('ann'), ('bob')");
  EXPECT_EQ(texts(db(), "SELECT username || ' ' || role || ' [' || display_name || '] ' ||"
                        " COALESCE(api_key, 'null') FROM users ORDER BY id"),
            (Texts{"ann user [] null", "bob user [] null"}));
  EXPECT_EQ(db().tryExec("INSERT INTO users (username, api_key) VALUES ('cat', 'k1')"), "");
  // The match leaves out the constraint's name, because api_key is covered both by a unique
  // constraint and by the unique index idx_users_api_key, and either could report the duplicate.
  EXPECT_NE(db().tryExec("INSERT INTO users (username, api_key) VALUES ('dan', 'k1')")
                .find("duplicate key value violates unique constraint"),
            std::string::npos);
  // username has a single unique constraint, so here the name in the message can be checked too.
  EXPECT_NE(db().tryExec("INSERT INTO users (username) VALUES ('ann')")
                .find("duplicate key value violates unique constraint \"users_username_key\""),
            std::string::npos);
  // ann, bob and cat; the two refused inserts added nobody.
  EXPECT_EQ(db().count("SELECT count(*) FROM users"), 3);
}

TEST_F(SchemaTest, RequestsDefaultsAndRequester) {
  applyAll(db());
  db().query(
      "INSERT INTO users (username) VALUES ('ann');"
      "INSERT INTO requests (requested_by) SELECT id FROM users");
  // The text columns default to an empty string, not NULL, whereas media_id stays NULL: a request
  // may exist before there is a media row for it.
  EXPECT_EQ(db().query("SELECT status, title, media_type, notes, media_id FROM requests"),
            (testpg::Rows{{"pending", "", "", "", std::nullopt}}));
  // The database is new and holds one user with a generated id, so 999 belongs to nobody.
  EXPECT_NE(db().tryExec("INSERT INTO requests (requested_by) VALUES (999)")
                .find("violates foreign key constraint \"requests_requested_by_fkey\""),
            std::string::npos);
  // requested_by has no default. Leaving it out fails on the not-null rule, a different error from
  // that for an unknown user.
  EXPECT_NE(db().tryExec("INSERT INTO requests (title) VALUES ('x')").find("null value in column \"requested_by\""),
            std::string::npos);
  // Only the request made at the start remains; both refused inserts left no row.
  EXPECT_EQ(db().count("SELECT count(*) FROM requests"), 1);
}

// These files have to be repeatable on a database that is already in use: no error, no change to
// the schema and no loss of rows.
TEST_F(SchemaTest, GuardedFilesApplyAgainWithoutChange) {
  applyAll(db());
  // The snapshot sees only the catalogs, so a file that dropped a table and created it again in
  // the same form could pass unseen. These rows are there to show it, with a value in download_id,
  // the column the sixth file adds.
  db().query(
      "INSERT INTO users (username, api_key) VALUES ('ann', 'k1');"
      "INSERT INTO requests (requested_by, title) SELECT id, 'Alien' FROM users;"
      "INSERT INTO download_queue (media_id, media_type, release_title, indexer, download_client, download_id)"
      " VALUES (1, 'movie', 'Alien.1979', 'nzbgeek', 'sab', 'SABnzbd_nzo_1')");
  const Texts before = schemaSnapshot(db());
  // Two empty snapshots would be equal and prove nothing.
  ASSERT_FALSE(before.empty());
  for (const std::string name : {"002_quality_upgrade_fix.sql", "006_queue_download_id.sql", "007_users_requests.sql"}) {
    EXPECT_EQ(applyFile(db(), name), "") << name;
    // The snapshot holds column positions, so dropping a column and adding it again shows as well:
    // PostgreSQL gives it a new, higher number.
    EXPECT_EQ(schemaSnapshot(db()), before) << name;
  }
  EXPECT_EQ(db().scalar("SELECT username || ' ' || api_key FROM users"), "ann k1");
  EXPECT_EQ(db().scalar("SELECT title FROM requests"), "Alien");
  EXPECT_EQ(db().scalar("SELECT download_id FROM download_queue"), "SABnzbd_nzo_1");
}

// A second run must stop at the first object that already exists, and because the file is one
// transaction, nothing from it may remain.
TEST_F(SchemaTest, UnguardedFilesFailWhenAppliedAgain) {
  applyAll(db());
  const Texts before = schemaSnapshot(db());
  // Each text names the object at which the file stops. For the first file that is the type
  // media_type, so it is created ahead of the other objects that would clash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"001_init.sql", "type \"media_type\" already exists"},
      {"004_naming_templates.sql", "relation \"naming_templates\" already exists"},
      {"005_metadata_cache.sql", "relation \"metadata_cache\" already exists"},
  };
  for (const auto& [name, error] : cases) {
    std::string err = applyFile(db(), name);
    EXPECT_NE(err.find(error), std::string::npos) << name << ": " << err;
    // Compared after each failure, so a leftover is reported against the file that caused it.
    EXPECT_EQ(schemaSnapshot(db()), before) << name;
  }
  // The fourth file also inserts the default templates, and rows are not in the snapshot. Still
  // six means that no second set was added.
  EXPECT_EQ(db().count("SELECT count(*) FROM naming_templates"), 6);
}

TEST_F(SchemaTest, InitFailsAtAnExistingObjectAndLeavesNothing) {
  // Puts a table in the way that the first file creates only after other objects, so the failure
  // comes in the middle of the file.
  db().query("CREATE TABLE blocklist (id INTEGER)");
  std::string err = applyFile(db(), "001_init.sql");
  EXPECT_NE(err.find("relation \"blocklist\" already exists"), std::string::npos) << err;
  // These functions give NULL for an unknown name where a cast to regtype or regclass would raise
  // an error. The type media_type is created before the file reaches blocklist, so its absence
  // shows that finished statements were undone. The plain boolean result arrives as "t".
  EXPECT_EQ(db().scalar("SELECT to_regtype('media_type') IS NULL AND to_regclass('media') IS NULL"
                        " AND to_regclass('media_files') IS NULL"),
            "t");
  // The table that was there first keeps its single column: the failed file neither replaced nor
  // extended it.
  EXPECT_EQ(columnsOf(db(), "blocklist"), (Texts{"id int4"}));
}

}  // namespace
