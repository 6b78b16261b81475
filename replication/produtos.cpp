#include "atualizacao.h"

namespace replication {

void replicarProdutos(Corrida&)
{
}

}  // namespace replication
