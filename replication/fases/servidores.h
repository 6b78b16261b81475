#pragma once

#include "atualizacao.h"

namespace replication {

// After the connects and before the first write of the update run: the
// checks of db::verificarAntesDeEscrever on the head office and every checked
// branch, for the tables this run writes: sections and grades always; with
// cbProdutos the barcodes (deleted by product, checked as a reload) and
// cadprod; with cbPreco the price items and cadtabprecos. Throws
// db::SafetyError.
void verificarServidores(Corrida& run);

}  // namespace replication
