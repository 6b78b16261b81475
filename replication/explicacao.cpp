/*
 * Turns a failure into a sentence for the operator. An error number maps to a "verb|why" pair,
 * frase puts the running step between the verb and the reason, and ondeFica adds where the
 * settings place the server. explicarErro does this for errors raised during a command, finding
 * the server among the network's connections by name. semConexao does it for a connection that
 * failed at the start, with a generic phrase for an unexplained number. The library's own message
 * and number are kept as a detail.
 */
#include "explicacao.h"

#include "db/connection.h"
#include "db/error.h"
#include "db/settings.h"
#include "rede/rede.h"
#include "tela.h"

namespace replication {

namespace {

// The numbers of MariaDB Connector/C (errmsg.h) and of the server
// (mysqld_error.h) a store's IT meets.
enum : unsigned {
    // The values are compared with DbError::code(), so each must equal the library's or the
    // server's number.
    ER_DBACCESS_DENIED = 1044,
    ER_ACCESS_DENIED = 1045,
    ER_BAD_DB = 1049,
    ER_CON_COUNT = 1040,
    ER_HOST_NOT_PRIVILEGED = 1130,
    ER_TABLEACCESS_DENIED = 1142,
    ER_COLUMNACCESS_DENIED = 1143,
    ER_LOCK_WAIT_TIMEOUT = 1205,
    ER_LOCK_DEADLOCK = 1213,
    ER_SPECIFIC_ACCESS_DENIED = 1227,
    ER_QUERY_INTERRUPTED = 1317,
    ER_STATEMENT_TIMEOUT = 1969,
    CR_CONNECTION_ERROR = 2002,
    CR_CONN_HOST_ERROR = 2003,
    CR_UNKNOWN_HOST = 2005,
    CR_SERVER_GONE_ERROR = 2006,
    CR_SERVER_LOST = 2013,
    CR_SSL_CONNECTION_ERROR = 2026,
    CR_SERVER_LOST_EXTENDED = 2055,
    ER_CONNECTION_KILLED = 1927,
};

// A zero code, which semConexao keeps for an error that is not a DbError, leaves the text bare;
// ("Timeout", 2013) gives "Timeout (erro 2013)".
std::string comNumero(const std::string& texto, unsigned codigo)
{
    return codigo ? texto + " (erro " + std::to_string(codigo) + ")" : texto;
}

// The connection a server's name is, in this network; nullptr when none.
const db::Connection* conexaoDe(rede::Rede& rede, const std::string& servidor)
{
    // A store with the head office's name would never be found, because the head office is matched
    // first.
    if (rede.central().name() == servidor)
        return &rede.central();
    for (db::Connection* c : rede.conexoesDasLojas())
        if (c->name() == servidor)
            return c;
    return nullptr;
}

// "parou de responder durante produtos: não respondeu ..." from "verb|why".
std::string frase(const std::string& houve, const std::string& etapa)
{
    // Without '|' the whole string is the verb and no colon follows. "não foi encontrado|o
    // nome..." with step "produtos" gives "não foi encontrado durante produtos: o nome...". An
    // empty input with no step stays empty, which oQueHouve relies on.
    const std::size_t barra = houve.find('|');
    std::string out = houve.substr(0, barra);
    if (!etapa.empty())
        out += " durante " + etapa;
    if (barra != std::string::npos)
        out += ": " + houve.substr(barra + 1);
    return out;
}

}  // namespace

std::string ondeFica(const db::Connection& c)
{
    // Built before the try so that the catch can still return it.
    const std::string grupo = "grupo [" + c.settings().group + "]";
    try {
        // checkSettings may throw on settings it cannot use; the group alone is then shown.
        const db::EffectiveEndpoint e = db::checkSettings(c.settings());
        // A socket is named only for host localhost; any other host is shown as host:port.
        if (!e.socket.empty() && e.host == "localhost")
            return e.socket + ", " + grupo;
        // An empty port is shown as 3306, the server's default.
        return e.host + ":" + (e.port.empty() ? "3306" : e.port) + ", " + grupo;
    } catch (const std::exception&) {
        return grupo;
    }
}

bool semContato(unsigned codigo)
{
    // Only failures to reach a server or a lost link count here; refused logins, rights, TLS and
    // lock waits return false.
    switch (codigo) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case ER_CONNECTION_KILLED:
        return true;
    default:
        return false;
    }
}

// "verb|why" for an error number; empty for one the program does not explain.
static std::string oQueHouveInterno(unsigned codigo)
{
    // Entries with no '|' (TLS, missing database) have no reason part, so frase ends them with the
    // step and adds no colon.
    switch (codigo) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
        return "não aceitou a conexão|o servidor está desligado, ou o endereço e a porta das configurações não "
               "são os dele, ou a rede ou um firewall o bloqueia";
    case CR_UNKNOWN_HOST:
        return "não foi encontrado|o nome do servidor (host) das configurações não é conhecido nesta máquina";
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
        return "parou de responder|não respondeu dentro do read-timeout / write-timeout das configurações, "
               "foi desligado, ou a rede caiu";
    case ER_CONNECTION_KILLED:
        return "encerrou a sessão do programa|alguém a derrubou no servidor, ou ele foi reiniciado";
    case CR_SSL_CONNECTION_ERROR:
        return "não estabeleceu a conexão cifrada (TLS) que o grupo pede";
    case ER_ACCESS_DENIED:
    case ER_HOST_NOT_PRIVILEGED:
        return "recusou o usuário ou a senha das configurações|a senha está errada, ou o usuário não existe "
               "ou não pode entrar vindo desta máquina";
    case ER_DBACCESS_DENIED:
    case ER_TABLEACCESS_DENIED:
    case ER_COLUMNACCESS_DENIED:
    case ER_SPECIFIC_ACCESS_DENIED:
        return "não deu ao usuário das configurações um direito de que o programa precisa|veja os GRANT do "
               "LEIAME.md";
    case ER_BAD_DB:
        return "não tem o banco de dados das configurações (database=)";
    case ER_CON_COUNT:
        return "recusou a conexão|tem conexões demais abertas (max_connections)";
    case ER_LOCK_WAIT_TIMEOUT:
        return "desistiu de uma instrução|esperou demais por linhas travadas por outra sessão "
               "(innodb_lock_wait_timeout)";
    case ER_LOCK_DEADLOCK:
        return "desfez a transação|um impasse (deadlock) com outra sessão";
    case ER_QUERY_INTERRUPTED:
    case ER_STATEMENT_TIMEOUT:
        return "interrompeu uma instrução do programa|alguém a derrubou, ou max_statement_time";
    default:
        return {};
    }
}

std::string oQueHouve(unsigned codigo)
{
    // No step is known here, so the result is the verb and the reason with no "durante".
    return frase(oQueHouveInterno(codigo), {});
}

ErroExplicado explicarErro(const std::exception& e, rede::Rede& rede)
{
    const std::string onde = ondeFoiOErro(e);
    ErroExplicado out;
    // This text, with no detail, is what is returned whenever the error is not rewritten below.
    out.texto = (onde.empty() ? "" : onde + ": ") + textoDoErro(e.what());
    const auto* erro = dynamic_cast<const db::DbError*>(&e);
    // Settings, safety refusals and servers out of reach at the start say
    // so in their own words already.
    if (!erro || erro->servidor().empty() || dynamic_cast<const db::SafetyError*>(&e)
        || dynamic_cast<const db::SettingsError*>(&e) || dynamic_cast<const db::ConnectError*>(&e))
        return out;
    // A number not explained leaves the error's own words in place.
    const std::string houve = oQueHouveInterno(erro->code());
    if (houve.empty())
        return out;
    // A server name not among the network's connections still gives a sentence, only without its
    // location.
    const db::Connection* c = conexaoDe(rede, erro->servidor());
    std::string etapa = erro->etapa();
    // The record joins the step with a comma: step "produtos" and record "produto 3001" give
    // "durante produtos, produto 3001".
    if (!erro->registro().empty())
        etapa += (etapa.empty() ? "" : ", ") + erro->registro();
    std::string texto = erro->servidor() + (c ? " (" + ondeFica(*c) + ")" : std::string()) + " "
                        + frase(houve, etapa) + ".";
    // Only lost contact adds the note on what stays confirmed and to run the command again.
    if (semContato(erro->code()))
        texto += " O que já foi confirmado nas filiais fica; o resto foi desfeito. Quando o servidor voltar, "
                 "rode o comando de novo.";
    out.texto = texto;
    // The detail keeps the original words and number, which the rewritten text no longer shows.
    out.detalhe = comNumero(textoDoErro(e.what()), erro->code());
    return out;
}

std::string semConexao(const db::Connection& c, const std::exception_ptr& erro, bool loja,
                       const std::vector<std::string>& outras)
{
    std::string original;
    unsigned codigo = 0;
    // A null exception_ptr throws nothing, leaving no original message and code 0, so the generic
    // phrase is used.
    try {
        if (erro)
            std::rethrow_exception(erro);
    } catch (const db::DbError& e) {
        original = e.what();
        codigo = e.code();
    } catch (const std::exception& e) {
        original = e.what();
    } catch (...) {
    }
    std::string houve = oQueHouve(codigo);
    if (houve.empty())
        houve = "não pôde ser alcançado";
    std::string texto = c.name() + " (" + ondeFica(c) + ") " + houve + ". Nada foi gravado.";
    // The other stores are offered only when the failed server is a store; ids are joined by
    // commas without spaces, such as "crato,cd".
    if (loja && !outras.empty()) {
        std::string lista;
        for (const std::string& id : outras)
            lista += (lista.empty() ? "" : ",") + id;
        texto += " Para atender as outras filiais enquanto isso: --filiais " + lista
                 + " (na janela, desmarque a filial).";
    }
    if (!original.empty())
        texto += " Mensagem original: " + comNumero(original, codigo) + ".";
    return texto;
}

}  // namespace replication
