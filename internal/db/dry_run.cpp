#include "db/dry_run.hpp"

#include "db/pool.hpp"

namespace orvel::db {
namespace {

// The sequences' own state (last_value and is_called as setval takes them),
// read through a function that lives in this session's temporary schema
// and goes with the rollback. Every name comes from the catalog and is
// quoted by regclass.
constexpr const char* kSequenceStateFunction =
    "CREATE FUNCTION pg_temp.orvel_sequence_states() RETURNS TABLE (seq text, last_value bigint, is_called boolean) "
    "LANGUAGE plpgsql AS $$ DECLARE r regclass; BEGIN "
    "FOR r IN SELECT c.oid::regclass FROM pg_class c WHERE c.relkind = 'S' AND c.relpersistence = 'p' "
    "ORDER BY c.oid LOOP "
    "seq := r::text; EXECUTE 'SELECT last_value, is_called FROM ' || r::text INTO last_value, is_called; "
    "RETURN NEXT; END LOOP; END $$";

constexpr Statement kSequenceStates{"dry_run_sequence_states", "SELECT seq, last_value::text, is_called FROM pg_temp.orvel_sequence_states()"};

constexpr Statement kRestoreSequence{"dry_run_restore_sequence", "SELECT setval($1::regclass, $2::bigint, $3::boolean)"};

}  // namespace

Result<DryRun> DryRun::Begin(const Context& ctx, DB& database) {
  if (auto s = database.Pool->holdOneTransaction(ctx); !s) return failWrap("begin the dry run's transaction", s.error());
  DryRun run(database);
  auto lease = database.Pool->acquire(ctx);
  if (!lease) return failWrap("read sequence positions", lease.error());
  if (auto s = lease->execSimple(ctx, kSequenceStateFunction); !s) return failWrap("read sequence positions", s.error());
  auto rows = lease->queryRows(ctx, kSequenceStates);
  if (!rows) return failWrap("read sequence positions", rows.error());
  for (size_t i = 0; i < rows->rows(); ++i)
    run.sequences_.push_back({std::string(rows->text(i, 0)), std::string(rows->text(i, 1)), rows->text(i, 2) == "t"});
  return run;
}

Status DryRun::End(const Context& ctx) {
  if (ended_) return {};
  ended_ = true;
  if (auto s = db_->Pool->releaseHeldTransaction(ctx); !s) return failWrap("roll back the dry run", s.error());
  // Drawing a number from a sequence is never undone by a rollback.
  for (const SequenceState& q : sequences_) {
    if (auto s = db_->Pool->exec(ctx, kRestoreSequence, {q.name, q.lastValue, q.isCalled}); !s)
      return failWrap("put sequence " + q.name + " back", s.error());
  }
  return {};
}

}  // namespace orvel::db
