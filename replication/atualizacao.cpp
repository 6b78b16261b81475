#include "atualizacao.h"
#include "servidores.h"

#include "trava.h"
#include "travas.h"

#include "db/error.h"

#include <initializer_list>

namespace replication {

namespace {

// Connects one server; on failure shows that server's warning and says so.
// Settings that cannot be used are no failure to connect: they stop the
// command with their own message.
bool conectar(Tela& tela, db::Connection& conexao, const std::string& aviso)
{
    try {
        conexao.connect();
        return true;
    } catch (const db::SettingsError&) {
        throw;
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

// The controls as a run leaves them, whether it ended or failed: the
// operator can start again at once.
void destravar(Tela& tela)
{
    habilitar(tela, {Controle::btnAtualizar, Controle::cbJuazeiro, Controle::cbCrato, Controle::cbSaoPedro}, true);
    habilitar(tela, {Controle::cbPreco, Controle::cbProdutos}, false);
    tela.setEnabled(Controle::cbCD, true);
}

}  // namespace

std::string textoContado(const std::string& rotulo, int numero, int total)
{
    return rotulo + std::to_string(numero) + " de " + std::to_string(total);
}

Desfecho btnAtualizarClick(db::Componentes& c, Tela& tela, const Pedido& pedido)
{
    if (!pedido.confirmado
        && tela.messageBox("Deseja atualizar as filiais?", tituloAtencao, Botoes::SimNao, Icone::Pergunta)
               != Resposta::Sim)
        return Desfecho::Cancelado;

    Corrida run(c, tela, pedido);
    Filiais& f = run.filiais;

    // Every server's settings are checked before any server is contacted.
    db::checkSettings(c.Origem.settings());
    for (Filial* filial : {&f.juazeiro, &f.crato, &f.saoPedro, &f.cd})
        if (run.marcada(*filial))
            db::checkSettings(filial->conexao.settings());

    if (!conectar(tela, c.Origem, "Não foi possível conectar na Central"))
        return Desfecho::SemConexao;
    TravaDaRede trava(c.Origem.settings());
    if (!tomarOuAvisar(trava, tela))
        return Desfecho::Ocupado;
    for (Filial* filial : {&f.juazeiro, &f.crato, &f.saoPedro, &f.cd})
        if (run.marcada(*filial)
            && !conectar(tela, filial->conexao, "Não foi possível conectar na Filial " + filial->nome))
            return Desfecho::SemConexao;
    verificarServidores(run);

    if (!passarPelasTravas(c, tela, pedido, Comando::Atualizacao))
        return Desfecho::Barrado;

    habilitar(tela,
              {Controle::btnAtualizar, Controle::cbJuazeiro, Controle::cbCrato, Controle::cbSaoPedro,
               Controle::cbPreco, Controle::cbProdutos, Controle::cbCD},
              false);

    try {
        c.qryProduto.close();
        c.qryProduto.open();
        run.QtRegistros = c.qryProduto.recordCount();
        tela.setStatus("PRODUTOS");
        tela.gauge().setMaxValue(c.qryProduto.recordCount());
        tela.gauge().setMinValue(0);

        if (pedido.produtos)
            replicarProdutos(run);
        replicarSecoesEGrades(run);
        if (pedido.precos)
            replicarTabelasDePreco(run);
    } catch (...) {
        // The status line keeps the step where the run stopped.
        destravar(tela);
        throw;
    }

    destravar(tela);
    tela.setStatus("CONCLUÍDO COM SUCESSO...");
    return Desfecho::Concluido;
}

}  // namespace replication
