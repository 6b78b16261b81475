#include "porchave.h"

#include "envio.h"
#include "db/error.h"

#include <exception>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace replication {

namespace {

// The number a whole-number key stands for, as the server writes it:
// "007" and "7" are one key.
std::string numeroDaChave(std::string_view chave)
{
    const bool negativo = !chave.empty() && chave.front() == '-';
    if (negativo)
        chave.remove_prefix(1);
    while (chave.size() > 1 && chave.front() == '0')
        chave.remove_prefix(1);
    if (chave == "0" || chave.empty())
        return "0";
    return (negativo ? "-" : "") + std::string(chave);
}

// One head-office row of a remessa.
struct Linha {
    int recNo;
    std::string chave;   // as read (a whole number)
    std::string numero;  // numeroDaChave(chave)
    std::string status;  // its counted status text
};

struct CodigoDeBarras {
    std::string codprod, codbarras;
};

struct Remessa {
    std::vector<Linha> linhas;
    std::unordered_set<std::string> numeros;
    std::unordered_map<std::string, std::vector<CodigoDeBarras>> barras;  // by numero
};

// A statement for a branch and the row it is about (several: none).
constexpr std::size_t variasLinhas = std::size_t(-1);
struct Instrucao {
    std::string texto;
    std::size_t linha;
};

// Multi-row inserts are cut once they reach this size, and before they would
// outgrow what the branch takes in one statement.
constexpr std::size_t tamanhoDoInsert = 512u << 10;

// The keys of rows [a, b) as a table with one column, compared with the
// branch's own by the server itself, as the single-row check compares them.
constexpr std::string_view colunaDaChave = "chave_da_remessa";

std::string tabelaDasChaves(const Remessa& r, std::size_t a, std::size_t b)
{
    std::string t = "(select ";
    for (std::size_t i = a; i < b; ++i) {
        if (i > a)
            t += " union all select ";
        t += r.linhas[i].chave;
        if (i == a) {
            t += " as ";
            t += colunaDaChave;
        }
    }
    return t + ") as remessa";
}

std::string listaDasChaves(const Remessa& r, std::size_t a, std::size_t b)
{
    std::string l;
    for (std::size_t i = a; i < b; ++i) {
        if (i > a)
            l += ',';
        l += r.linhas[i].chave;
    }
    return l;
}

// A checked branch and what is composed for it.
struct Servida {
    Servida(const DestinoPorChave& d, const PorChave& c) : destino(d), valores(&d.filial.conexao)
    {
        // The values of one inserted row, in the order of the column lines.
        std::string linha = "(";
        for (const Coluna& col : c.colunas)
            if (!col.nome.empty())
                linha.append(":").append(col.nome).append(",");
        valores.setLines({linha});
    }
    const DestinoPorChave& destino;
    db::Query valores;
    std::unordered_set<std::string> existentes;  // numeros the branch has
};

class Copia {
public:
    Copia(Corrida& run, db::Query& origem, const PorChave& c) : run_(run), origem_(origem), c_(c)
    {
        cabecaDoInsert_ = "insert into " + std::string(c.tabela) + " (";
        for (const Coluna& col : c.colunas)
            if (!col.nome.empty())
                cabecaDoInsert_.append(col.nome).append(", ");
        cabecaDoInsert_.append(c.chave).append(")\r\nvalues ");
    }

    void servir(const DestinoPorChave& d) { servidas_.push_back(std::make_unique<Servida>(d, c_)); }
    bool enviaAlgo() const { return !servidas_.empty(); }

    // Sends the remessa to every checked branch and commits it on all of them.
    void enviar(Remessa& r);

private:
    std::string existencia(const Remessa& r) const
    {
        return "select distinct remessa." + std::string(colunaDaChave) + " from " + tabelaDasChaves(r, 0, r.linhas.size())
               + " join " + std::string(c_.tabela) + " on " + std::string(c_.tabela) + "." + std::string(c_.chave)
               + " = remessa." + std::string(colunaDaChave);
    }

    std::string barrasDaCentral(const Remessa& r) const
    {
        return "select remessa." + std::string(colunaDaChave) + ", codbarras.* from " + tabelaDasChaves(r, 0, r.linhas.size())
               + " join codbarras on codbarras.codprod = remessa." + std::string(colunaDaChave);
    }

    static std::unordered_set<std::string> numerosLidos(db::Connection& c, db::ResultHandle res)
    {
        db::Query leitura(&c);
        leitura.adopt(std::move(res));
        std::unordered_set<std::string> numeros;
        for (; !leitura.eof(); leitura.next())
            numeros.insert(numeroDaChave(leitura.field(0).view()));
        return numeros;
    }

    void lerBarras(Remessa& r, db::ResultHandle res)
    {
        db::Query& barras = run_.componentes.qryBarras;
        barras.adopt(std::move(res));
        if (barras.eof())
            return;
        const db::Field codprod = barras.fieldByName("codprod");
        const db::Field codbarras = barras.fieldByName("codbarras");
        for (; !barras.eof(); barras.next())
            r.barras[numeroDaChave(barras.field(0).view())].push_back({codprod.asString(), codbarras.asString()});
    }

    void compor(Servida& s, const std::unordered_set<std::string>& existentes, const Remessa& r, std::size_t a,
                std::size_t b, std::vector<Instrucao>& out);
    void comporSeparado(Servida& s, const std::unordered_set<std::string>& existentes, const Remessa& r, std::size_t ate,
                        std::vector<Instrucao>& out)
    {
        for (std::size_t i = 0; i < ate; ++i)
            compor(s, existentes, r, i, i + 1, out);
    }
    std::size_t linhaRecusada(Servida& s, const Remessa& r, std::size_t ate);
    void mostrar(const Linha& l)
    {
        run_.tela.setStatus(l.status);
        run_.tela.gauge().setProgress(l.recNo);
    }

    Corrida& run_;
    db::Query& origem_;
    const PorChave& c_;
    std::string cabecaDoInsert_;
    std::vector<std::unique_ptr<Servida>> servidas_;
    std::size_t lendo_ = 0;  // the row being read while composing
};

// Packs statements into exchanges that fit the branch (and 16 MiB); each
// exchange with the place of its first statement.
std::vector<std::pair<std::vector<std::string>, std::size_t>> empacotar(db::Connection& c, const std::vector<Instrucao>& v)
{
    const std::vector<std::size_t> inicios =
        db::agrupar(c, v.size(), [&](std::size_t i) -> std::string_view { return v[i].texto; }, 16u << 20);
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

void Copia::compor(Servida& s, const std::unordered_set<std::string>& existentes, const Remessa& r, std::size_t a,
                   std::size_t b, std::vector<Instrucao>& out)
{
    Filial& filial = s.destino.filial;
    const std::size_t sobre = b == a + 1 ? a : variasLinhas;
    const std::size_t maior = filial.conexao.maiorInstrucao();

    // The rows the branch lacks, in one insert (or a few, when large).
    std::string insert;
    auto fecharInsert = [&] {
        if (!insert.empty())
            out.push_back({std::move(insert), sobre});
        insert.clear();
    };
    for (std::size_t i = a; i < b; ++i) {
        const Linha& l = r.linhas[i];
        if (existentes.count(l.numero))
            continue;
        lendo_ = i;
        origem_.goTo(l.recNo);
        filial.existe = false;
        vincular(s.valores, origem_, c_.colunas);
        std::string valores = s.valores.render();
        valores += l.chave;
        valores += ')';
        if (!insert.empty() && insert.size() + 3 + valores.size() > maior)
            fecharInsert();
        insert += insert.empty() ? cabecaDoInsert_ : std::string(",\r\n");
        insert += valores;
        if (insert.size() >= tamanhoDoInsert)
            fecharInsert();
    }
    fecharInsert();

    // The rows it has, one update each.
    db::Query& q = filial.query;
    for (std::size_t i = a; i < b; ++i) {
        const Linha& l = r.linhas[i];
        if (!existentes.count(l.numero))
            continue;
        lendo_ = i;
        origem_.goTo(l.recNo);
        filial.existe = true;
        q.setLines({c_.update});
        if (s.destino.preencherSQL) {
            s.destino.preencherSQL(run_);
        } else {
            adicionarLinhas(q, c_.colunas);
            vincular(q, origem_, c_.colunas);
        }
        q.add(std::string(c_.onde) + l.chave);
        out.push_back({q.render(), i});
    }
    lendo_ = b;

    if (!c_.codigosDeBarras)
        return;
    // Every barcode of these products goes, then the head office's come.
    out.push_back({"delete from codbarras\r\nwhere codprod in (" + listaDasChaves(r, a, b) + ")", sobre});
    db::Connection& conexao = filial.conexao;
    std::string barras;
    for (std::size_t i = a; i < b; ++i) {
        auto it = r.barras.find(r.linhas[i].numero);
        if (it == r.barras.end())
            continue;
        for (const CodigoDeBarras& cb : it->second) {
            std::string par;
            conexao.appendQuoted(par, cb.codprod);
            par += ", ";
            conexao.appendQuoted(par, cb.codbarras);
            par += ')';
            if (!barras.empty() && barras.size() + 4 + par.size() > maior) {
                out.push_back({std::move(barras), sobre});
                barras.clear();
            }
            barras += barras.empty() ? "insert into codbarras  \r\n        (codprod, codbarras)\r\n VALUES (" : ",\r\n(";
            barras += par;
            if (barras.size() >= tamanhoDoInsert) {
                out.push_back({std::move(barras), sobre});
                barras.clear();
            }
        }
    }
    if (!barras.empty())
        out.push_back({std::move(barras), sobre});
}

// Sends the rows before `ate` to the branch once more, each row's statements
// on their own, in one transaction that is rolled back: the statement the
// branch refuses names the row. None when nothing is refused this time.
std::size_t Copia::linhaRecusada(Servida& s, const Remessa& r, std::size_t ate)
{
    db::Connection& conexao = s.destino.filial.conexao;
    try {
        db::Transaction t(conexao);
        std::unordered_set<std::string> existentes = numerosLidos(conexao, conexao.run(existencia(r)));
        std::vector<Instrucao> v;
        comporSeparado(s, existentes, r, ate, v);
        for (const auto& [instrucoes, primeira] : empacotar(conexao, v)) {
            try {
                conexao.runAll(instrucoes);
            } catch (const db::DbError&) {
                const std::size_t i = primeira + conexao.failedStatement();
                return i < v.size() ? v[i].linha : variasLinhas;
            }
        }
    } catch (const std::exception&) {
    }
    return variasLinhas;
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

    db::Connection& central = run_.componentes.Origem;
    std::vector<db::Transaction> transacoes;
    transacoes.reserve(servidas_.size());
    for (auto& s : servidas_)
        transacoes.emplace_back(s->destino.filial.conexao);

    // 1. Which rows each branch has; the head office's barcodes beside.
    std::vector<Requisicao> pedidos;
    for (auto& s : servidas_)
        pedidos.push_back({&s->destino.filial.conexao, {existencia(r)}, {}, {}});
    if (c_.codigosDeBarras) {
        run_.componentes.qryBarras.setText(barrasDaCentral(r));
        pedidos.push_back({&central, {run_.componentes.qryBarras.text()}, {}, {}});
    }
    try {
        emRodada(pedidos);
        for (std::size_t i = 0; i < servidas_.size(); ++i)
            servidas_[i]->existentes = numerosLidos(*pedidos[i].conexao, std::move(pedidos[i].respostas.back()));
        if (c_.codigosDeBarras)
            lerBarras(r, std::move(pedidos.back().respostas.back()));
    } catch (...) {
        mostrar(r.linhas.front());
        throw;
    }

    // 2. What the first branch receives. A head-office value that does not
    // read ends the remessa before its row (every branch reads the same).
    std::size_t ate = r.linhas.size();
    std::exception_ptr naoLido;
    std::vector<std::vector<Instrucao>> escritas(servidas_.size());
    for (;;) {
        try {
            escritas[0].clear();
            compor(*servidas_[0], servidas_[0]->existentes, r, 0, ate, escritas[0]);
            break;
        } catch (const db::DbError&) {
            const std::size_t falha = lendo_;
            if (falha >= ate || falha == 0) {
                mostrar(r.linhas[std::min(falha, r.linhas.size() - 1)]);
                throw;
            }
            naoLido = std::current_exception();
            ate = falha;
        }
    }

    // 3. The writes. Each branch's leave as soon as they are composed, so
    // that its server works while the next branch's are composed; every
    // answer is awaited before anything else.
    std::vector<std::vector<std::pair<std::vector<std::string>, std::size_t>>> trocas(servidas_.size());
    pedidos.clear();
    pedidos.reserve(servidas_.size());
    std::size_t rodadas = 0;
    for (std::size_t i = 0; i < servidas_.size(); ++i) {
        db::Connection& conexao = servidas_[i]->destino.filial.conexao;
        try {
            if (i > 0)
                compor(*servidas_[i], servidas_[i]->existentes, r, 0, ate, escritas[i]);
            trocas[i] = empacotar(conexao, escritas[i]);
        } catch (...) {
            try {
                aguardar(pedidos);
            } catch (...) {
            }
            mostrar(r.linhas[std::min(lendo_, r.linhas.size() - 1)]);
            throw;
        }
        rodadas = std::max(rodadas, trocas[i].size());
        pedidos.push_back(
            {&conexao, trocas[i].empty() ? std::vector<std::string>() : std::move(trocas[i][0].first), {}, {}});
        if (!trocas[i].empty())
            replication::enviar(pedidos.back());
    }
    for (std::size_t k = 0; k < rodadas; ++k) {
        std::vector<std::size_t> quem;
        if (k > 0) {
            pedidos.clear();
            for (std::size_t i = 0; i < servidas_.size(); ++i)
                if (k < trocas[i].size()) {
                    pedidos.push_back({&servidas_[i]->destino.filial.conexao, std::move(trocas[i][k].first), {}, {}});
                    quem.push_back(i);
                }
        } else {
            std::vector<Requisicao> enviados;
            for (std::size_t i = 0; i < servidas_.size(); ++i)
                if (!trocas[i].empty()) {
                    enviados.push_back(std::move(pedidos[i]));
                    quem.push_back(i);
                }
            pedidos = std::move(enviados);
        }
        try {
            if (k > 0)
                emRodada(pedidos);
            else
                aguardar(pedidos);
        } catch (const db::DbError& e) {
            std::size_t p = 0;
            while (p < pedidos.size() && !pedidos[p].erro)
                ++p;
            std::size_t linha = variasLinhas;
            if (p < pedidos.size() && !db::isConnectionFailure(e)) {
                // The statement refused, as the branch answered (before the
                // rollbacks' own exchanges).
                Servida& s = *servidas_[quem[p]];
                const std::size_t i = trocas[quem[p]][k].second + s.destino.filial.conexao.failedStatement();
                linha = i < escritas[quem[p]].size() ? escritas[quem[p]][i].linha : variasLinhas;
                // Every branch gives its remessa back first.
                transacoes.clear();
                if (linha == variasLinhas)
                    linha = linhaRecusada(s, r, ate);
            }
            mostrar(r.linhas[linha == variasLinhas ? 0 : linha]);
            throw;
        }
    }

    // 4. Every branch has taken the remessa: all commit.
    std::vector<db::Connection*> conexoes;
    for (auto& s : servidas_)
        conexoes.push_back(&s->destino.filial.conexao);
    try {
        confirmarJuntos(conexoes);
    } catch (...) {
        mostrar(r.linhas.front());
        throw;
    }

    if (naoLido) {
        mostrar(r.linhas[ate]);
        std::rethrow_exception(naoLido);
    }
}

}  // namespace

void copiarPorChave(Corrida& run, db::Query& origem, const PorChave& c, std::span<const DestinoPorChave> ordem)
{
    Copia copia(run, origem, c);
    for (const DestinoPorChave& d : ordem)
        if (run.marcada(d.filial))
            copia.servir(d);
    const bool enviada = copia.enviaAlgo();

    while (!origem.eof()) {
        Remessa r;
        while (!origem.eof() && r.linhas.size() < linhasPorRemessa) {
            std::string chave = origem.fieldByName(c.chave).asString();
            const bool inteira = db::isWholeNumber(chave);
            std::string numero = inteira ? numeroDaChave(chave) : std::string();
            // A key met twice goes in the next remessa, which reads it again.
            if (enviada && inteira && r.numeros.count(numero))
                break;
            std::string status = textoContado(std::string(c.rotulo), origem.recNo(), run.QtRegistros);
            run.tela.setStatus(status);
            if (enviada && !inteira) {
                // The code would go into the statements' text: the run stops
                // here, once the rows before it are complete everywhere.
                copia.enviar(r);
                db::checkedKey(chave, c.oQue);
            }
            if (enviada) {
                r.numeros.insert(numero);
                r.linhas.push_back({origem.recNo(), std::move(chave), std::move(numero), std::move(status)});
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
}

}  // namespace replication
