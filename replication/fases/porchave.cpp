#include "porchave.h"

#include "composicao.h"
#include "diferencas.h"
#include "db/agenda/agenda.h"
#include "db/error.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace replication {

namespace {

// The order of two whole numbers in that form.
int comparar(std::string_view a, std::string_view b)
{
    const bool na = a.front() == '-', nb = b.front() == '-';
    if (na != nb)
        return na ? -1 : 1;
    if (na) {
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    int c = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : a.compare(b);
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return na ? -c : c;
}

// What a branch's key column can hold exactly, as its type says.
struct ColunaDaChave {
    std::string nome;          // "cadprod.codprod"
    std::string tipo;          // as the branch declares it: "int(11)"
    std::string minimo, maximo;  // bounds of a number column; none: any
    std::size_t comprimento = 0; // characters of a text column; 0: any

    bool cabe(const std::string& n) const
    {
        if (comprimento && n.size() > comprimento)
            return false;
        return minimo.empty() || (comparar(n, minimo) >= 0 && comparar(n, maximo) <= 0);
    }
};

// The column as information_schema.columns describes it: its name, then
// data_type, column_type, numeric_precision, numeric_scale and
// character_maximum_length.
ColunaDaChave colunaDaChave(std::string nome, std::string_view dado, std::string tipo, std::string_view precisao,
                            std::string_view escala, std::string_view comprimento)
{
    ColunaDaChave c{std::move(nome), std::move(tipo), {}, {}, 0};
    const bool semSinal = c.tipo.find("unsigned") != std::string::npos;
    auto faixa = [&](std::string_view menor, std::string_view maior, std::string_view maiorSemSinal) {
        c.minimo = semSinal ? "0" : std::string(menor);
        c.maximo = semSinal ? std::string(maiorSemSinal) : std::string(maior);
    };
    if (dado == "tinyint")
        faixa("-128", "127", "255");
    else if (dado == "smallint")
        faixa("-32768", "32767", "65535");
    else if (dado == "mediumint")
        faixa("-8388608", "8388607", "16777215");
    else if (dado == "int" || dado == "integer")
        faixa("-2147483648", "2147483647", "4294967295");
    else if (dado == "bigint")
        faixa("-9223372036854775808", "9223372036854775807", "18446744073709551615");
    else if (dado == "float")  // whole numbers held exactly
        faixa("-16777216", "16777216", "16777216");
    else if (dado == "double" || dado == "real")
        faixa("-9007199254740992", "9007199254740992", "9007199254740992");
    else if (dado == "decimal" || dado == "numeric") {
        const long digitos = std::strtol(std::string(precisao).c_str(), nullptr, 10)
                             - std::strtol(std::string(escala).c_str(), nullptr, 10);
        const std::string noves = digitos > 0 ? std::string(std::size_t(digitos), '9') : "0";
        faixa("-" + noves, noves, noves);
        if (c.minimo == "-0")
            c.minimo = "0";
    } else if (!comprimento.empty()) {
        c.comprimento = std::size_t(std::strtoull(std::string(comprimento).c_str(), nullptr, 10));
    }
    return c;
}

// One head-office row of a remessa.
struct Linha {
    int recNo;
    std::string chave;   // in its plain form (formaNormal)
    std::string status;  // its counted status text
};

struct Remessa {
    std::vector<Linha> linhas;
    // The values and barcodes are in `lidas` already, and each branch's
    // existing keys and rows to write are set (the run that sends only
    // what differs); otherwise they are read when the remessa is sent.
    bool lida = false;
    std::vector<LinhaLida> lidas;  // the rows' values, read once, beside `linhas`
    std::unordered_set<std::string> chaves;
    std::unordered_map<std::string, std::vector<std::string>> barras;  // by key

    std::span<const LinhaLida> entre(std::size_t a, std::size_t b) const
    {
        return std::span<const LinhaLida>(lidas).subspan(a, b - a);
    }
};

// A statement for a branch.
struct Instrucao {
    std::string texto;
};

// The keys of rows [a, b) as a table with one column, compared with the
// branch's own by the server itself, as the single-row check compares them.
constexpr std::string_view colunaDaRemessa = "chave_da_remessa";

std::string tabelaDasChaves(const Remessa& r, std::size_t a, std::size_t b)
{
    std::string t = "(select ";
    for (std::size_t i = a; i < b; ++i) {
        if (i > a)
            t += " union all select ";
        t += r.linhas[i].chave;
        if (i == a) {
            t += " as ";
            t += colunaDaRemessa;
        }
    }
    return t + ") as remessa";
}

// Whether the error is a lost link (and so, at a commit, a lost answer).
bool conexaoPerdida(const std::exception_ptr& erro)
{
    try {
        std::rethrow_exception(erro);
    } catch (const db::DbError& e) {
        return db::isConnectionFailure(e);
    } catch (...) {
    }
    return false;
}

// A checked branch and what is composed for it.
struct Servida {
    explicit Servida(const DestinoPorChave& d) : destino(d), citar(db::citarPara(d.filial.conexao)) {}
    db::Connection& conexao() { return destino.filial.conexao; }

    // Rows [0, ate) of `r` are committed here.
    void recebeu(const Remessa& r, std::size_t ate)
    {
        if (ate == 0)
            return;
        if (primeira.empty())
            primeira = r.linhas.front().chave;
        ultima = r.linhas[ate - 1].chave;
    }

    const DestinoPorChave& destino;
    db::Citar citar;
    std::unordered_set<std::string> existentes;  // keys of the remessa the branch has
    // The keys of the remessa the branch is sent; none: every one.
    std::optional<std::unordered_set<std::string>> so;

    bool envia(const std::string& chave) const { return !so || so->count(chave); }
    bool recebeAlgo(const Remessa& r, std::size_t a, std::size_t b) const
    {
        for (std::size_t i = a; i < b; ++i)
            if (envia(r.linhas[i].chave))
                return true;
        return false;
    }
    std::vector<ColunaDaChave> colunasDaChave;
    // What the branch holds of this copy (see db::Entrega).
    std::string primeira, ultima, talvezAte;
};

// Packs statements into exchanges that fit the branch (db::Medida::rodada);
// each exchange with the place of its first statement.
std::vector<std::pair<std::vector<std::string>, std::size_t>> empacotar(db::Connection& c, const std::vector<Instrucao>& v)
{
    const std::vector<std::size_t> inicios =
        db::agruparInstrucoes(c, v.size(), [&](std::size_t i) -> std::string_view { return v[i].texto; },
                              db::medida(c).rodada);
    std::vector<std::pair<std::vector<std::string>, std::size_t>> trocas;
    for (std::size_t k = 0; k < inicios.size(); ++k) {
        const std::size_t fim = k + 1 < inicios.size() ? inicios[k + 1] : v.size();
        std::vector<std::string> instrucoes;
        instrucoes.reserve(fim - inicios[k]);
        for (std::size_t j = inicios[k]; j < fim; ++j)
            instrucoes.push_back(v[j].texto);
        trocas.emplace_back(std::move(instrucoes), inicios[k]);
    }
    return trocas;
}

// Puts a head-office reader back on the row it stood on (or past its end)
// when it goes out of scope: sending a remessa walks its rows again.
struct VoltarAoLugar {
    explicit VoltarAoLugar(db::Query& q) : q(q), recNo(q.recNo()), fim(q.eof()) {}
    VoltarAoLugar(const VoltarAoLugar&) = delete;
    VoltarAoLugar& operator=(const VoltarAoLugar&) = delete;
    ~VoltarAoLugar()
    {
        if (recNo < 1)
            return;
        try {
            q.goTo(recNo);
            if (fim)
                q.next();
        } catch (const std::exception&) {
            // the rows are in memory: a row that was there is there
        }
    }
    db::Query& q;
    int recNo;
    bool fim;
};

class Copia {
public:
    Copia(Corrida& run, db::Query& origem, const PorChave& c)
        : run_(run), origem_(&origem), c_(c), barras_(&run.rede.central()), composicao_(c)
    {
    }

    // The head-office reader whose rows the remessas not read yet are read
    // from, from now on.
    void lerDe(db::Query& origem) { origem_ = &origem; }

    void servir(const DestinoPorChave& d) { servidas_.push_back(std::make_unique<Servida>(d)); }
    std::vector<std::unique_ptr<Servida>>& servidas() { return servidas_; }
    Corrida& run() { return run_; }

    // A head-office key read as `lida` (`chave` its plain form) that the
    // copy cannot write stops it: `antes` sends the rows before it, then
    // the error is raised.
    void barrarSeNaoCouber(const std::string& lida, const std::optional<std::string>& chave,
                           const std::function<void()>& antes);
    bool enviaAlgo() const { return !servidas_.empty(); }

    // Sends the remessa to every checked branch and commits it on all of them.
    void enviar(Remessa& r);
    // A preview's remessa: what each branch would get, recorded, nothing sent.
    void registrarSemEnviar(const Remessa& r);
    // The head office's barcodes of a remessa whose rows were read already,
    // into its rows: one query, the same as the whole copy's.
    void lerBarrasDaCentral(Remessa& r);

    // The branch that cannot hold `chave` in its key columns exactly, with
    // the column; none when every branch can. The columns' types are read
    // from each branch once.
    std::pair<Servida*, const ColunaDaChave*> semLugarPara(const std::string& chave);
    // Reads the branches' key columns now, when not read yet.
    void lerChaves()
    {
        if (!colunasLidas_)
            lerColunasDaChave();
    }

    // Tells the error, or the stop, what each branch holds of this copy.
    void contarEntregas(db::DbError& e) const
    {
        for (db::Entrega& en : entregas())
            e.addEntrega(std::move(en));
    }
    void contarEntregas(Cancelado& c) const
    {
        for (db::Entrega& en : entregas())
            c.entregas.push_back(std::move(en));
    }
    std::vector<db::Entrega> entregas() const
    {
        std::vector<db::Entrega> v;
        for (const auto& s : servidas_)
            if (!s->primeira.empty() || !s->talvezAte.empty())
                v.push_back({s->destino.filial.conexao.name(), std::string(c_.tabela), s->primeira, s->ultima,
                             s->talvezAte});
        return v;
    }

    void mostrar(const Linha& l)
    {
        run_.tela.setStatus(l.status);
        run_.tela.gauge().setProgress(l.recNo);
    }

private:
    std::string existencia(const Remessa& r, std::size_t a, std::size_t b) const
    {
        return "select distinct remessa." + std::string(colunaDaRemessa) + " from " + tabelaDasChaves(r, a, b)
               + " join " + std::string(c_.tabela) + " on " + std::string(c_.tabela) + "." + std::string(c_.chave)
               + " = remessa." + std::string(colunaDaRemessa);
    }

    std::string barrasDaCentral(const Remessa& r) const
    {
        return "select remessa." + std::string(colunaDaRemessa) + ", codbarras.* from "
               + tabelaDasChaves(r, 0, r.linhas.size()) + " join codbarras on codbarras.codprod = remessa."
               + std::string(colunaDaRemessa);
    }

    static std::unordered_set<std::string> chavesLidas(db::Connection& c, db::ResultHandle res)
    {
        db::Query leitura(&c);
        leitura.adopt(std::move(res));
        std::unordered_set<std::string> chaves;
        for (; !leitura.eof(); leitura.next()) {
            const std::string_view lida = leitura.field(0).view();
            chaves.insert(formaNormal(lida).value_or(std::string(lida)));
        }
        return chaves;
    }

    void lerBarras(Remessa& r, db::ResultHandle res)
    {
        db::Query& barras = barras_;
        barras.adopt(std::move(res));
        if (barras.eof())
            return;
        const db::Field codbarras = barras.fieldByName("codbarras");
        for (; !barras.eof(); barras.next()) {
            const std::string_view lida = barras.field(0).view();
            r.barras[formaNormal(lida).value_or(std::string(lida))].push_back(codbarras.asString());
        }
    }

    // Reads the values of the remessa's rows, once; a value that does not
    // read ends the remessa before its row (returned: where it ends) and
    // its error is kept.
    std::size_t lerValores(Remessa& r, std::exception_ptr& naoLido);
    std::vector<Instrucao> compor(const Servida& s, const std::unordered_set<std::string>& existentes,
                                  const Remessa& r, std::size_t a, std::size_t b) const;
    // Rows [a, b) of `r` to `s` in a transaction of their own, checked and
    // composed afresh; raises the error that stops it.
    void escreverSozinha(Servida& s, const Remessa& r, std::size_t a, std::size_t b);
    void reproduzir(const Remessa& r, std::size_t ate);
    void reenviar(Servida& s, const Remessa& r, std::size_t ate, const std::exception_ptr& erro);
    void lerColunasDaChave();

    Corrida& run_;
    db::Query* origem_;
    const PorChave& c_;
    db::Query barras_;  // the head office's barcodes of a remessa, read as they come
    const Composicao composicao_;
    std::vector<std::unique_ptr<Servida>> servidas_;
    bool colunasLidas_ = false;
};

void Copia::barrarSeNaoCouber(const std::string& lida, const std::optional<std::string>& chave,
                              const std::function<void()>& antes)
{
    if (!chave) {
        // The code would go into the statements' text: the run stops
        // here, once the rows before it are complete everywhere.
        antes();
        db::checkedKey(lida, c_.oQue);
        throw db::KeyError("O código " + std::string(c_.oQue) + " \"" + lida + "\" não é um número inteiro.");
    }
    if (const auto [filial, coluna] = semLugarPara(*chave); filial) {
        // Written, it would be clipped: the run stops before it.
        antes();
        db::KeyError e("O código " + std::string(c_.oQue) + " \"" + *chave + "\" não cabe na coluna " + coluna->nome
                           + " (" + coluna->tipo + ") de " + filial->destino.filial.nome + ".",
                       0, filial->conexao().name());
        e.setRegistro(std::string(c_.registro) + " " + *chave);
        throw e;
    }
}

void Copia::lerColunasDaChave()
{
    colunasLidas_ = true;
    std::string onde = "(lower(table_name) = '" + std::string(c_.tabela) + "' and lower(column_name) = '"
                       + std::string(c_.chave) + "')";
    if (c_.codigosDeBarras)
        onde += " or (lower(table_name) = 'codbarras' and lower(column_name) = 'codprod')";
    const std::string sql = "select lower(table_name), lower(column_name), lower(data_type), column_type,"
                            " numeric_precision, numeric_scale, character_maximum_length"
                            " from information_schema.columns where table_schema = database() and ("
                            + onde + ") order by lower(table_name) = 'codbarras'";
    db::Agenda agenda;
    for (auto& s : servidas_)
        agenda.pedir(db::Troca::instrucao(s->conexao(), sql, {{}, std::string(c_.tabela), {}, {}}));
    agenda.rodada();
    for (std::size_t i = 0; i < servidas_.size(); ++i) {
        db::Query q(&servidas_[i]->conexao());
        q.adopt(agenda[i].ultimaResposta());
        for (; !q.eof(); q.next())
            servidas_[i]->colunasDaChave.push_back(colunaDaChave(q.field(0).asString() + "." + q.field(1).asString(),
                                                                 q.field(2).view(), q.field(3).asString(),
                                                                 q.field(4).view(), q.field(5).view(),
                                                                 q.field(6).view()));
    }
}

void Copia::lerBarrasDaCentral(Remessa& r)
{
    if (r.linhas.empty())
        return;
    r.barras.clear();
    try {
        barras_.setText(barrasDaCentral(r));
        db::Connection& central = run_.rede.central();
        lerBarras(r, central.run(barras_.text()));
    } catch (...) {
        mostrar(r.linhas.front());
        throw;
    }
    for (LinhaLida& l : r.lidas)
        if (auto it = r.barras.find(l.chave); it != r.barras.end())
            l.barras = it->second;
}

std::pair<Servida*, const ColunaDaChave*> Copia::semLugarPara(const std::string& chave)
{
    if (!colunasLidas_)
        lerColunasDaChave();
    for (auto& s : servidas_)
        for (const ColunaDaChave& coluna : s->colunasDaChave)
            if (!coluna.cabe(chave))
                return {s.get(), &coluna};
    return {nullptr, nullptr};
}

std::size_t Copia::lerValores(Remessa& r, std::exception_ptr& naoLido)
{
    r.lidas.clear();
    r.lidas.reserve(r.linhas.size());
    for (std::size_t i = 0; i < r.linhas.size(); ++i) {
        LinhaLida l;
        l.chave = r.linhas[i].chave;
        try {
            origem_->goTo(r.linhas[i].recNo);
            l.valores = replication::lerValores(*origem_, c_.colunas);
        } catch (const db::DbError&) {
            if (i == 0) {
                mostrar(r.linhas[0]);
                throw;
            }
            naoLido = std::current_exception();
            return i;
        }
        if (auto it = r.barras.find(l.chave); it != r.barras.end())
            l.barras = it->second;
        r.lidas.push_back(std::move(l));
    }
    return r.linhas.size();
}

std::vector<Instrucao> Copia::compor(const Servida& s, const std::unordered_set<std::string>& existentes,
                                     const Remessa& r, std::size_t a, std::size_t b) const
{
    std::vector<Instrucao> out;
    std::vector<LinhaLida> filtradas;
    std::span<const LinhaLida> linhas = r.entre(a, b);
    if (s.so) {
        for (const LinhaLida& l : linhas)
            if (s.envia(l.chave))
                filtradas.push_back(l);
        linhas = filtradas;
    }
    for (std::string& t : composicao_.oQueRecebe(linhas, existentes, db::medida(s.destino.filial.conexao), s.citar))
        out.push_back({std::move(t)});
    return out;
}

void Copia::escreverSozinha(Servida& s, const Remessa& r, std::size_t a, std::size_t b)
{
    if (!s.recebeAlgo(r, a, b))
        return;
    db::Connection& conexao = s.conexao();
    db::Transaction t(conexao);  // opens a link that was lost
    const std::unordered_set<std::string> existentes = chavesLidas(conexao, conexao.run(existencia(r, a, b)));
    const std::vector<Instrucao> v = compor(s, existentes, r, a, b);
    for (const auto& troca : empacotar(conexao, v))
        conexao.runAll(troca.first);
    t.commit();
}

// After a remessa was refused: product by product, each in the branches'
// order and in a transaction of its own per branch, as the products would
// have gone one at a time. The branch that refuses one keeps none of it,
// the branches before it in the order have it, and the run stops there.
void Copia::reproduzir(const Remessa& r, std::size_t ate)
{
    for (std::size_t i = 0; i < ate; ++i)
        for (auto& s : servidas_) {
            try {
                escreverSozinha(*s, r, i, i + 1);
            } catch (db::DbError& e) {
                mostrar(r.linhas[i]);
                e.setRegistro(std::string(c_.registro) + " " + r.linhas[i].chave);
                throw;
            }
            s->recebeu(r, i + 1);
        }
}

// A branch whose commit failed, or whose answer was lost, while the others
// committed: the same remessa once more, in a new transaction (the copy by
// key writes the same rows whether the branch had them or not).
void Copia::reenviar(Servida& s, const Remessa& r, std::size_t ate, const std::exception_ptr& erro)
{
    const bool perdida = conexaoPerdida(erro);
    try {
        escreverSozinha(s, r, 0, ate);
    } catch (...) {
        if (perdida)
            s.talvezAte = r.linhas[ate - 1].chave;
        mostrar(r.linhas.front());
        throw;
    }
    s.recebeu(r, ate);
}

// The rows of a remessa that only-what-differs decided (`lida`) are
// recorded where they were decided; the whole copy sends every row: an
// insert where the branch lacks its key, else a row sent unchanged.
void Copia::registrarSemEnviar(const Remessa& r)
{
    if (r.lida)
        return;
    for (auto& s : servidas_) {
        db::Connection& conexao = s->conexao();
        const std::unordered_set<std::string> tem = chavesLidas(conexao, conexao.run(existencia(r, 0, r.linhas.size())));
        for (const Linha& l : r.linhas)
            if (tem.count(l.chave))
                run_.registro.semMudanca(s->destino.filial.loja.id, c_.tabela);
            else
                run_.registro.inserir(s->destino.filial.loja.id, c_.tabela);
    }
}

void Copia::enviar(Remessa& r)
{
    if (r.linhas.empty() || servidas_.empty())
        return;
    if (!run_.registro.escreve()) {
        registrarSemEnviar(r);
        return;
    }
    std::optional<VoltarAoLugar> voltar;
    if (!r.lida)
        voltar.emplace(*origem_);

    // The branches that receive anything of it: every one, unless only what
    // differs is sent.
    std::vector<Servida*> ativas;
    for (auto& s : servidas_)
        if (!r.lida || s->recebeAlgo(r, 0, r.linhas.size()))
            ativas.push_back(s.get());
    if (ativas.empty())
        return;

    db::Connection& central = run_.rede.central();
    std::vector<db::Transaction> transacoes;
    transacoes.reserve(ativas.size());
    for (Servida* s : ativas)
        transacoes.emplace_back(s->conexao());

    std::exception_ptr naoLido;
    std::size_t ate = r.linhas.size();
    if (!r.lida) {
        // 1. Which rows each branch has; the head office's barcodes beside.
        const db::DonoDaTroca dono{{}, std::string(c_.tabela), r.linhas.front().chave, r.linhas.back().chave};
        db::Agenda leitura;
        for (Servida* s : ativas)
            leitura.pedir(db::Troca::instrucao(s->conexao(), existencia(r, 0, r.linhas.size()), dono));
        if (c_.codigosDeBarras) {
            barras_.setText(barrasDaCentral(r));
            leitura.pedir(db::Troca::instrucao(central, barras_.text(), dono));
        }
        try {
            leitura.rodada();
            for (std::size_t i = 0; i < ativas.size(); ++i)
                ativas[i]->existentes = chavesLidas(ativas[i]->conexao(), leitura[i].ultimaResposta());
            if (c_.codigosDeBarras)
                lerBarras(r, leitura[leitura.size() - 1].ultimaResposta());
        } catch (...) {
            mostrar(r.linhas.front());
            throw;
        }

        // 2. The rows' values, read once. A head-office value that does not
        // read ends the remessa before its row (every branch reads the same).
        ate = lerValores(r, naoLido);
    }

    // 3. The writes. Each branch's leave as soon as they are composed, so
    // that its server works while the next branch's are composed; every
    // answer is awaited before anything else.
    std::vector<std::vector<std::pair<std::vector<std::string>, std::size_t>>> trocas(ativas.size());
    const db::DonoDaTroca escrita{{}, std::string(c_.tabela), r.linhas.front().chave, r.linhas[ate - 1].chave};
    db::Agenda primeiras;
    std::size_t rodadas = 0;
    for (std::size_t i = 0; i < ativas.size(); ++i) {
        db::Connection& conexao = ativas[i]->conexao();
        try {
            trocas[i] = empacotar(conexao, compor(*ativas[i], ativas[i]->existentes, r, 0, ate));
        } catch (...) {
            primeiras.aguardarTodas();
            mostrar(r.linhas.front());
            throw;
        }
        rodadas = std::max(rodadas, trocas[i].size());
        if (!trocas[i].empty())
            db::Agenda::enviar(primeiras.pedir(db::Troca::de(conexao, std::move(trocas[i][0].first), escrita)));
    }
    // The next remessa's head-office rows come in while the branches work.
    if (!r.lida)
        origem_->adiantar(db::linhasPorRemessa);
    bool recusada = false;
    for (std::size_t k = 0; k < rodadas && !recusada; ++k) {
        try {
            if (k == 0) {
                primeiras.aguardarTodas();
                primeiras.lancarPrimeiroErro();
            } else {
                db::Agenda rodada;
                for (std::size_t i = 0; i < ativas.size(); ++i)
                    if (k < trocas[i].size())
                        rodada.pedir(db::Troca::de(ativas[i]->conexao(), std::move(trocas[i][k].first), escrita));
                rodada.rodada();
            }
        } catch (const db::DbError&) {
            recusada = true;
        }
    }

    if (recusada) {
        // A branch refused a statement, or its link was lost. Every branch
        // gives the remessa back, and it goes again one product at a time:
        // when it was only the grouping, every product goes through; unless
        // the operator asked to stop meanwhile.
        transacoes.clear();
        verificarCancelamento();
        reproduzir(r, ate);
    } else {
        // 4. Every branch has taken the remessa: all commit. A branch whose
        // commit fails gets it once more.
        std::vector<db::Connection*> conexoes;
        for (Servida* s : ativas)
            conexoes.push_back(&s->conexao());
        if (ganchoAntesDaConfirmacao)
            ganchoAntesDaConfirmacao(conexoes);
        const std::vector<std::exception_ptr> erros = db::Agenda::confirmarCadaUm(conexoes);
        transacoes.clear();
        for (std::size_t i = 0; i < ativas.size(); ++i)
            if (!erros[i])
                ativas[i]->recebeu(r, ate);
        // A stop asked for meanwhile sends nothing again: a branch whose
        // answer was lost (its wait abandoned for the stop) may hold the remessa.
        const bool parar = pedidoDeCancelamento.load()
                           || std::any_of(erros.begin(), erros.end(), [](const auto& e) { return db::ehCancelamento(e); });
        if (parar && std::any_of(erros.begin(), erros.end(), [](const auto& e) { return bool(e); })) {
            for (std::size_t i = 0; i < ativas.size(); ++i)
                if (erros[i] && (db::ehCancelamento(erros[i]) || conexaoPerdida(erros[i])))
                    ativas[i]->talvezAte = r.linhas[ate - 1].chave;
            throw Cancelado();
        }
        for (std::size_t i = 0; i < ativas.size(); ++i) {
            if (!erros[i])
                continue;
            try {
                reenviar(*ativas[i], r, ate, erros[i]);
            } catch (...) {
                // The branches after it whose answer was lost may hold it too.
                for (std::size_t j = i + 1; j < ativas.size(); ++j)
                    if (erros[j] && conexaoPerdida(erros[j]))
                        ativas[j]->talvezAte = r.linhas[ate - 1].chave;
                throw;
            }
        }
    }

    if (naoLido) {
        mostrar(r.linhas[ate]);
        std::rethrow_exception(naoLido);
    }
}

// The walk's step to the next head-office row, with the gauge and a pump.
void avancar(Corrida& run, db::Query& origem, const PorChave& c)
{
    if (c.medidorDepoisDoProximo) {
        origem.next();
        run.tela.gauge().setProgress(origem.recNo());
    } else {
        run.tela.gauge().setProgress(origem.recNo());
        origem.next();
    }
    run.tela.processMessages();
}

// The copy by key when only what differs is sent, in two walks.
//
// The first compares. The head office's rows come in the order of their keys
// (whole numbers), a block at a time; each branch's server gives the digests
// of all its blocks at the start, and of the rows of a block only where the
// block's differ. What it keeps of a row that differs on a branch is its key,
// in that branch's keys to send, and whether the branch has it.
//
// The second sends, only when some branch must receive something or some
// key cannot be written. It reads the head office's rows again in its own
// order (PorChave::leitura, as the whole copy does): a branch with a second
// unique key (a barcode, an ean13 handed from one product to another) takes
// the rows in the order the whole copy gives them. The rows some branch
// must receive, gathered in remessas, go through Copia::enviar: the same
// statements, transactions and failure handling as the whole copy, each
// branch receiving only its own differing rows.
class SoDiferencas {
public:
    SoDiferencas(Copia& copia, db::Query& origem, const PorChave& c)
        : copia_(copia), run_(copia.run()), origem_(origem), c_(c), barrasDaCentral_(&run_.rede.central()),
          segunda_(&run_.rede.central(), {c.leitura.empty() ? "select * from " + std::string(c.tabela)
                                                             : std::string(c.leitura)})
    {
        barrasDaCentral_.setFluxo(true);
        segunda_.setFluxo(true);
        for (const Coluna& col : c.colunas)
            if (!col.nome.empty())
                nomes_.emplace_back(col.nome);
    }

    // Reads the columns of every server and the branches' blocks; false
    // when the head office's keys cannot be walked in blocks (they are not
    // whole-number columns): then the whole copy runs.
    ~SoDiferencas()
    {
        if (emVooAgenda_)
            emVooAgenda_->aguardarTodas();
    }
    SoDiferencas(const SoDiferencas&) = delete;
    SoDiferencas& operator=(const SoDiferencas&) = delete;

    bool comecar();
    // Both walks.
    void copiar();
    void registrar(std::size_t i, bool falta, bool comDigesto);
    // Tells the screen what was found equal.
    void contar();
    // The head office's rows in its own order (the whole copy's walk when
    // comecar() says false).
    db::Query& emOrdemDaCentral()
    {
        if (preparo_.valid())
            preparo_.get();
        return segunda_;
    }

private:
    struct LinhaDoBloco {
        Linha linha;
        LinhaLida lida;
        std::vector<std::optional<std::string>> digestos;  // by rendering
    };
    struct Bloco {
        std::string nome;
        std::vector<LinhaDoBloco> linhas;
        std::vector<bool> comparar;  // by branch: its rows are asked for
    };
    struct PorLoja {
        bool comparavel = false;  // its columns are all there; else every row goes
        std::size_t forma = 0;    // its rendering, among formas_
        std::map<std::string, BlocoDaLoja> blocos;
        std::uint64_t iguais = 0, blocosIguais = 0, blocosEnviados = 0;
    };
    struct Forma {
        std::vector<ColunaNaLoja> colunas;  // key, then the copy's columns
        ColunaNaLoja barras;
    };

    std::vector<std::string> colunasDoDigesto() const
    {
        std::vector<std::string> v{std::string(c_.chave)};
        v.insert(v.end(), nomes_.begin(), nomes_.end());
        return v;
    }
    // The digest of a row on the branch of `i`, as it keeps the columns.
    std::string digestoNaLoja(std::size_t i) const
    {
        const Forma& f = formas_[lojas_[i].forma];
        return sqlDoDigesto("t", colunasDoDigesto(), f.colunas,
                            c_.codigosDeBarras ? "t.`" + std::string(c_.chave) + "`" : "", &f.barras);
    }
    std::optional<std::string> digesto(const LinhaLida& l, const Forma& f) const;
    void lerBarras(LinhaLida& l);
    // The first walk.
    void compararBlocos();
    void fecharBloco();
    // Asks the branches for their rows of the blocks that differ.
    void pedirLinhas();
    // Compares the rows asked for with the branches' own.
    void resolver();
    // Every block read so far compared.
    void acabar()
    {
        fecharBloco();
        resolver();
        pedirLinhas();
        resolver();
    }
    // The second walk will run: its session to the head office connects
    // meanwhile.
    void haveraSegunda()
    {
        if (!segundaPedida_) {
            segundaPedida_ = true;
            preparo_ = prepararAoLado(segunda_);
        }
    }
    // The second walk.
    void enviar();
    // Whether some branch is sent the row of `chave`.
    bool vai(const std::string& chave) const
    {
        for (const auto& e : envia_)
            if (e.count(chave))
                return true;
        return false;
    }
    // Sends a remessa of the second walk, each branch its share.
    void enviarRemessa(Remessa& r);
    // The branches' answers with their blocks, taken once.
    void lerBlocosDasLojas()
    {
        if (blocosLidos_)
            return;
        blocosLidos_ = true;
        blocosPedidos_.aguardarTodas();
        blocosPedidos_.lancarPrimeiroErro();
        for (std::size_t k = 0; k < pedidas_.size(); ++k) {
            db::Query q(&copia_.servidas()[pedidas_[k]]->conexao());
            q.adopt(blocosPedidos_[k].ultimaResposta());
            lojas_[pedidas_[k]].blocos = lerBlocos(q);
        }
    }
    void mostrar(const Linha& l)
    {
        run_.tela.setStatus(l.status);
        run_.tela.gauge().setProgress(l.recNo);
    }

    Copia& copia_;
    Corrida& run_;
    db::Query& origem_;
    const PorChave& c_;
    std::vector<std::string> nomes_;
    db::Query barrasDaCentral_;  // codprod, codbarras in the order of codprod
    bool barrasNoFim_ = false;
    std::vector<PorLoja> lojas_;  // beside copia_.servidas()
    std::vector<Forma> formas_;
    Bloco atual_;
    std::vector<Bloco> pendentes_;
    std::size_t linhasPendentes_ = 0;
    std::vector<Bloco> emVoo_;  // blocks whose rows were asked for
    std::unique_ptr<db::Agenda> emVooAgenda_;
    std::vector<std::size_t> emVooPedidas_;
    // By branch: the keys of the rows it is sent, and those of them it has.
    std::vector<std::unordered_set<std::string>> envia_, existentes_;
    std::unordered_set<std::string> repetidas_;  // keys the head office holds more than once
    db::Query segunda_;     // the second walk's reader, in the head office's order
    bool segundaPedida_ = false;
    std::future<void> preparo_;  // its session connecting (waited for before segunda_ goes)
    db::Agenda blocosPedidos_;
    db::AguardarAoSair aguardarBlocos_{blocosPedidos_};
    std::vector<std::size_t> pedidas_;
    bool blocosLidos_ = false;
};

bool SoDiferencas::comecar()
{
    std::future<void> barras;
    if (c_.codigosDeBarras)
        barras = prepararAoLado(barrasDaCentral_);
    auto& servidas = copia_.servidas();
    std::vector<std::string_view> tabelas{c_.tabela};
    if (c_.codigosDeBarras)
        tabelas.push_back("codbarras");
    const std::string consulta = EsquemaDaLoja::consulta(tabelas);
    const db::DonoDaTroca dono{{}, std::string(c_.tabela), {}, {}};

    db::Agenda esquemas;
    for (auto& s : servidas)
        esquemas.pedir(db::Troca::de(s->conexao(), {"set session group_concat_max_len = 67108864", consulta}, dono));
    esquemas.pedir(db::Troca::instrucao(run_.rede.central(), consulta, dono));
    esquemas.rodada();
    EsquemaDaLoja central;
    {
        db::Query q(&run_.rede.central());
        q.adopt(esquemas[servidas.size()].ultimaResposta());
        central.ler(q);
    }
    if (!central.coluna(c_.tabela, c_.chave).inteira()
        || (c_.codigosDeBarras && !central.coluna("codbarras", "codprod").inteira()))
        return false;

    const std::vector<std::string> colunas = colunasDoDigesto();
    std::map<std::string, std::size_t> porDescricao;
    lojas_.resize(servidas.size());
    for (std::size_t i = 0; i < servidas.size(); ++i) {
        EsquemaDaLoja e;
        db::Query q(&servidas[i]->conexao());
        q.adopt(esquemas[i].ultimaResposta());
        e.ler(q);
        Forma f;
        bool todas = true;
        std::string descricao;
        for (const std::string& nome : colunas) {
            f.colunas.push_back(e.coluna(c_.tabela, nome));
            todas = todas && f.colunas.back().existe;
            descricao += f.colunas.back().descricao() + ";";
        }
        if (c_.codigosDeBarras) {
            f.barras = e.coluna("codbarras", "codbarras");
            todas = todas && f.barras.existe && e.coluna("codbarras", "codprod").existe;
            descricao += f.barras.descricao();
        }
        lojas_[i].comparavel = todas;
        auto [it, nova] = porDescricao.emplace(descricao, formas_.size());
        if (nova)
            formas_.push_back(std::move(f));
        lojas_[i].forma = it->second;
    }

    // Every block of every branch that can be compared, in one exchange
    // each, digested while the head office's rows are read (the key
    // columns' check goes first: nothing else may be in the way).
    copia_.lerChaves();
    for (std::size_t i = 0; i < servidas.size(); ++i)
        if (lojas_[i].comparavel) {
            const std::string blocos =
                sqlDosBlocos(c_.tabela, digestoNaLoja(i), sqlDoBlocoDaChave(c_.chave));
            blocosPedidos_.pedir(db::Troca::instrucao(servidas[i]->conexao(), blocos, dono));
            pedidas_.push_back(i);
        }
    blocosPedidos_.enviarTodas();
    if (c_.codigosDeBarras) {
        barras.get();
        barrasDaCentral_.setLines({"select codprod, codbarras from codbarras where codprod is not null order by codprod"});
        barrasDaCentral_.open();
        barrasNoFim_ = barrasDaCentral_.eof();
    }
    return true;
}

void SoDiferencas::lerBarras(LinhaLida& l)
{
    // Both are in the order of their keys: the barcodes of keys before this
    // one belong to no head-office product.
    while (!barrasNoFim_) {
        const std::string_view lida = barrasDaCentral_.field(0).view();
        const std::optional<std::string> chave = formaNormal(lida);
        if (chave && comparar(*chave, l.chave) > 0)
            break;
        if (chave && *chave == l.chave)
            l.barras.push_back(barrasDaCentral_.field(1).asString());
        barrasDaCentral_.next();
        barrasNoFim_ = barrasDaCentral_.eof();
    }
}

std::optional<std::string> SoDiferencas::digesto(const LinhaLida& l, const Forma& f) const
{
    thread_local DigestoDaLinha d;
    bool ok = d.parte(db::Value::ofString(l.chave), f.colunas[0]);
    for (std::size_t i = 0; ok && i < l.valores.size(); ++i)
        ok = d.parte(l.valores[i], f.colunas[i + 1]);
    if (ok && c_.codigosDeBarras) {
        const std::optional<std::string> barras = barrasComoALojaMostra(l.barras, f.barras);
        ok = barras.has_value();
        if (ok)
            d.parte(*barras);
    }
    if (!ok) {
        d.hex();  // starts afresh
        return std::nullopt;
    }
    return d.hex();
}

void SoDiferencas::copiar()
{
    compararBlocos();
    enviar();
}

void SoDiferencas::compararBlocos()
{
    while (!origem_.eof()) {
        std::string lida = origem_.fieldByName(c_.chave).asString();
        const std::optional<std::string> chave = formaNormal(lida);
        std::string status = textoContado(std::string(c_.rotulo), origem_.recNo(), run_.QtRegistros);
        run_.tela.setStatus(status);
        // A key that cannot be written stops the run where the head office's
        // order meets it, in the second walk.
        if (!chave || copia_.semLugarPara(*chave).first) {
            haveraSegunda();
            avancar(run_, origem_, c_);
            continue;
        }
        const std::string bloco = blocoDaChave(*chave);
        if (bloco != atual_.nome && !atual_.linhas.empty())
            fecharBloco();
        atual_.nome = bloco;

        LinhaDoBloco l{{origem_.recNo(), *chave, std::move(status)}, {}, {}};
        l.lida.chave = *chave;
        bool lido = true;
        try {
            l.lida.valores = replication::lerValores(origem_, c_.colunas);
        } catch (const db::DbError&) {
            // Sent to every branch: the second walk stops on it, once the
            // rows before it are written everywhere.
            lido = false;
        }
        if (c_.codigosDeBarras)
            lerBarras(l.lida);
        // A key met twice: which of its rows a branch ends with depends on
        // the head office's order, so it goes (every one of its rows).
        const bool repetida = !atual_.linhas.empty() && atual_.linhas.back().linha.chave == *chave;
        for (const Forma& f : formas_)
            l.digestos.push_back(lido && !repetida ? digesto(l.lida, f) : std::nullopt);
        l.lida.valores.clear();  // the digests are what the comparison needs
        l.lida.barras.clear();
        if (repetida) {
            repetidas_.insert(*chave);
            atual_.linhas.back() = std::move(l);
        }
        else
            atual_.linhas.push_back(std::move(l));
        avancar(run_, origem_, c_);
    }
    acabar();
}

void SoDiferencas::enviar()
{
    if (!segundaPedida_)
        return;  // nothing differs anywhere
    db::Query& origem = emOrdemDaCentral();
    try {
        origem.open();
    } catch (...) {
        run_.tela.setStatus(textoContado(std::string(c_.rotulo), 1, run_.QtRegistros));
        throw;
    }
    Remessa r;
    const auto mandar = [&] {
        enviarRemessa(r);
        r = Remessa{};
    };
    while (!origem.eof()) {
        std::string lida = origem.fieldByName(c_.chave).asString();
        const std::optional<std::string> chave = formaNormal(lida);
        std::string status = textoContado(std::string(c_.rotulo), origem.recNo(), run_.QtRegistros);
        run_.tela.setStatus(status);
        copia_.barrarSeNaoCouber(lida, chave, mandar);
        if (vai(*chave)) {
            // A key met twice goes in the next remessa, as in the whole copy.
            if (r.chaves.count(*chave))
                mandar();
            Linha linha{origem.recNo(), *chave, std::move(status)};
            LinhaLida l;
            l.chave = *chave;
            try {
                l.valores = replication::lerValores(origem, c_.colunas);
            } catch (const db::DbError&) {
                // The rows before it are written everywhere; the run stops on it.
                mandar();
                mostrar(linha);
                throw;
            }
            r.chaves.insert(*chave);
            r.linhas.push_back(std::move(linha));
            r.lidas.push_back(std::move(l));
            if (r.linhas.size() >= linhasPorRemessa)
                mandar();
        }
        avancar(run_, origem, c_);
    }
    mandar();
}

void SoDiferencas::enviarRemessa(Remessa& r)
{
    if (r.linhas.empty())
        return;
    r.lida = true;
    if (c_.codigosDeBarras)
        copia_.lerBarrasDaCentral(r);
    auto& servidas = copia_.servidas();
    for (std::size_t i = 0; i < servidas.size(); ++i) {
        Servida& s = *servidas[i];
        s.so.emplace();
        s.existentes.clear();
        if (i >= envia_.size())
            continue;
        for (const Linha& l : r.linhas) {
            if (envia_[i].count(l.chave))
                s.so->insert(l.chave);
            if (existentes_[i].count(l.chave))
                s.existentes.insert(l.chave);
        }
    }
    copia_.enviar(r);
    // A key the head office holds twice is met again: the branch has it now.
    for (std::size_t i = 0; i < servidas.size() && i < existentes_.size(); ++i)
        for (const std::string& chave : *servidas[i]->so)
            if (repetidas_.count(chave))
                existentes_[i].insert(chave);
}

void SoDiferencas::fecharBloco()
{
    lerBlocosDasLojas();
    if (atual_.linhas.empty())
        return;
    Bloco b = std::move(atual_);
    atual_ = {};
    b.comparar.assign(lojas_.size(), false);
    std::vector<std::optional<std::string>> porForma(formas_.size());
    for (std::size_t f = 0; f < formas_.size(); ++f) {
        std::vector<std::string> linhas;
        for (const LinhaDoBloco& l : b.linhas) {
            if (!l.digestos[f])
                break;
            linhas.push_back(*l.digestos[f]);
        }
        if (linhas.size() == b.linhas.size())
            porForma[f] = digestoDoBloco(std::move(linhas));
    }
    bool algum = false;
    for (std::size_t i = 0; i < lojas_.size(); ++i) {
        PorLoja& loja = lojas_[i];
        if (loja.comparavel) {
            if (blocoIgual(loja.blocos, b.nome, b.linhas.size(), porForma[loja.forma])) {
                loja.iguais += b.linhas.size();
                ++loja.blocosIguais;
                continue;
            }
        }
        b.comparar[i] = true;
        algum = true;
    }
    if (!algum)
        return;
    linhasPendentes_ += b.linhas.size();
    pendentes_.push_back(std::move(b));
    if (linhasPendentes_ >= linhasPorRemessa) {
        resolver();
        pedirLinhas();
    }
}

void SoDiferencas::pedirLinhas()
{
    if (pendentes_.empty())
        return;
    auto& servidas = copia_.servidas();
    const std::string chave = "t.`" + std::string(c_.chave) + "`";
    const db::DonoDaTroca dono{{}, std::string(c_.tabela), pendentes_.front().linhas.front().linha.chave,
                               pendentes_.back().linhas.back().linha.chave};

    // The rows of the blocks that differ, from each branch they differ on:
    // asked for now, taken while the next block is read.
    emVoo_ = std::move(pendentes_);
    pendentes_.clear();
    linhasPendentes_ = 0;
    emVooPedidas_.clear();
    emVooAgenda_ = std::make_unique<db::Agenda>();
    for (std::size_t i = 0; i < servidas.size(); ++i) {
        std::string onde;
        for (const Bloco& b : emVoo_)
            if (b.comparar[i])
                onde += (onde.empty() ? "" : " or ") + chave + " " + faixaDoBloco(b.nome);
        if (onde.empty())
            continue;
        const std::string sql = "select " + chave + ", "
                                + (lojas_[i].comparavel ? digestoNaLoja(i) : std::string("''")) + " from "
                                + std::string(c_.tabela) + " as t where " + onde;
        emVooAgenda_->pedir(db::Troca::instrucao(servidas[i]->conexao(), sql, dono));
        emVooPedidas_.push_back(i);
    }
    emVooAgenda_->enviarTodas();
}

void SoDiferencas::resolver()
{
    if (!emVooAgenda_)
        return;
    auto& servidas = copia_.servidas();
    std::vector<std::unordered_map<std::string, std::vector<std::string>>> daLoja(servidas.size());
    try {
        emVooAgenda_->aguardarTodas();
        emVooAgenda_->lancarPrimeiroErro();
        for (std::size_t k = 0; k < emVooPedidas_.size(); ++k) {
            db::Query q(&servidas[emVooPedidas_[k]]->conexao());
            q.adopt((*emVooAgenda_)[k].ultimaResposta());
            for (; !q.eof(); q.next()) {
                const std::string_view lida = q.field(0).view();
                daLoja[emVooPedidas_[k]][formaNormal(lida).value_or(std::string(lida))].push_back(q.field(1).asString());
            }
        }
    } catch (...) {
        emVooAgenda_.reset();
        if (!emVoo_.empty())
            mostrar(emVoo_.front().linhas.front().linha);
        throw;
    }
    emVooAgenda_.reset();

    // Which rows each branch is sent, and which keys it has; the rows that
    // go wait for a remessa's worth.
    if (envia_.size() != servidas.size()) {
        envia_.resize(servidas.size());
        existentes_.resize(servidas.size());
    }
    for (Bloco& b : emVoo_) {
        std::vector<bool> enviouDoBloco(servidas.size(), false);
        for (LinhaDoBloco& l : b.linhas) {
            bool difere = false;
            for (std::size_t i = 0; i < servidas.size(); ++i) {
                if (!b.comparar[i])
                    continue;
                const auto it = daLoja[i].find(l.linha.chave);
                const std::optional<std::string>& meu = l.digestos[lojas_[i].forma];
                const bool igual = lojas_[i].comparavel && meu && it != daLoja[i].end() && it->second.size() == 1
                                   && it->second.front() == *meu;
                if (igual) {
                    ++lojas_[i].iguais;
                    continue;
                }
                registrar(i, it == daLoja[i].end(), lojas_[i].comparavel && meu);
                envia_[i].insert(l.linha.chave);
                if (it != daLoja[i].end())
                    existentes_[i].insert(l.linha.chave);
                enviouDoBloco[i] = true;
                difere = true;
            }
            if (difere)
                haveraSegunda();
        }
        for (std::size_t i = 0; i < servidas.size(); ++i)
            if (b.comparar[i])
                ++(enviouDoBloco[i] ? lojas_[i].blocosEnviados : lojas_[i].blocosIguais);
    }
    emVoo_.clear();
}

// What branch `i` is sent of a row (registro.h): an insert where it lacks
// the key, else an update, or a row sent unchanged when no digest tells.
void SoDiferencas::registrar(std::size_t i, bool falta, bool comDigesto)
{
    Registro& r = run_.registro;
    const std::string& loja = copia_.servidas()[i]->destino.filial.loja.id;
    if (falta)
        r.inserir(loja, c_.tabela);
    else if (comDigesto)
        r.atualizar(loja, c_.tabela);
    else
        r.semMudanca(loja, c_.tabela);
}

void SoDiferencas::contar()
{
    auto& servidas = copia_.servidas();
    for (std::size_t i = 0; i < servidas.size() && i < lojas_.size(); ++i)
        run_.tela.comparados(servidas[i]->destino.filial.loja.id, c_.tabela,
                             {lojas_[i].iguais, lojas_[i].blocosIguais, lojas_[i].blocosEnviados});
}

}  // namespace

std::function<void(std::span<db::Connection* const>)> ganchoAntesDaConfirmacao;

void copiarPorChave(Corrida& run, db::Query& origem, const PorChave& c, std::span<const DestinoPorChave> ordem)
{
    Copia copia(run, origem, c);
    for (const DestinoPorChave& d : ordem)
        if (run.marcada(d.filial))
            copia.servir(d);
    const bool enviada = copia.enviaAlgo();

    std::optional<SoDiferencas> diferencas;
    db::Query* leitura = &origem;
    if (enviada && run.pedido.soDiferencas) {
        diferencas.emplace(copia, origem, c);
        if (diferencas->comecar()) {
            try {
                diferencas->copiar();
            } catch (db::DbError& e) {
                diferencas->contar();
                copia.contarEntregas(e);
                throw;
            } catch (Cancelado& e) {
                diferencas->contar();
                copia.contarEntregas(e);
                throw;
            }
            diferencas->contar();
            return;
        }
        // The keys cannot be walked in blocks: the whole copy, in the head
        // office's own order.
        leitura = &diferencas->emOrdemDaCentral();
        leitura->open();
        copia.lerDe(*leitura);
    }

    db::Query& origemDaCopia = *leitura;
    try {
        while (!origemDaCopia.eof()) {
            Remessa r;
            while (!origemDaCopia.eof() && r.linhas.size() < linhasPorRemessa) {
                std::string lida = origemDaCopia.fieldByName(c.chave).asString();
                const std::optional<std::string> chave = formaNormal(lida);
                // A key met twice goes in the next remessa, which reads it again.
                if (enviada && chave && r.chaves.count(*chave))
                    break;
                std::string status = textoContado(std::string(c.rotulo), origemDaCopia.recNo(), run.QtRegistros);
                run.tela.setStatus(status);
                if (enviada) {
                    copia.barrarSeNaoCouber(lida, chave, [&] { copia.enviar(r); });
                    r.chaves.insert(*chave);
                    r.linhas.push_back({origemDaCopia.recNo(), *chave, std::move(status)});
                }
                avancar(run, origemDaCopia, c);
            }
            copia.enviar(r);
        }
    } catch (db::DbError& e) {
        copia.contarEntregas(e);
        throw;
    } catch (Cancelado& e) {
        copia.contarEntregas(e);
        throw;
    }
}

}  // namespace replication
