#pragma once

// The checks a command makes after connecting and before it writes anything.

#include "connection.h"

#include <string>
#include <vector>

namespace db {

// Connects `origem` (read only) and every branch in `filiais` (written), then
// refuses with SafetyError, before anything is written, when:
// - the servers do not all use the same character set;
// - a branch is the head office's server, or the same server as another
//   branch (told by a user lock that one session takes and the others look
//   for; nothing is written to find out);
// - on a branch, one of the tables in `recarregadas` is referenced by a
//   foreign key with ON DELETE CASCADE or SET NULL (emptying it would reach
//   other rows), has a DELETE trigger (the same, through the trigger), or is
//   not in a transactional engine (a failure half-way would leave it partial).
// Connection errors pass as they come (DbError, ServerRefused).
void verificarAntesDeEscrever(Connection& origem, const std::vector<Connection*>& filiais,
                              const std::vector<std::string>& recarregadas);

}  // namespace db
