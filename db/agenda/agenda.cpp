/*
 * Builds exchange records and drives them through their connections. `enviar` starts one exchange
 * and copies into the record what the connection knows of it (statements sent in front, where each
 * begins); `aguardar` takes the answer and moves the row counts and warnings out of the connection
 * into the record. The state field orders the calls: only a waiting record is sent and only a sent
 * one is awaited, so repeated calls do nothing. A round sends every record before awaiting any,
 * then raises the first error in record order.
 */
#include "agenda.h"

#include "db/error.h"

namespace db {

namespace {

// A waiting record of `tipo` on `c`, its owner the server until the caller says more.
Troca nova(Connection& c, Troca::Tipo tipo)
{
    Troca t;
    t.conexao = &c;
    t.tipo = tipo;
    // The owner defaults to the connection's name; `de` replaces it only when the caller names
    // one.
    t.dono.loja = c.name();
    return t;
}

}  // namespace

Troca Troca::instrucao(Connection& c, std::string sql, DonoDaTroca dono)
{
    std::vector<std::string> v;
    v.push_back(std::move(sql));
    return de(c, std::move(v), std::move(dono));
}

Troca Troca::leitura(Connection& c, std::string sql, DonoDaTroca dono)
{
    Troca t = instrucao(c, std::move(sql), std::move(dono));
    t.tipo = Tipo::Leitura;
    return t;
}

Troca Troca::de(Connection& c, std::vector<std::string> instrucoes, DonoDaTroca dono)
{
    Troca t = nova(c, Tipo::Instrucoes);
    t.instrucoes = std::move(instrucoes);
    // An empty `loja` from the caller keeps the server's name set by `nova` rather than blanking
    // it.
    if (!dono.loja.empty())
        t.dono.loja = std::move(dono.loja);
    t.dono.tabela = std::move(dono.tabela);
    t.dono.primeira = std::move(dono.primeira);
    t.dono.ultima = std::move(dono.ultima);
    return t;
}

Troca Troca::pendentes(Connection& c)
{
    return nova(c, Tipo::Pendentes);
}

Troca Troca::lote(Connection& c, st_mysql_stmt* comando, std::size_t bytes)
{
    Troca t = nova(c, Tipo::Lote);
    t.comando = comando;
    t.bytes = bytes;
    return t;
}

Troca Troca::confirmacao(Connection& c)
{
    return nova(c, Tipo::Confirmacao);
}

std::optional<std::size_t> Troca::falhouEntreAsMinhas() const
{
    // `falhou` counts from the first statement sent, including those that went in front. With
    // naFrente 2 and three statements, falhou 3 gives 1, while falhou 1 (a statement in front) or
    // 5 (past the end) gives none.
    if (!falhou || *falhou < naFrente || *falhou - naFrente >= instrucoes.size())
        return std::nullopt;
    return *falhou - naFrente;
}

ResultHandle Troca::ultimaResposta()
{
    // Moves the handle out of the record rather than copying it.
    return respostas.empty() ? ResultHandle() : std::move(respostas.back());
}

void Agenda::enviar(Troca& t)
{
    if (t.estado != Troca::Estado::Esperando)
        return;
    // Answer fields are reset before sending, so the record holds only this exchange's outcome.
    t.respostas.clear();
    t.afetadas.clear();
    t.avisos.clear();
    t.erro = nullptr;
    t.falhou.reset();
    t.inicios.clear();
    t.naFrente = 0;
    Connection* c = t.conexao;
    // With nothing to send or no connection, the record is answered at once, with no error and no
    // answers.
    if (t.tipo == Troca::Tipo::Nenhuma || !c) {
        t.estado = Troca::Estado::Respondida;
        return;
    }
    if (!c->awaiting()) {
        // Which statement of this exchange fails is known from here on only.
        c->exchange_.statements = 0;
        c->exchange_.failedAt = 0;
    }
    try {
        switch (t.tipo) {
        case Troca::Tipo::Instrucoes:
            c->startRun(t.instrucoes);
            break;
        case Troca::Tipo::Leitura:
            c->startRead(t.instrucoes.front());
            break;
        case Troca::Tipo::Pendentes:
            c->startFlush();
            break;
        case Troca::Tipo::Lote:
            c->startBatch(t.comando, t.bytes);
            break;
        case Troca::Tipo::Confirmacao:
            c->startCommit();
            break;
        case Troca::Tipo::Nenhuma:
            break;
        }
    } catch (...) {
        t.erro = std::current_exception();
        t.estado = Troca::Estado::Respondida;
        // A place is recorded only when the connection counted the refused statement among those
        // it sent.
        if (c->exchange_.failedAt < c->exchange_.statements)
            t.falhou = c->exchange_.failedAt;
        return;
    }
    // A COMMIT stays sent even when the connection awaits nothing, so `aguardar` still calls
    // `finishCommit`.
    if (!c->awaiting() && t.tipo != Troca::Tipo::Confirmacao) {
        // Nothing left (nothing waited to be sent).
        t.estado = Troca::Estado::Respondida;
        return;
    }
    // What the connection knows of the exchange it carries goes into the
    // record: once the next exchange starts, the connection forgets it.
    if (c->awaiting() && c->exchange_.kind == Connection::Exchange::Kind::Text) {
        const Connection::Envio& envio = c->exchange_.sent;
        for (const Connection::Envio::Trecho& trecho : envio.trechos)
            if (!trecho.propria)
                t.inicios.push_back(trecho.inicio);
        const std::size_t meus =
            t.tipo == Troca::Tipo::Instrucoes || t.tipo == Troca::Tipo::Leitura ? t.instrucoes.size() : 0;
        // For example, 5 statements sent with 3 of our own gives naFrente 2. For Pendentes or Lote
        // every sent statement counts as in front. A count below our own gives 0.
        t.naFrente = envio.count >= meus ? envio.count - meus : 0;
    }
    t.estado = Troca::Estado::Enviada;
}

void Agenda::aguardar(Troca& t)
{
    if (t.estado != Troca::Estado::Enviada)
        return;
    Connection* c = t.conexao;
    // Marked answered before finishing, so a throw still leaves the record answered and it is
    // never awaited twice.
    t.estado = Troca::Estado::Respondida;
    try {
        if (t.tipo == Troca::Tipo::Confirmacao)
            c->finishCommit();
        else
            t.respostas = c->finishAll();
    } catch (...) {
        t.erro = std::current_exception();
        if (c->exchange_.failedAt < c->exchange_.statements)
            t.falhou = c->exchange_.failedAt;
    }
    // Counts and warnings are taken even after an error, keeping those of statements answered
    // before it. Clearing them leaves the connection empty for its next exchange.
    t.afetadas = std::move(c->exchange_.afetadas);
    t.avisos = std::move(c->exchange_.avisos);
    c->exchange_.afetadas.clear();
    c->exchange_.avisos.clear();
}

void Agenda::executar(Troca& t)
{
    enviar(t);
    aguardar(t);
    if (t.erro)
        std::rethrow_exception(t.erro);
}

void Agenda::descartar(Connection& c) noexcept
{
    if (!c.awaiting())
        return;
    try {
        c.finishAll();
    } catch (...) {
        // the answer dropped here belongs to an error already on its way
    }
}

Troca& Agenda::pedir(Troca t)
{
    // A deque keeps earlier references valid when a record is appended.
    trocas_.push_back(std::move(t));
    return trocas_.back();
}

void Agenda::enviarTodas(bool pararNoErro)
{
    for (Troca& t : trocas_) {
        enviar(t);
        // Records after the stopping point stay waiting, and `aguardarTodas` skips them.
        if (pararNoErro && t.erro)
            break;
    }
}

void Agenda::aguardarTodas()
{
    for (Troca& t : trocas_)
        aguardar(t);
}

std::exception_ptr Agenda::primeiroErro() const
{
    for (const Troca& t : trocas_)
        if (t.erro)
            return t.erro;
    return nullptr;
}

void Agenda::lancarPrimeiroErro() const
{
    if (std::exception_ptr e = primeiroErro())
        std::rethrow_exception(e);
}

void Agenda::rodada(bool pararNoErro)
{
    enviarTodas(pararNoErro);
    aguardarTodas();
    lancarPrimeiroErro();
}

std::vector<std::exception_ptr> Agenda::confirmarCadaUm(std::span<Connection* const> conexoes)
{
    Agenda a;
    for (Connection* c : conexoes)
        a.pedir(Troca::confirmacao(*c));
    a.enviarTodas();
    a.aguardarTodas();
    std::vector<std::exception_ptr> erros;
    // One entry per connection, in the order given, null where the COMMIT succeeded.
    for (const Troca& t : a.trocas_)
        erros.push_back(t.erro);
    return erros;
}

}  // namespace db
