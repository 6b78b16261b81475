/*
 * Defines replicarSecoesEGrades, whose body does nothing with the run.
 */
#include "atualizacao.h"

namespace replication {

void replicarSecoesEGrades(Corrida&)
{
}

}  // namespace replication
