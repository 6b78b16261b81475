/*
 * The price-table phase takes the run and returns without acting on it.
 */
#include "atualizacao.h"

namespace replication {

void replicarTabelasDePreco(Corrida&)
{
}

}  // namespace replication
