/*
 * Checks, before anything is written, that the head office and branch servers share one character
 * set, that no two connections reach the same server, and that the branch tables to be written are
 * transactional base tables. It also checks that reloading those tables cannot spread through
 * foreign keys or DELETE triggers. verificarAntesDeEscrever runs these checks in that order, and
 * the first failure throws SafetyError, so the later checks never run. Identidades takes a named
 * user lock on each server, then asks each later server whether it sees the earlier names as held;
 * its destructor releases the locks it took.
 */
#include "verificacao.h"

#include "error.h"
#include "sessao.h"
#include "agenda/agenda.h"

#include <mysql.h>

#include <chrono>
#include <random>

namespace db {

namespace {

std::string nomeCompleto(Connection& c)
{
    // For example, name "Central" with group "central" gives "Central (grupo [central])", the form
    // used in every refusal message.
    return c.name() + " (grupo [" + c.settings().group + "])";
}

std::vector<std::string> primeiraLinha(ResultHandle r)
{
    MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr;
    std::vector<std::string> out;
    // A null handle or an empty result gives an empty vector, and NULL columns become empty
    // strings, so callers cannot tell NULL from ''.
    for (unsigned i = 0; row && i < mysql_num_fields(r.get()); ++i)
        out.push_back(row[i] ? row[i] : "");
    return out;
}

void mesmoConjuntoDeCaracteres(Connection& origem, const std::vector<Connection*>& filiais)
{
    // The head office's character set is the reference, and the first branch that differs throws,
    // naming both servers.
    const std::string esperado = conjuntoDeCaracteres(origem.handle());
    for (Connection* f : filiais) {
        const std::string usado = conjuntoDeCaracteres(f->handle());
        if (usado != esperado)
            throw SafetyError("A " + nomeCompleto(origem) + " usa o conjunto de caracteres " + esperado
                              + " e " + nomeCompleto(*f) + " usa " + usado
                              + ": todos os servidores de uma execução devem usar o mesmo. Use o mesmo "
                                "default-character-set em todos os grupos. Nada foi gravado.");
    }
}

// Each session takes a user lock of a name made for this check; a session
// that sees another's lock taken is on the same server.
class Identidades {
public:
    explicit Identidades(std::vector<Connection*> servidores) : servidores_(std::move(servidores))
    {
        std::random_device rd;
        // Two random_device draws mixed with the monotonic clock make it unlikely that concurrent
        // runs pick the same lock names.
        std::mt19937_64 gen((std::uint64_t(rd()) << 32) ^ rd()
                            ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
        const std::string base = "replicador-lumiara-" + std::to_string(gen());
        // Each server gets its own name, made from the base plus its index, so index 0 is always
        // origem.
        for (std::size_t i = 0; i < servidores_.size(); ++i)
            nomes_.push_back(base + "-" + std::to_string(i));
    }
    ~Identidades()
    {
        // Only locks recorded as taken are released, and all releases are sent together before
        // waiting.
        Agenda soltar;
        for (std::size_t i = 0; i < servidores_.size(); ++i) {
            if (!tomado_[i])
                continue;
            std::string sql = "select release_lock(";
            servidores_[i]->appendQuoted(sql, nomes_[i]);
            soltar.pedir(Troca::instrucao(*servidores_[i], sql + ")", {}));
        }
        // the lock goes with the session anyway: an error changes nothing
        soltar.enviarTodas();
        soltar.aguardarTodas();
    }

    // Every server is asked at once, and answers in one round trip each step.
    void verificar()
    {
        tomado_.assign(servidores_.size(), false);
        Agenda tomar;
        for (std::size_t i = 0; i < servidores_.size(); ++i) {
            // A zero timeout makes get_lock fail at once on a name held elsewhere instead of
            // waiting. The same row brings hostname, port and datadir for the refusal message.
            std::string sql = "select @@hostname, @@port, @@datadir, get_lock(";
            servidores_[i]->appendQuoted(sql, nomes_[i]);
            tomar.pedir(Troca::instrucao(*servidores_[i], sql + ", 0)", {}));
        }
        tomar.enviarTodas();
        tomar.aguardarTodas();
        std::vector<std::vector<std::string>> onde(servidores_.size());
        // Every taken lock is recorded before anything throws, so the destructor still releases
        // them when a later server failed.
        for (std::size_t i = 0; i < servidores_.size(); ++i)
            if (!tomar[i].erro) {
                onde[i] = primeiraLinha(tomar[i].ultimaResposta());
                // Only "1" means taken; "0", or NULL read as "", leaves it false.
                tomado_[i] = onde[i].size() == 4 && onde[i][3] == "1";
            }
        for (std::size_t i = 0; i < servidores_.size(); ++i) {
            if (tomar[i].erro)
                std::rethrow_exception(tomar[i].erro);
            if (!tomado_[i])
                throw SafetyError("Não foi possível verificar a identidade do servidor " + nomeCompleto(*servidores_[i])
                                  + " (get_lock). Nada foi gravado.");
        }

        Agenda usados;
        // Server i asks about the names of servers 0 to i-1. With three servers, server 1 sends
        // one is_used_lock and server 2 sends two, while server 0 sends nothing.
        for (std::size_t i = 1; i < servidores_.size(); ++i) {
            std::string sql = "select ";
            for (std::size_t j = 0; j < i; ++j) {
                sql += j ? ", is_used_lock(" : "is_used_lock(";
                servidores_[i]->appendQuoted(sql, nomes_[j]);
                sql += ")";
            }
            usados.pedir(Troca::instrucao(*servidores_[i], sql, {}));
        }
        usados.rodada();
        for (std::size_t i = 1; i < servidores_.size(); ++i) {
            // Requests start at i = 1, so answer i-1 belongs to server i.
            const std::vector<std::string> linha = primeiraLinha(usados[i - 1].ultimaResposta());
            for (std::size_t j = 0; j < linha.size(); ++j)
                if (!linha[j].empty())
                    recusar(j, i, onde[i]);
        }
    }

private:
    // a is the earlier index and b the later one, and onde holds b's location. Index 0 is origem,
    // which gets the leading article.
    [[noreturn]] void recusar(std::size_t a, std::size_t b, const std::vector<std::string>& onde)
    {
        Connection& primeiro = *servidores_[a];
        Connection& segundo = *servidores_[b];
        const std::string qual = a == 0 ? "a " + nomeCompleto(primeiro) : nomeCompleto(primeiro);  // "a Central (grupo [central])"
        throw SafetyError(nomeCompleto(segundo) + " aponta para o mesmo servidor que " + qual + " (" + onde[0]
                          + ", porta " + onde[1] + ", dados em " + onde[2] + "). Uma filial nunca pode ser a "
                          "Central nem outra filial: corrija host e port do grupo [" + segundo.settings().group
                          + "] em " + segundo.settings().file + ". Nada foi gravado.");
    }

    std::vector<Connection*> servidores_;
    std::vector<std::string> nomes_;
    std::vector<bool> tomado_;
};

// Each name is quoted through the connection and joined with ", " for an IN list. An empty list
// gives "", which is why callers only build queries for non-empty lists.
std::string listaDeTabelas(Connection& c, const std::vector<std::string>& tabelas)
{
    std::string out;
    for (const std::string& t : tabelas) {
        if (!out.empty())
            out += ", ";
        c.appendQuoted(out, t);
    }
    return out;
}

// Each table is a base table in an engine that rolls back.
std::string sqlDasTransacionais(Connection& f, const std::vector<std::string>& tabelas)
{
    // The left join keeps tables whose engine is absent from engines. coalesce turns their NULL
    // engine or transactions value into "", which fails the checks. A listed table that does not
    // exist yields no row and is not refused here.
    return "select t.table_name, t.table_type, coalesce(t.engine, ''), coalesce(e.transactions, '') "
           "from information_schema.tables t left join information_schema.engines e "
           "on e.engine = t.engine where t.table_schema = database() and t.table_name in ("
           + listaDeTabelas(f, tabelas) + ") order by t.table_name";
}

void transacionais(Connection& f, ResultHandle r)
{
    // The first row that is not a base table, or whose engine does not report transactions as
    // "YES", throws.
    while (MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr) {
        const std::string tabela = row[0], tipo = row[1], motor = row[2], transacional = row[3];
        if (tipo != "BASE TABLE")
            throw SafetyError("Em " + nomeCompleto(f) + ", " + tabela + " não é uma tabela (" + tipo
                              + ") e não pode ser gravada com segurança. Recrie-a como tabela InnoDB. Nada foi "
                                "gravado.");
        if (transacional != "YES")
            throw SafetyError("A tabela " + tabela + " de " + nomeCompleto(f) + " usa o motor " + motor
                              + ", que não desfaz uma gravação interrompida: uma falha a deixaria pela metade. "
                                "Converta-a (ALTER TABLE " + tabela + " ENGINE=InnoDB) e rode de novo. Nada foi "
                                "gravado.");
    }
}

std::vector<std::string> sqlDasRecargas(Connection& f, const std::vector<std::string>& recarregadas)
{
    const std::string lista = listaDeTabelas(f, recarregadas);
    // Two statements in this fixed order, keys then triggers, which recargasSeguras reads in the
    // same order.
    return {"select constraint_schema, constraint_name, table_name, referenced_table_name, delete_rule "
            "from information_schema.referential_constraints where unique_constraint_schema = "
            "database() and delete_rule in ('CASCADE', 'SET NULL') and referenced_table_name in ("
                + lista + ") order by referenced_table_name, constraint_name",
            // A delete that fires triggers reaches whatever they touch.
            "select trigger_name, event_object_table from information_schema.triggers "
            "where event_object_schema = database() and event_manipulation = 'DELETE' "
            "and event_object_table in (" + lista + ") order by event_object_table, trigger_name"};
}

// The answers to sqlDasRecargas.
void recargasSeguras(Connection& f, ResultHandle r, ResultHandle gatilhos)
{
    // Any row at all is a refusal, so only the first row is read.
    if (MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr) {
        const std::string esquema = row[0], restricao = row[1], tabela = row[2], recarregada = row[3], regra = row[4];
        throw SafetyError("A restrição " + restricao + " da tabela " + esquema + "." + tabela + " em "
                          + nomeCompleto(f) + " faz ON DELETE " + regra + " com a tabela " + recarregada
                          + ": apagar as linhas de " + recarregada + " para regravá-las mudaria também " + tabela
                          + ". Troque a restrição por ON DELETE RESTRICT (ou retire-a) e rode de novo. Nada foi "
                            "gravado.");
    }
    // r is reused for the trigger answer.
    r = std::move(gatilhos);
    if (MYSQL_ROW row = r ? mysql_fetch_row(r.get()) : nullptr) {
        const std::string gatilho = row[0], tabela = row[1];
        throw SafetyError("O gatilho " + gatilho + " da tabela " + tabela + " em " + nomeCompleto(f)
                          + " roda a cada linha apagada: apagar as linhas de " + tabela + " para regravá-las o "
                          "dispararia para todas elas. Retire o gatilho de DELETE (ou recarregue a tabela de outro modo) "
                          "e rode de novo. Nada foi gravado.");
    }
}

}  // namespace

void verificarAntesDeEscrever(Connection& origem, const std::vector<Connection*>& filiais,
                              const std::vector<std::string>& recarregadas, const std::vector<std::string>& porChave)
{
    // Calling handle() on every connection first makes connection errors surface before any check
    // runs.
    origem.handle();
    for (Connection* f : filiais)
        f->handle();
    mesmoConjuntoDeCaracteres(origem, filiais);

    std::vector<Connection*> todos{&origem};
    todos.insert(todos.end(), filiais.begin(), filiais.end());
    // This is a temporary object, so its locks are released as soon as verificar returns or
    // throws, before the table queries.
    Identidades(std::move(todos)).verificar();

    // Both lists get the engine check, but only recarregadas get the key and trigger checks.
    std::vector<std::string> escritas = recarregadas;
    escritas.insert(escritas.end(), porChave.begin(), porChave.end());
    // Every branch at once; what each answers is judged in their order.
    Agenda perguntas;
    for (Connection* f : filiais) {
        std::vector<std::string> sql;
        if (!escritas.empty())
            sql.push_back(sqlDasTransacionais(*f, escritas));
        if (!recarregadas.empty())
            for (std::string& q : sqlDasRecargas(*f, recarregadas))
                sql.push_back(std::move(q));
        // A branch with nothing to ask still gets an empty Troca, which keeps perguntas[i] aligned
        // with filiais[i].
        perguntas.pedir(sql.empty() ? Troca{} : Troca::de(*f, std::move(sql), {}));
    }
    perguntas.rodada();
    for (std::size_t i = 0; i < filiais.size(); ++i) {
        std::vector<ResultHandle>& r = perguntas[i].respostas;
        // k follows the order in which queries were pushed. With both lists non-empty the answers
        // are 0, 1 and 2; with only porChave, only 0.
        std::size_t k = 0;
        if (!escritas.empty())
            transacionais(*filiais[i], std::move(r.at(k++)));
        if (!recarregadas.empty()) {
            // The constraints answer is moved out first because two r.at(k++) in one call's
            // arguments would be unsequenced.
            ResultHandle restricoes = std::move(r.at(k++));
            recargasSeguras(*filiais[i], std::move(restricoes), std::move(r.at(k++)));
        }
    }
}

}  // namespace db
