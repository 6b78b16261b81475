#include "confirmacao.h"

#include "db/agenda/agenda.h"
#include "db/error.h"
#include "db/query.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace replication {

std::function<void(db::Connection&, std::string_view)> ganchoDepoisDoCommit;

namespace {

// The store's checksum of the table as its session sees it; none when the
// server gives none.
std::optional<std::string> somaDaTabela(db::Connection& c, std::string_view tabela)
{
    db::Query q(&c);
    q.adopt(c.run("CHECKSUM TABLE `" + std::string(tabela) + "`"));
    if (q.eof() || q.field(1).isNull())
        return std::nullopt;
    return q.field(1).asString();
}

enum class Apurado { Chegou, NaoChegou, Incerto };

// On a fresh session: waits (a few seconds at most, then ends it) for the
// session that sent the COMMIT to be gone, so that what it did is final,
// then compares the table's checksum with the one the commit would leave.
Apurado apurar(db::Connection& c, unsigned long sessao, std::string_view tabela, const std::string& esperada)
{
    try {
        c.close();
        c.connect();
        const std::string aindaLa =
            "select count(*) from information_schema.processlist where id = " + std::to_string(sessao);
        auto viva = [&] {
            db::Query q(&c);
            q.adopt(c.run(aindaLa));
            return !q.eof() && q.field(0).asString() != "0";
        };
        for (int i = 0; i < 50 && viva(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (viva()) {
            // A COMMIT the server has begun is not undone by this.
            c.execute("KILL CONNECTION " + std::to_string(sessao));
            for (int i = 0; i < 50 && viva(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (viva())
                return Apurado::Incerto;
        }
        const std::optional<std::string> agora = somaDaTabela(c, tabela);
        if (!agora)
            return Apurado::Incerto;
        return *agora == esperada ? Apurado::Chegou : Apurado::NaoChegou;
    } catch (const db::DbError&) {
        return Apurado::Incerto;
    }
}

}  // namespace

void confirmarRecarga(db::Transaction& transacao, std::string_view tabela)
{
    db::Connection& c = transacao.connection();
    const unsigned long sessao = c.threadId();
    // What waits goes with the question, in one exchange.
    const std::optional<std::string> esperada = somaDaTabela(c, tabela);
    try {
        if (ganchoDepoisDoCommit) {
            db::Transaction t = std::move(transacao);
            db::Troca commit = db::Troca::confirmacao(c);
            db::Agenda::enviar(commit);
            ganchoDepoisDoCommit(c, tabela);
            db::Agenda::aguardar(commit);
            if (commit.erro)
                std::rethrow_exception(commit.erro);
            return;
        }
        transacao.commit();
    } catch (db::DbError& e) {
        if (!db::isConnectionFailure(e))
            throw;
        const Apurado apurado = esperada ? apurar(c, sessao, tabela, *esperada) : Apurado::Incerto;
        switch (apurado) {
        case Apurado::Chegou: return;
        case Apurado::NaoChegou: throw;
        case Apurado::Incerto: {
            db::Entrega en;
            en.servidor = c.name();
            en.tabela = std::string(tabela);
            en.incerta = true;
            e.addEntrega(std::move(en));
            throw;
        }
        }
    }
}

}  // namespace replication
