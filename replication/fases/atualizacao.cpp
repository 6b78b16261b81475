#include "atualizacao.h"
#include "replication/conferencia/previa.h"
#include "servidores.h"
#include "replication/travas/trava.h"
#include "replication/travas/travas.h"
#include "diferencas.h"

#include "db/error.h"
#include "replication/explicacao.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

namespace replication {

namespace {

// Opens the connections side by side, so that silent servers cost one
// connect time-out between them, not one each; a connection whose server
// has gone since the last command is opened afresh. Says, for each, what
// went wrong (nothing when it is open).
// The window keeps painting meanwhile.
std::vector<std::exception_ptr> conectarJuntos(const std::vector<db::Connection*>& conexoes, Tela& tela)
{
    std::vector<std::exception_ptr> erros(conexoes.size());
    std::atomic<std::size_t> prontas{0};
    std::vector<std::thread> linhas;
    linhas.reserve(conexoes.size());
    for (std::size_t i = 0; i < conexoes.size(); ++i)
        linhas.emplace_back([&, i] {
            try {
                conexoes[i]->reconnectIfDead();
            } catch (...) {
                erros[i] = std::current_exception();
            }
            ++prontas;
        });
    while (prontas < conexoes.size()) {
        tela.esperando();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread& t : linhas)
        t.join();
    return erros;
}

// Settings that cannot be used and servers refused for safety stop the
// command with their own message; they are no unreachable server.
void relancarSeNaoForConexao(const std::exception_ptr& erro)
{
    try {
        std::rethrow_exception(erro);
    } catch (const db::SettingsError&) {
        throw;
    } catch (const db::SafetyError&) {
        throw;
    } catch (...) {
    }
}

void habilitar(Tela& tela, std::initializer_list<Controle> controles, bool enabled)
{
    for (Controle c : controles)
        tela.setEnabled(c, enabled);
}

// The store boxes of the whole table.
void habilitarLojas(Tela& tela, const rede::Lojas& lojas, bool enabled)
{
    for (const rede::Loja& l : lojas.todas())
        tela.setLojaEnabled(l.id, enabled);
}

// The controls as a run leaves them, whether it ended or failed: the
// operator can start again at once.
void destravar(Tela& tela, const rede::Lojas& lojas)
{
    tela.setEnabled(Controle::btnAtualizar, true);
    habilitarLojas(tela, lojas, true);
    habilitar(tela, {Controle::cbPreco, Controle::cbProdutos}, false);
}

// Checks every server's settings before any is contacted, then connects
// the head office and every checked branch at once. None when all
// connected; else the warning of the first server that failed, in the
// connect order, with what explains it. A stop asked for while connecting
// (a server that does not answer is abandoned for it) ends as cancelled,
// with nothing written.
struct FalhaDeConexao {
    std::string aviso;
    std::string explicacao;
    std::exception_ptr erro;
};

std::optional<FalhaDeConexao> conectarTodos(rede::Rede& rede, const std::vector<Filial*>& marcadas, Tela& tela)
{
    db::checkSettings(rede.central().settings());
    for (Filial* filial : marcadas)
        db::checkSettings(filial->conexao.settings());

    std::vector<db::Connection*> conexoes{&rede.central()};
    std::vector<std::string> avisos{"Não foi possível conectar na Central"};
    for (Filial* filial : marcadas) {
        conexoes.push_back(&filial->conexao);
        avisos.push_back("Não foi possível conectar na Filial " + filial->nome);
    }
    const std::vector<std::exception_ptr> erros = conectarJuntos(conexoes, tela);
    verificarCancelamento();
    for (const std::exception_ptr& e : erros)
        if (e)
            relancarSeNaoForConexao(e);
    for (std::size_t i = 0; i < erros.size(); ++i)
        if (erros[i]) {
            std::vector<std::string> outras;
            for (std::size_t j = 0; j < marcadas.size(); ++j)
                if (j + 1 != i)
                    outras.push_back(marcadas[j]->loja.id);
            return FalhaDeConexao{avisos[i], semConexao(*conexoes[i], erros[i], i > 0, outras), erros[i]};
        }
    return std::nullopt;
}

}  // namespace

std::string textoContado(const std::string& rotulo, int numero, int total)
{
    return rotulo + std::to_string(numero) + " de " + std::to_string(total);
}

Desfecho btnAtualizarClick(rede::Rede& rede, Tela& tela, const Pedido& pedido)
{
    if (!pedido.confirmado
        && tela.messageBox(std::string(definicao(Comando::Atualizar).pergunta), tituloAtencao, Botoes::SimNao,
                           Icone::Pergunta)
               != Resposta::Sim)
        return Desfecho::Cancelado;

    Corrida run(rede, tela, pedido);
    const std::vector<Filial*> marcadas = run.marcadas(rede::Fase::Conexao);

    if (const std::optional<FalhaDeConexao> falha = conectarTodos(rede, marcadas, tela)) {
        tela.messageBox(falha->aviso, tituloAtencao, Botoes::Ok, Icone::Aviso, falha->explicacao);
        return Desfecho::SemConexao;
    }
    // A close asked for while connecting: nothing is written.
    if (tela.encerrando())
        return Desfecho::Cancelado;

    // One command at a time across the chain; then the checks of what is
    // about to be written, before anything is.
    TravaDaRede trava(rede);
    if (!tomarOuAvisar(trava, tela))
        return Desfecho::Ocupado;
    // When only what differs is sent the run is short: the products' stream
    // connects while the servers are checked.
    std::future<void> produtos;
    if (pedido.soDiferencas)
        produtos = prepararAoLado(run.produtos);
    verificarServidores(run);
    if (!passarPelasTravas(rede, tela, pedido, Comando::Atualizar))
        return Desfecho::Barrado;

    tela.setEnabled(Controle::btnAtualizar, false);
    habilitarLojas(tela, rede.lojas(), false);
    habilitar(tela, {Controle::cbPreco, Controle::cbProdutos}, false);

    try {
        db::naEtapa("produtos", [&] {
            if (produtos.valid())
                produtos.get();
            run.produtos.open();
        });
        run.QtRegistros = run.produtos.recordCount();
        tela.setStatus("PRODUTOS");
        tela.gauge().setMaxValue(run.produtos.recordCount());
        tela.gauge().setMinValue(0);

        // Each phase starts only while the chain is still this run's.
        if (pedido.produtos) {
            trava.confirmar();
            replicarProdutos(run);
        }
        trava.confirmar();
        replicarSecoesEGrades(run);
        if (pedido.precos) {
            trava.confirmar();
            replicarTabelasDePreco(run);
        }
    } catch (...) {
        // The status line keeps the step where the run stopped.
        run.registro.contar(tela);
        destravar(tela, rede.lojas());
        throw;
    }

    run.registro.contar(tela);
    destravar(tela, rede.lojas());
    tela.setStatus("CONCLUÍDO COM SUCESSO...");
    return Desfecho::Concluido;
}

void preverCorrida(rede::Rede& rede, Tela& tela, Pedido pedido, const std::function<void(int, int)>& etapa)
{
    pedido.soDiferencas = true;
    pedido.previa = true;
    Corrida run(rede, tela, pedido);
    const std::vector<Filial*> marcadas = run.marcadas(rede::Fase::Conexao);
    if (const std::optional<FalhaDeConexao> falha = conectarTodos(rede, marcadas, tela)) {
        try {
            std::rethrow_exception(falha->erro);
        } catch (const db::DbError& e) {
            throw db::DbError(falha->aviso + ": " + falha->explicacao, e.code());
        } catch (...) {
            throw db::DbError(falha->aviso + ": " + falha->explicacao);
        }
    }

    // No lock and no safety rail: nothing is written. The phases record
    // what they would send (Corrida::registro) instead of sending it.
    std::future<void> produtos = prepararAoLado(run.produtos);
    db::naEtapa("produtos", [&] {
        produtos.get();
        run.produtos.open();
    });
    run.QtRegistros = run.produtos.recordCount();
    tela.gauge().setMinValue(0);
    tela.gauge().setMaxValue(run.produtos.recordCount());
    const int total = 1 + int(pedido.produtos) + int(pedido.precos);
    int feitas = 0;
    const auto passo = [&] {
        if (etapa)
            etapa(feitas++, total);
    };
    passo();
    if (pedido.produtos) {
        replicarProdutos(run);
        passo();
    }
    replicarSecoesEGrades(run);
    passo();
    if (pedido.precos) {
        replicarTabelasDePreco(run);
        passo();
    }
    run.registro.contar(tela);
}

}  // namespace replication
