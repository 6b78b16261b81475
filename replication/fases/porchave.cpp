#include "porchave.h"

#include "composicao.h"
#include "db/agenda/agenda.h"
#include "db/error.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace replication {

namespace {

// A key as every statement of the copy writes and compares it: a whole
// number in its plain form ("+007", "7.00" and "7" are all "7"; "-0" is
// "0"). None for anything else (a fraction, a text).
std::optional<std::string> formaNormal(std::string_view chave)
{
    bool negativo = false;
    if (!chave.empty() && (chave.front() == '-' || chave.front() == '+')) {
        negativo = chave.front() == '-';
        chave.remove_prefix(1);
    }
    const std::size_t ponto = chave.find('.');
    if (ponto != std::string_view::npos) {
        if (chave.substr(ponto + 1).find_first_not_of('0') != std::string_view::npos)
            return std::nullopt;
        chave = chave.substr(0, ponto);
    }
    if (chave.empty() || chave.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const std::size_t digito = chave.find_first_not_of('0');
    if (digito == std::string_view::npos)
        return "0";
    return (negativo ? "-" : "") + std::string(chave.substr(digito));
}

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

class Copia {
public:
    Copia(Corrida& run, db::Query& origem, const PorChave& c)
        : run_(run), origem_(origem), c_(c), barras_(&run.rede.central()), composicao_(c)
    {
    }

    void servir(const DestinoPorChave& d) { servidas_.push_back(std::make_unique<Servida>(d)); }
    bool enviaAlgo() const { return !servidas_.empty(); }

    // Sends the remessa to every checked branch and commits it on all of them.
    void enviar(Remessa& r);

    // The branch that cannot hold `chave` in its key columns exactly, with
    // the column; none when every branch can. The columns' types are read
    // from each branch once.
    std::pair<Servida*, const ColunaDaChave*> semLugarPara(const std::string& chave);

    // Tells the error what each branch holds of this copy.
    void contarEntregas(db::DbError& e) const
    {
        for (const auto& s : servidas_)
            if (!s->primeira.empty() || !s->talvezAte.empty())
                e.addEntrega({s->destino.filial.conexao.name(), std::string(c_.tabela), s->primeira, s->ultima,
                              s->talvezAte});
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
    db::Query& origem_;
    const PorChave& c_;
    db::Query barras_;  // the head office's barcodes of a remessa, read as they come
    const Composicao composicao_;
    std::vector<std::unique_ptr<Servida>> servidas_;
    bool colunasLidas_ = false;
};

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
            origem_.goTo(r.linhas[i].recNo);
            l.valores = replication::lerValores(origem_, c_.colunas);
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
    for (std::string& t : composicao_.oQueRecebe(r.entre(a, b), existentes, db::medida(s.destino.filial.conexao),
                                                 s.citar))
        out.push_back({std::move(t)});
    return out;
}

void Copia::escreverSozinha(Servida& s, const Remessa& r, std::size_t a, std::size_t b)
{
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

void Copia::enviar(Remessa& r)
{
    if (r.linhas.empty() || servidas_.empty())
        return;
    const int aqui = origem_.recNo();
    const bool noFim = origem_.eof();
    struct Voltar {
        db::Query& q;
        int recNo;
        bool fim;
        ~Voltar()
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
    } voltar{origem_, aqui, noFim};

    db::Connection& central = run_.rede.central();
    std::vector<db::Transaction> transacoes;
    transacoes.reserve(servidas_.size());
    for (auto& s : servidas_)
        transacoes.emplace_back(s->conexao());

    // 1. Which rows each branch has; the head office's barcodes beside.
    const db::DonoDaTroca dono{{}, std::string(c_.tabela), r.linhas.front().chave, r.linhas.back().chave};
    db::Agenda leitura;
    for (auto& s : servidas_)
        leitura.pedir(db::Troca::instrucao(s->conexao(), existencia(r, 0, r.linhas.size()), dono));
    if (c_.codigosDeBarras) {
        barras_.setText(barrasDaCentral(r));
        leitura.pedir(db::Troca::instrucao(central, barras_.text(), dono));
    }
    try {
        leitura.rodada();
        for (std::size_t i = 0; i < servidas_.size(); ++i)
            servidas_[i]->existentes = chavesLidas(servidas_[i]->conexao(), leitura[i].ultimaResposta());
        if (c_.codigosDeBarras)
            lerBarras(r, leitura[leitura.size() - 1].ultimaResposta());
    } catch (...) {
        mostrar(r.linhas.front());
        throw;
    }

    // 2. The rows' values, read once. A head-office value that does not
    // read ends the remessa before its row (every branch reads the same).
    std::exception_ptr naoLido;
    const std::size_t ate = lerValores(r, naoLido);
    std::vector<std::vector<Instrucao>> escritas(servidas_.size());

    // 3. The writes. Each branch's leave as soon as they are composed, so
    // that its server works while the next branch's are composed; every
    // answer is awaited before anything else.
    std::vector<std::vector<std::pair<std::vector<std::string>, std::size_t>>> trocas(servidas_.size());
    const db::DonoDaTroca escrita{{}, std::string(c_.tabela), r.linhas.front().chave, r.linhas[ate - 1].chave};
    db::Agenda primeiras;
    std::size_t rodadas = 0;
    for (std::size_t i = 0; i < servidas_.size(); ++i) {
        db::Connection& conexao = servidas_[i]->conexao();
        try {
            escritas[i] = compor(*servidas_[i], servidas_[i]->existentes, r, 0, ate);
            trocas[i] = empacotar(conexao, escritas[i]);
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
    origem_.adiantar(db::linhasPorRemessa);
    bool recusada = false;
    for (std::size_t k = 0; k < rodadas && !recusada; ++k) {
        try {
            if (k == 0) {
                primeiras.aguardarTodas();
                primeiras.lancarPrimeiroErro();
            } else {
                db::Agenda rodada;
                for (std::size_t i = 0; i < servidas_.size(); ++i)
                    if (k < trocas[i].size())
                        rodada.pedir(db::Troca::de(servidas_[i]->conexao(), std::move(trocas[i][k].first), escrita));
                rodada.rodada();
            }
        } catch (const db::DbError&) {
            recusada = true;
        }
    }

    if (recusada) {
        // A branch refused a statement, or its link was lost. Every branch
        // gives the remessa back, and it goes again one product at a time:
        // when it was only the grouping, every product goes through.
        transacoes.clear();
        reproduzir(r, ate);
    } else {
        // 4. Every branch has taken the remessa: all commit. A branch whose
        // commit fails gets it once more.
        std::vector<db::Connection*> conexoes;
        for (auto& s : servidas_)
            conexoes.push_back(&s->conexao());
        if (ganchoAntesDaConfirmacao)
            ganchoAntesDaConfirmacao(conexoes);
        const std::vector<std::exception_ptr> erros = db::Agenda::confirmarCadaUm(conexoes);
        transacoes.clear();
        for (std::size_t i = 0; i < servidas_.size(); ++i)
            if (!erros[i])
                servidas_[i]->recebeu(r, ate);
        for (std::size_t i = 0; i < servidas_.size(); ++i) {
            if (!erros[i])
                continue;
            try {
                reenviar(*servidas_[i], r, ate, erros[i]);
            } catch (...) {
                // The branches after it whose answer was lost may hold it too.
                for (std::size_t j = i + 1; j < servidas_.size(); ++j)
                    if (erros[j] && conexaoPerdida(erros[j]))
                        servidas_[j]->talvezAte = r.linhas[ate - 1].chave;
                throw;
            }
        }
    }

    if (naoLido) {
        mostrar(r.linhas[ate]);
        std::rethrow_exception(naoLido);
    }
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

    try {
        while (!origem.eof()) {
            Remessa r;
            while (!origem.eof() && r.linhas.size() < linhasPorRemessa) {
                std::string lida = origem.fieldByName(c.chave).asString();
                const std::optional<std::string> chave = formaNormal(lida);
                // A key met twice goes in the next remessa, which reads it again.
                if (enviada && chave && r.chaves.count(*chave))
                    break;
                std::string status = textoContado(std::string(c.rotulo), origem.recNo(), run.QtRegistros);
                run.tela.setStatus(status);
                if (enviada && !chave) {
                    // The code would go into the statements' text: the run stops
                    // here, once the rows before it are complete everywhere.
                    copia.enviar(r);
                    db::checkedKey(lida, c.oQue);
                    throw db::KeyError("O código " + std::string(c.oQue) + " \"" + lida + "\" não é um número inteiro.");
                }
                if (enviada) {
                    if (const auto [filial, coluna] = copia.semLugarPara(*chave); filial) {
                        // Written, it would be clipped: the run stops before it.
                        copia.enviar(r);
                        db::KeyError e("O código " + std::string(c.oQue) + " \"" + *chave + "\" não cabe na coluna "
                                           + coluna->nome + " (" + coluna->tipo + ") de " + filial->destino.filial.nome
                                           + ".",
                                       0, filial->conexao().name());
                        e.setRegistro(std::string(c.registro) + " " + *chave);
                        throw e;
                    }
                    r.chaves.insert(*chave);
                    r.linhas.push_back({origem.recNo(), *chave, std::move(status)});
                }
                if (c.medidorDepoisDoProximo) {
                    origem.next();
                    run.tela.gauge().setProgress(origem.recNo());
                } else {
                    run.tela.gauge().setProgress(origem.recNo());
                    origem.next();
                }
                run.tela.processMessages();
            }
            copia.enviar(r);
        }
    } catch (db::DbError& e) {
        copia.contarEntregas(e);
        throw;
    }
}

}  // namespace replication
