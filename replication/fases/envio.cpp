/*
 * Splits each round into a start phase that puts every request or commit on the wire and a finish
 * phase that collects answers in order, keeping each failure beside its own connection.
 */
#include "envio.h"

namespace replication {

void enviar(Requisicao& p)
{
    // Cleared first, so a reused Requisicao carries no stale answers or error into aguardar.
    p.respostas.clear();
    p.erro = nullptr;
    try {
        p.conexao->startRun(p.instrucoes);
    } catch (...) {
        p.erro = std::current_exception();
    }
}

void aguardar(std::span<Requisicao> pedidos)
{
    std::exception_ptr primeiro;
    for (Requisicao& p : pedidos) {
        // A request whose send failed has nothing to collect, so finishAll runs only on those that
        // went out.
        if (!p.erro) {
            try {
                p.respostas = p.conexao->finishAll();
            } catch (...) {
                p.erro = std::current_exception();
            }
        }
        // Only the earliest error in span order is rethrown, after every later answer was taken.
        if (p.erro && !primeiro)
            primeiro = p.erro;
    }
    if (primeiro)
        std::rethrow_exception(primeiro);
}

void emRodada(std::span<Requisicao> pedidos)
{
    for (Requisicao& p : pedidos)
        enviar(p);
    aguardar(pedidos);
}

std::vector<std::exception_ptr> confirmarCadaUm(std::span<db::Connection* const> conexoes)
{
    std::vector<std::exception_ptr> erros(conexoes.size());
    for (std::size_t i = 0; i < conexoes.size(); ++i) {
        try {
            conexoes[i]->startCommit();
        } catch (...) {
            erros[i] = std::current_exception();
        }
    }
    for (std::size_t i = 0; i < conexoes.size(); ++i) {
        // A connection whose startCommit threw is never finished; its slot keeps that error.
        if (!erros[i]) {
            try {
                conexoes[i]->finishCommit();
            } catch (...) {
                erros[i] = std::current_exception();
            }
        }
    }
    return erros;
}

void confirmarJuntos(std::span<db::Connection* const> conexoes)
{
    for (const std::exception_ptr& erro : confirmarCadaUm(conexoes))
        if (erro)
            std::rethrow_exception(erro);
}

}  // namespace replication
