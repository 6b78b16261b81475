#include "servidores.h"

#include "db/verificacao.h"
#include "replication/comandos.h"

namespace replication {

void verificarServidores(Corrida& run)
{
    std::vector<db::Connection*> filiais;
    for (Filial* filial : run.marcadas(rede::Fase::Conexao))
        filiais.push_back(&filial->conexao);
    // The barcodes are deleted product by product and written again: for
    // what a delete reaches, they are a reloaded table. Products and price
    // tables are only inserted or updated.
    const DefinicaoDeComando& atualizar = definicao(Comando::Atualizar);
    std::vector<std::string> recarregadas = atualizar.recarrega;
    std::vector<std::string> porChave;
    if (run.pedido.produtos) {
        recarregadas.push_back("codbarras");
        porChave.push_back("cadprod");
    }
    if (run.pedido.precos) {
        recarregadas.insert(recarregadas.end(), atualizar.recarregaComPrecos.begin(), atualizar.recarregaComPrecos.end());
        porChave.push_back("cadtabprecos");
    }
    db::verificarAntesDeEscrever(run.rede.central(), filiais, recarregadas, porChave);
}

}  // namespace replication
