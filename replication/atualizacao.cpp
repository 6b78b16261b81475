#include "atualizacao.h"
#include "verificacao.h"

#include "db/error.h"

#include <initializer_list>

namespace replication {

namespace {

// Connects one server; on failure shows that server's warning and says so.
bool conectar(Tela& tela, db::Connection& conexao, const std::string& aviso)
{
    try {
        conexao.connect();
        return true;
    } catch (const db::SafetyError&) {
        throw;  // a server refused for safety is no unreachable server
    } catch (const std::exception& e) {
        tela.messageBox(aviso, tituloAtencao, Botoes::Ok, Icone::Aviso, e.what());
        return false;
    }
}

void habilitar(Tela& tela, std::initializer_list<Controle> controles, bool enabled)
{
    for (Controle c : controles)
        tela.setEnabled(c, enabled);
}

}  // namespace

std::string textoContado(const std::string& rotulo, int numero, int total)
{
    return rotulo + std::to_string(numero) + " de " + std::to_string(total);
}

Desfecho btnAtualizarClick(db::Componentes& c, Tela& tela)
{
    if (tela.messageBox("Deseja atualizar as filiais?", tituloAtencao, Botoes::SimNao, Icone::Pergunta)
        != Resposta::Sim)
        return Desfecho::Cancelado;

    Corrida run(c, tela);
    Filiais& f = run.filiais;

    if (!conectar(tela, c.Origem, "Não foi possível conectar na Central"))
        return Desfecho::SemConexao;
    for (Filial* filial : {&f.juazeiro, &f.crato, &f.saoPedro, &f.cd})
        if (run.marcada(*filial)
            && !conectar(tela, filial->conexao, "Não foi possível conectar na Filial " + filial->nome))
            return Desfecho::SemConexao;
    verificarServidores(run);

    habilitar(tela,
              {Controle::btnAtualizar, Controle::cbJuazeiro, Controle::cbCrato, Controle::cbSaoPedro,
               Controle::cbPreco, Controle::cbProdutos, Controle::cbCD},
              false);

    c.qryProduto.close();
    c.qryProduto.open();
    run.QtRegistros = c.qryProduto.recordCount();
    tela.setStatus("PRODUTOS");
    tela.gauge().setMaxValue(c.qryProduto.recordCount());
    tela.gauge().setMinValue(0);

    if (tela.checked(Controle::cbProdutos))
        replicarProdutos(run);
    replicarSecoesEGrades(run);
    if (tela.checked(Controle::cbPreco))
        replicarTabelasDePreco(run);

    habilitar(tela, {Controle::btnAtualizar, Controle::cbJuazeiro, Controle::cbCrato, Controle::cbSaoPedro}, true);
    habilitar(tela, {Controle::cbPreco, Controle::cbProdutos}, false);
    tela.setEnabled(Controle::cbCD, true);
    tela.setStatus("CONCLUÍDO COM SUCESSO...");
    return Desfecho::Concluido;
}

}  // namespace replication
