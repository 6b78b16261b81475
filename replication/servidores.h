#pragma once

#include "atualizacao.h"

namespace replication {

// After the connects and before the first write of the update run: the
// checks of db::verificarAntesDeEscrever on the head office and every checked
// branch, for the tables this run reloads (sections and grades always, price
// items when cbPreco is checked). Throws db::SafetyError.
void verificarServidores(Corrida& run);

}  // namespace replication
