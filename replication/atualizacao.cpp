#include "atualizacao.h"

#include "db/error.h"

#include <exception>
#include <initializer_list>
#include <thread>
#include <vector>

namespace replication {

namespace {

// Opens the connections side by side, so that silent servers cost one
// connect time-out between them, not one each; a connection whose server
// has gone since the last command is opened afresh. Says, for each, what
// went wrong (nothing when it is open).
std::vector<std::exception_ptr> conectarJuntos(const std::vector<db::Connection*>& conexoes)
{
    std::vector<std::exception_ptr> erros(conexoes.size());
    std::vector<std::thread> linhas;
    linhas.reserve(conexoes.size());
    for (std::size_t i = 0; i < conexoes.size(); ++i)
        linhas.emplace_back([&, i] {
            try {
                conexoes[i]->reconnectIfDead();
            } catch (...) {
                erros[i] = std::current_exception();
            }
        });
    for (std::thread& t : linhas)
        t.join();
    return erros;
}

std::string motivo(const std::exception_ptr& erro)
{
    try {
        std::rethrow_exception(erro);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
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

    // The head office and every checked branch connect at once; a failure
    // shows the warning of the first server that failed, in the connect
    // order, and nothing is sent anywhere.
    std::vector<db::Connection*> conexoes{&c.Origem};
    std::vector<std::string> avisos{"Não foi possível conectar na Central"};
    for (Filial* filial : {&f.juazeiro, &f.crato, &f.saoPedro, &f.cd})
        if (run.marcada(*filial)) {
            conexoes.push_back(&filial->conexao);
            avisos.push_back("Não foi possível conectar na Filial " + filial->nome);
        }
    const std::vector<std::exception_ptr> erros = conectarJuntos(conexoes);
    for (std::size_t i = 0; i < erros.size(); ++i)
        if (erros[i]) {
            tela.messageBox(avisos[i], tituloAtencao, Botoes::Ok, Icone::Aviso, motivo(erros[i]));
            return Desfecho::SemConexao;
        }

    habilitar(tela,
              {Controle::btnAtualizar, Controle::cbJuazeiro, Controle::cbCrato, Controle::cbSaoPedro,
               Controle::cbPreco, Controle::cbProdutos, Controle::cbCD},
              false);

    db::naEtapa("produtos", [&] {
        c.qryProduto.close();
        c.qryProduto.open();
    });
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
