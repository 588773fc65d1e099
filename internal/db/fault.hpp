// Faults a test can set on the commit of a batch or of a transaction.
#pragma once

namespace orvel::db {

// DropBeforeCommitAnswer: the connection is closed once the statement's
// result has been read and the server's answer to the commit has arrived,
// before that answer is read; the server has committed. DropBeforeCommit:
// the commit is never asked for, and the connection is closed once the
// statement's result has been read; the server rolls back. DropResult: the
// connection is closed once the commit's answer has arrived, and the
// statement's result, which came before it, is taken as never received;
// the server has committed (on a transaction, whose statements' results
// were all read, as DropBeforeCommitAnswer). Each way the client sees the
// connection go.
enum class BatchFault { None, DropBeforeCommitAnswer, DropBeforeCommit, DropResult };

}  // namespace orvel::db
