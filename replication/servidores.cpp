/*
 * Before anything is written, checks the origin server together with the connection of each branch
 * marked for this run.
 */
#include "servidores.h"

#include "db/verificacao.h"

namespace replication {

void verificarServidores(Corrida& run)
{
    std::vector<db::Connection*> filiais;
    Filiais& f = run.filiais;
    for (Filial* filial : {&f.juazeiro, &f.crato, &f.saoPedro, &f.cd})
        if (run.marcada(*filial))
            filiais.push_back(&filial->conexao);
    // These tables are named as reloaded, and tabprecositens is added to them only when the run
    // was asked for prices.
    std::vector<std::string> recarregadas{"cadsecao", "produtograde", "cadgrade", "cadcores", "cadpadroes"};
    if (run.pedido.precos)
        recarregadas.push_back("tabprecositens");
    db::verificarAntesDeEscrever(run.componentes.Origem, filiais, recarregadas);
}

}  // namespace replication
