#include "execucao.h"

#include "db/agenda/parada.h"
#include "db/error.h"
#include "replication/conferencia/comparacao.h"
#include "replication/travas/trava.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <stdexcept>

namespace maintenance {

using replication::Relatorio;
using replication::RelatorioDaFilial;
using replication::Saida;

namespace {

std::string palavra(std::string_view sql, std::size_t& i)
{
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
        ++i;
    std::string w;
    while (i < sql.size() && !std::isspace(static_cast<unsigned char>(sql[i])) && sql[i] != '(' && sql[i] != ';')
        w += char(std::tolower(static_cast<unsigned char>(sql[i++])));
    if (w.size() >= 2 && w.front() == '`' && w.back() == '`')
        w = w.substr(1, w.size() - 2);
    return w;
}

}  // namespace

Classe classificar(std::string_view sql)
{
    std::size_t i = 0;
    Classe c{palavra(sql, i), {}};
    if (c.verbo == "insert") {
        std::string w = palavra(sql, i);
        c.tabela = w == "into" ? palavra(sql, i) : w;
    } else if (c.verbo == "delete") {
        std::string w = palavra(sql, i);
        c.tabela = w == "from" ? palavra(sql, i) : w;
    } else if (c.verbo == "update") {
        c.tabela = palavra(sql, i);
    }
    return c;
}

namespace {

// A branch as the report follows it.
struct Servida {
    std::string chave;
    std::string nome;
    db::Connection* conexao;
};

// The stores the command serves, in the table's order, each over the
// connection the command writes through (the item refresh: the second set).
std::vector<Servida> servidas(Comando t, rede::Rede& rede)
{
    const rede::Atendidas atendidas = replication::definicao(t).atende;
    std::vector<Servida> s;
    for (const rede::Loja& l : rede.lojas().todas())
        if (l.serve(atendidas)) {
            rede::Ponto& p = rede.ponto(l.id);
            s.push_back({l.id, l.nome, atendidas == rede::Atendidas::ComLote ? p.segundoConjunto.get() : &p.conexao});
        }
    return s;
}

// Counts what each branch's server says it did, statement by statement: what
// a transaction did counts once it is committed, never when it is rolled back.
class Contador {
public:
    // `pausa`: how long the command has waited on its boxes so far.
    Contador(Relatorio& r, const std::vector<Servida>& servidas, const std::chrono::steady_clock::duration& pausa)
        : pausa_(pausa)
    {
        for (const Servida& s : servidas)
            filial_[s.conexao] = {r.filial(s.chave), {}, {}, false, false, {}};
        inicio_ = std::chrono::steady_clock::now();
    }

    void evento(const db::Connection& conexao, const db::Contagem& contagem)
    {
        const std::string_view sql = contagem.texto;
        const std::uint64_t afetadas = contagem.afetadas;
        auto it = filial_.find(&conexao);
        if (it == filial_.end())
            return;
        PorConexao& p = it->second;
        p.ultimo = std::chrono::steady_clock::now() - pausa_;
        const Classe c = classificar(sql);
        if (c.verbo == "start") {
            p.pendente.clear();
            p.exemplos.clear();
            p.emTransacao = true;
            return;
        }
        if (c.verbo == "commit") {
            confirmar(p);
            p.emTransacao = false;
            return;
        }
        if (c.verbo == "rollback") {
            p.pendente.clear();
            p.exemplos.clear();
            p.emTransacao = false;
            return;
        }
        if (c.tabela.empty())
            return;
        replication::ContagemDaTabela n;
        if (c.verbo == "insert")
            n.inseridas = afetadas;
        else if (c.verbo == "update")
            n.atualizadas = afetadas;
        else if (c.verbo == "delete")
            n.apagadas = afetadas;
        else
            return;
        // Only the warnings that say the store kept another value than the
        // one sent count; those the connection could not read the text of
        // count too, as nothing tells them harmless.
        for (const db::Aviso& a : contagem.textos)
            if (db::alteraOValor(a)) {
                ++n.avisos;
                if (p.exemplos.size() < RelatorioDaFilial::exemplosPorFilial)
                    p.exemplos.push_back(c.tabela + ": " + a.mensagem);
            }
        if (contagem.avisos > contagem.textos.size()) {
            const std::size_t semTexto = contagem.avisos - contagem.textos.size();
            n.avisos += semTexto;
            if (p.exemplos.size() < RelatorioDaFilial::exemplosPorFilial)
                p.exemplos.push_back(c.tabela + ": " + std::to_string(semTexto) + " aviso(s) sem texto");
        }
        somar(p.pendente[c.tabela], n);
        if (!p.emTransacao)
            confirmar(p);
    }

    // Seconds from the command's start to the branch's last answer.
    double segundos(const db::Connection* conexao) const
    {
        auto it = filial_.find(conexao);
        if (it == filial_.end() || it->second.ultimo == std::chrono::steady_clock::time_point{})
            return 0;
        return std::chrono::duration<double>(it->second.ultimo - inicio_).count();
    }

    // Whether a branch's server answered any statement of the command.
    bool contatou(const db::Connection* conexao) const
    {
        auto it = filial_.find(conexao);
        return it != filial_.end() && it->second.ultimo != std::chrono::steady_clock::time_point{};
    }

    // Whether a branch committed anything of its own (what a run that sends
    // only what differs found equal there is no write).
    bool confirmou(const db::Connection* conexao) const
    {
        auto it = filial_.find(conexao);
        return it != filial_.end() && it->second.confirmou;
    }

private:
    struct PorConexao;

    // What a branch committed goes into its report.
    static void confirmar(PorConexao& p)
    {
        p.confirmou = p.confirmou || !p.pendente.empty();
        for (auto& [tabela, n] : p.pendente)
            somar(p.relatorio->tabela(tabela), n);
        for (std::string& e : p.exemplos)
            if (p.relatorio->primeirosAvisos.size() < RelatorioDaFilial::exemplosPorFilial)
                p.relatorio->primeirosAvisos.push_back(std::move(e));
        p.pendente.clear();
        p.exemplos.clear();
    }

    static void somar(replication::ContagemDaTabela& a, const replication::ContagemDaTabela& b)
    {
        a.inseridas += b.inseridas;
        a.atualizadas += b.atualizadas;
        a.apagadas += b.apagadas;
        a.avisos += b.avisos;
    }

    struct PorConexao {
        RelatorioDaFilial* relatorio = nullptr;
        std::map<std::string, replication::ContagemDaTabela> pendente;
        std::vector<std::string> exemplos;  // data-changing warnings not yet committed
        bool emTransacao = false;
        bool confirmou = false;  // a write of it was committed
        std::chrono::steady_clock::time_point ultimo{};
    };
    std::map<const db::Connection*, PorConexao> filial_;
    std::chrono::steady_clock::time_point inicio_;
    const std::chrono::steady_clock::duration& pausa_;
};


// The options of the request, as the report keeps them.
std::vector<std::string> opcoesDoPedido(Comando t, const Pedido& p, const std::vector<Servida>& servidas)
{
    std::vector<std::string> o;
    std::string filiais;
    bool todas = true;
    for (const Servida& s : servidas) {
        if (p.marcada(s.chave))
            filiais += (filiais.empty() ? "" : ",") + std::string(s.chave);
        else
            todas = false;
    }
    if (!todas)
        o.push_back("--filiais=" + filiais);
    if (t == Comando::Atualizar && !p.produtos)
        o.push_back("--sem-produtos");
    if (t == Comando::Atualizar && !p.precos)
        o.push_back("--sem-precos");
    if (t == Comando::Atualizar && p.soDiferencas)
        o.push_back("--so-diferencas");
    if (p.confirmado)
        o.push_back("--sim");
    if (p.estrito)
        o.push_back("--estrito");
    return o;
}

// What each command of the table runs.
using Rodar = Desfecho (*)(rede::Rede&, Tela&, const Pedido&);
Rodar oQueRoda(Comando t)
{
    switch (t) {
    case Comando::Atualizar: return replication::btnAtualizarClick;
    case Comando::Fornecedores: return btnFornecedoreClick;
    case Comando::Marcas: return btnMarcaClick;
    case Comando::Itens: return Button1Click;
    case Comando::Verificar:
    case Comando::Previa: break;
    }
    throw std::invalid_argument(replication::opcaoDoComando(t) + " não grava nada: não é executado por aqui.");
}

// The refreshes serve one store after another, each in a transaction of its
// own; the update run serves them all at once.
bool umaFilialPorVez(Comando t)
{
    return t != Comando::Atualizar;
}

// The listening of a command: what each served store's server says of every
// statement it finished goes to the counter, for as long as the guard lives.
class Escuta {
public:
    Escuta(const std::vector<Servida>& filiais, const Pedido& pedido, Contador& contador)
    {
        for (const Servida& s : filiais)
            if (pedido.marcada(s.chave)) {
                s.conexao->setEstrito(pedido.estrito);
                s.conexao->setObservador([&contador](const db::Connection& conexao, const db::Contagem& n) {
                    contador.evento(conexao, n);
                });
                ouvidas_.push_back(s.conexao);
            }
    }
    ~Escuta()
    {
        for (db::Connection* c : ouvidas_)
            c->setObservador({});
    }
    Escuta(const Escuta&) = delete;
    Escuta& operator=(const Escuta&) = delete;

private:
    std::vector<db::Connection*> ouvidas_;
};

// How the command's body ended.
struct Fim {
    Desfecho desfecho = Desfecho::Cancelado;
    std::exception_ptr erro;
    bool cancelado = false;  // stopped by the operator
    std::vector<db::Entrega> entregas;  // what the stores hold of a copy by key it stopped
};

// The report as it stands before anything runs: every served store either
// not chosen or not reached yet.
void abrirRelatorio(Relatorio& r, Comando t, const Pedido& pedido, const std::vector<Servida>& filiais)
{
    r = Relatorio{};
    r.comando = std::string(replication::definicao(t).nome);
    r.inicio = replication::horaIso(std::chrono::system_clock::now());
    r.opcoes = opcoesDoPedido(t, pedido, filiais);
    r.soDiferencas = t == Comando::Atualizar && pedido.soDiferencas;
    for (const Servida& s : filiais)
        r.filiais.push_back({s.chave, s.nome, pedido.marcada(s.chave) ? "nao_alcancada" : "nao_marcada", 0, {}, {}});
}

// Runs the command's body, keeping how it ended.
Fim rodar(Comando t, rede::Rede& c, Tela& tela, const Pedido& p)
{
    Fim fim;
    try {
        fim.desfecho = oQueRoda(t)(c, tela, p);
    } catch (const replication::Cancelado& c) {
        // Stopped by the operator: what was in flight was rolled back on the way out.
        fim.cancelado = true;
        fim.entregas = c.entregas;
    } catch (...) {
        fim.erro = std::current_exception();
    }
    return fim;
}

// The end of the run and its times: the command's own time is not the time
// its boxes waited for the operator.
void anotarTempos(Relatorio& r, const std::vector<Servida>& filiais, const Contador& contador,
                  std::chrono::steady_clock::time_point comeco, std::chrono::steady_clock::duration emCaixas)
{
    r.fim = replication::horaIso(std::chrono::system_clock::now());
    r.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - comeco - emCaixas).count();
    for (std::size_t i = 0; i < filiais.size(); ++i)
        if (r.filiais[i].resultado != "nao_marcada")
            r.filiais[i].segundos = contador.segundos(filiais[i].conexao);
}

// One store of a command that stopped elsewhere (a failure at another
// store, the operator's stop): what of the copy by key it holds, and how it
// was left.
void anotarParteDaFilial(RelatorioDaFilial& f, const Servida& s, Comando t, const std::vector<db::Entrega>& entregas,
                         const Contador& contador)
{
    bool incerta = false;
    for (const db::Entrega& en : entregas)
        if (en.servidor == s.conexao->name()) {
            incerta = incerta || en.incerta || !en.talvezAte.empty();
            if (!en.incerta)
                f.recebidas.push_back({en.tabela, en.primeira, en.ultima, en.talvezAte});
        }
    if (umaFilialPorVez(t) && contador.confirmou(s.conexao)) {
        // One that committed its reload has it whole.
        f.resultado = "concluido";
    } else if (contador.confirmou(s.conexao) || !f.recebidas.empty()) {
        // The update run stopped elsewhere: this store holds a part of it.
        f.resultado = "parcial";
    }
    if (incerta)
        f.resultado = "desconhecido";
}

// One store of a command that failed: what reached it, and how it was left.
void anotarFalhaNaFilial(RelatorioDaFilial& f, const Servida& s, Comando t, const std::exception& e,
                         const Contador& contador)
{
    const auto* db = dynamic_cast<const db::DbError*>(&e);
    anotarParteDaFilial(f, s, t, db ? db->entregas() : std::vector<db::Entrega>{}, contador);
    if (db && db->servidor() == s.conexao->name()) {
        f.erro = e.what();
        if (f.resultado != "desconhecido")
            f.resultado = "falhou";
    }
}

void anotarErro(Relatorio& r, const std::vector<Servida>& filiais, Comando t, const std::exception_ptr& erro,
                const Contador& contador)
{
    r.resultado = "falhou";
    try {
        std::rethrow_exception(erro);
    } catch (const std::exception& e) {
        r.saida = saidaDoErro(e);
        const std::string onde = replication::ondeFoiOErro(e);
        r.erro = (onde.empty() ? "" : onde + ": ") + e.what();
        for (std::size_t i = 0; i < filiais.size(); ++i)
            if (r.filiais[i].resultado != "nao_marcada")
                anotarFalhaNaFilial(r.filiais[i], filiais[i], t, e, contador);
    } catch (...) {
        r.saida = replication::saidaErro;
    }
}

void anotarDesfecho(Relatorio& r, const std::vector<Servida>& filiais, Comando t, const Fim& fim,
                    const Contador& contador, const std::string& ultimoAviso)
{
    switch (fim.desfecho) {
    case Desfecho::Concluido: {
        bool avisos = false;
        for (RelatorioDaFilial& f : r.filiais)
            if (f.resultado != "nao_marcada") {
                f.resultado = f.avisos() ? "avisos" : "concluido";
                avisos = avisos || f.avisos();
            }
        r.resultado = avisos ? "avisos" : "concluido";
        r.saida = avisos ? replication::saidaAvisos : replication::saidaSucesso;
        return;
    }
    case Desfecho::Cancelado:
        r.resultado = "cancelado";
        r.saida = replication::saidaCancelado;
        // What each store holds of what was committed before the stop.
        for (std::size_t i = 0; fim.cancelado && i < filiais.size(); ++i)
            if (r.filiais[i].resultado != "nao_marcada")
                anotarParteDaFilial(r.filiais[i], filiais[i], t, fim.entregas, contador);
        return;
    case Desfecho::SemConexao: r.saida = replication::saidaSemConexao; break;
    case Desfecho::Ocupado: r.saida = replication::saidaOcupado; break;
    case Desfecho::Barrado: r.saida = replication::saidaSeguranca; break;
    }
    r.resultado = "falhou";
    r.erro = ultimoAviso;
}

// A store the command reached but left as it was, because it stopped
// elsewhere, is told apart from one it never contacted. When a server could
// not be reached at the start, every store whose connection came up was
// reached there, and nothing was sent to any.
void anotarIntocadas(Relatorio& r, const std::vector<Servida>& filiais, const Contador& contador, const Fim& fim)
{
    const bool semConexao = !fim.erro && fim.desfecho == Desfecho::SemConexao;
    for (std::size_t i = 0; i < filiais.size(); ++i)
        if (r.filiais[i].resultado == "nao_alcancada"
            && (contador.contatou(filiais[i].conexao) || (semConexao && filiais[i].conexao->connected()))
            && !contador.confirmou(filiais[i].conexao))
            r.filiais[i].resultado = "intocada";
}

}  // namespace

Saida saidaDoErro(const std::exception& e, bool escreve)
{
    if (dynamic_cast<const replication::TravaPerdida*>(&e))
        return replication::saidaOcupado;
    if (dynamic_cast<const db::SettingsError*>(&e))
        return replication::saidaConfiguracao;
    if (dynamic_cast<const db::SafetyError*>(&e))
        return replication::saidaSeguranca;
    if (dynamic_cast<const db::ConnectError*>(&e))
        return replication::saidaSemConexao;
    const auto* db = dynamic_cast<const db::DbError*>(&e);
    if (!escreve && db && db::isConnectionFailure(*db))
        return replication::saidaSemConexao;
    return replication::saidaErro;
}

Desfecho executar(Comando t, rede::Rede& c, Tela& tela, const Pedido& pedido, Relatorio& r)
{
    oQueRoda(t);  // a command that writes nothing is refused before anything
    const std::vector<Servida> filiais = servidas(t, c);
    abrirRelatorio(r, t, pedido, filiais);
    TelaQueLembra lembra(tela, r);
    Contador contador(r, filiais, lembra.emCaixas);
    const auto comeco = std::chrono::steady_clock::now();
    Fim fim;
    {
        // A store that stops answering does not hold a stop back.
        const db::VigiaDaParada vigia;
        Escuta escuta(filiais, pedido, contador);
        fim = rodar(t, c, lembra, pedido);
    }
    anotarTempos(r, filiais, contador, comeco, lembra.emCaixas);
    if (lembra.respondida)
        r.inicio = replication::horaIso(*lembra.respondida);
    if (fim.erro)
        anotarErro(r, filiais, t, fim.erro, contador);
    else
        anotarDesfecho(r, filiais, t, fim, contador, lembra.ultimoAviso);
    anotarIntocadas(r, filiais, contador, fim);
    if (fim.erro)
        std::rethrow_exception(fim.erro);
    return fim.desfecho;
}

}  // namespace maintenance
