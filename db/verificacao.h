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
// - on a branch, one of the tables in `recarregadas` (those whose rows the
//   command deletes to write them again: a reloaded table, or the barcodes,
//   deleted product by product) is referenced by a foreign key with ON
//   DELETE CASCADE or SET NULL (the delete would reach other rows), has a
//   DELETE trigger (the same, through the trigger), or is not in a
//   transactional engine (a failure half-way would leave it partial);
// - on a branch, one of the tables in `porChave` (written by insert or
//   update only) is not in a transactional engine (a refused product would
//   leave the others of its group half written).
// Connection errors pass as they come (DbError, ServerRefused).
void verificarAntesDeEscrever(Connection& origem, const std::vector<Connection*>& filiais,
                              const std::vector<std::string>& recarregadas,
                              const std::vector<std::string>& porChave = {});

}  // namespace db
