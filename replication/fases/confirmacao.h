#pragma once

// The commit of a reload (a table emptied and written again, or rewritten
// by ids, in one transaction of the store's) whose answer may be lost: the
// link breaks after the COMMIT left, and the store may hold the new rows or
// its old ones. The store can tell which, without anything of ours in its
// database: inside the transaction, right before the COMMIT, it is asked
// for the checksum of the table as the commit will leave it (CHECKSUM
// TABLE, which sees the transaction's own rows). When the answer is lost, a
// fresh session waits for the old one to end and asks again:
//   - the same checksum: the reload landed; the run goes on as after any
//     commit;
//   - another one: it did not land (the store kept its rows); the error
//     goes on as before;
//   - no answer (the store cannot be reached again, the checksum cannot be
//     read): it cannot be told; the error goes on saying so (db::Entrega
//     with `incerta`), and the report calls the store "desconhecido".

#include "db/connection.h"

#include <functional>
#include <string_view>

namespace replication {

// Commits `transacao`, a reload of `tabela` on its connection, as above.
void confirmarRecarga(db::Transaction& transacao, std::string_view tabela);

// Called with the connection and the table right after a reload's COMMIT
// left, before its answer is read, when set (the tests use it to lose that
// answer).
extern std::function<void(db::Connection&, std::string_view)> ganchoDepoisDoCommit;

}  // namespace replication
