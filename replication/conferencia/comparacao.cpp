// How a branch is compared with the head office.
//
// For each table, every compared branch gets a temporary table in its own
// session, created from its own table (CREATE TEMPORARY TABLE ... SELECT the
// replicated columns ... LIMIT 0), so each column has the branch's own type.
// The head office is read in chunks of rows, by a unique key its table
// really has (none: read whole), each value read by the kind the run reads
// it with (a NULL as the empty text, 0 or the zero date-time), and loaded
// there as the very literal the run would send; the branch's server
// converts it exactly as it would convert the run's value. Only the columns
// the run writes are read or compared, so a table may carry others, or lack
// others, on either side. The two tables are then compared on the branch,
// column by column both as values (a number whole, whatever its text shows)
// and as binary strings (a change of case or of trailing blanks is a
// difference):
//   - tables the run updates by key (cadprod by codprod, cadtabprecos by
//     codtab): a join on the key; rows only the branch has are its own;
//   - tables the run empties and reloads, and the barcodes of the head
//     office's products: multisets of the replicated columns (GROUP BY with
//     counts), since their rows carry no key the run keeps (produtograde's
//     id is compared as the row's number in the head office's order, which
//     the reload writes where the branch numbers it); unmatched rows that
//     share the table's natural key on both sides count as different rows,
//     the rest as missing or extra.
// Nothing but the session's temporary tables is written.

#include "comparacao.h"

#include "replication/tabelas.h"
#include "db/agenda/agenda.h"
#include "db/error.h"
#include "replication/explicacao.h"
#include "db/agenda/medida.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>

namespace replication {

namespace {

using db::linhasPorLeitura;
constexpr int exemplosPorTabela = 5;

enum class Forma { PorChave, Multiconjunto };

struct ColunaComparada {
    std::string nome;
    Tipo tipo;
};

// What a run leaves in one table of a branch, and how to read it at the head office.
struct Descricao {
    std::string tabela;
    Forma forma;
    std::vector<ColunaComparada> colunas;  // PorChave: the key first
    std::vector<std::string> par;          // Multiconjunto: the natural key that pairs rows
    // Values the run sends in batches: numbers travel as floating point,
    // so they are loaded as floating-point literals.
    bool emLote = false;
    // The head-office select and its condition. It is read in chunks by a
    // unique key the head office's table really has (chaveDaPagina); a
    // table without one is read whole.
    std::string selecao{};
    std::string condicao{};
    // The select names the table's columns after this ("tabprecositens.").
    std::string prefixo{};
    // The branch's side is limited to the head office's products (barcodes).
    bool soProdutosDaCentral = false;
    // The column (its place in `colunas`) that holds the row's number in
    // the head office's order, as the reload numbers it (produtograde's id,
    // where every compared branch numbers it itself).
    std::optional<std::size_t> numerada{};
};

std::vector<ColunaComparada> colunasDe(std::span<const Coluna> linhas)
{
    std::vector<ColunaComparada> out;
    for (const Coluna& c : linhas)
        if (!c.nome.empty() && c.tipo != Tipo::SemValor && c.tipo != Tipo::NumeroDaLinha)
            out.push_back({std::string(c.nome), c.tipo});
    return out;
}

std::vector<std::string> nomesDe(std::span<const std::string_view> nomes)
{
    return {nomes.begin(), nomes.end()};
}

// What the run leaves in `tabela`, from its entry in the run's tables.
Descricao descricao(const std::string& tabela)
{
    const TabelaDaCorrida& t = tabelaEscrita(tabela);
    switch (t.copia) {
    case ModoDeCopia::PorChave: {
        Descricao d{tabela, Forma::PorChave, {{std::string(t.chave[0]), Tipo::Inteiro}}, {}};
        for (ColunaComparada& c : colunasDe(t.colunas))
            d.colunas.push_back(std::move(c));
        d.selecao = std::string(t.consulta[0]);
        return d;
    }
    case ModoDeCopia::ComOProduto: {
        Descricao d{tabela, Forma::Multiconjunto, colunasDe(t.colunas), nomesDe(t.chave)};
        d.selecao = "select straight_join codbarras.* from codbarras,cadprod";
        d.condicao = "codbarras.codprod=cadprod.codprod";
        d.prefixo = "codbarras.";
        d.soProdutosDaCentral = true;
        return d;
    }
    case ModoDeCopia::RecargaInteira: {
        Descricao d{tabela, Forma::Multiconjunto, colunasDe(t.colunas), nomesDe(t.chave)};
        d.emLote = true;
        d.selecao = "select * from " + tabela;
        return d;
    }
    case ModoDeCopia::RecargaPorId: {
        Descricao d{tabela, Forma::Multiconjunto, colunasDe(t.colunas), nomesDe(t.chave)};
        d.emLote = true;
        // Only items of products not marked deleted travel.
        // Read by the items' own order, so that each chunk is a range of it.
        d.selecao = "select straight_join tabprecositens.* from tabprecositens,cadprod";
        d.condicao = "tabprecositens.codprod=cadprod.codprod and cadprod.excluido='N'";
        d.prefixo = "tabprecositens.";
        return d;
    }
    }
    throw std::invalid_argument("Tabela desconhecida para comparação: " + tabela);
}

std::string nomeSql(std::string_view nome)
{
    return "`" + std::string(nome) + "`";
}

std::string temporaria(const Descricao& d)
{
    return "verificacao_" + d.tabela;
}

const std::string diferencas = "verificacao_dif";
const std::string produtosDaCentral = "verificacao_produtos";

// The literal the run sends for a value, written by the same code as the
// copy's statements; a batch sends numbers as floating point, which a
// floating-point literal matches.
void acrescentarLiteral(std::string& out, const db::Citar& citar, const db::Value& v, bool emLote)
{
    const std::size_t inicio = out.size();
    db::acrescentarLiteral(out, v, citar);
    if (emLote && v.kind == db::ValueKind::Float
        && std::string_view(out).substr(inicio).find_first_of("eE") == std::string_view::npos)
        out += "E0";
}

// One compared branch and the insert being filled for it.
struct Alvo {
    ComparacaoDaFilial* resultado;
    db::Connection* conexao;
    std::string insercao;
    std::size_t linhas = 0;
    db::Troca carga;  // the insert travelling, if any
};

std::string comContexto(const std::string& tabela, const Alvo& alvo, const std::exception& e)
{
    return "Não foi possível comparar a tabela " + tabela + " da filial " + alvo.resultado->nome + ": " + e.what();
}

[[noreturn]] void relancar(const std::string& tabela, const Alvo& alvo)
{
    try {
        throw;
    } catch (const db::SettingsError& e) {  // each kind keeps its exit status
        throw db::SettingsError(comContexto(tabela, alvo, e), e.code());
    } catch (const db::ServerRefused& e) {
        throw db::ServerRefused(comContexto(tabela, alvo, e), e.code());
    } catch (const db::SafetyError& e) {
        throw db::SafetyError(comContexto(tabela, alvo, e), e.code());
    } catch (const db::DbError& e) {
        // The server and the step stay known, for the message the operator reads.
        db::DbError comparacao(comContexto(tabela, alvo, e), e.code(), e.servidor());
        comparacao.setEtapa("a comparação da tabela " + tabela);
        throw comparacao;
    } catch (const std::exception& e) {
        throw db::DbError(comContexto(tabela, alvo, e));
    }
}

// The error of a branch's exchange, naming the table and the branch.
std::exception_ptr doAlvo(const std::string& tabela, const Alvo& alvo, const std::exception_ptr& erro)
{
    try {
        try {
            std::rethrow_exception(erro);
        } catch (...) {
            relancar(tabela, alvo);
        }
    } catch (...) {
        return std::current_exception();
    }
}

// Sends each branch its statements (none when `sqlDe` gives none),
// all before any answer is awaited, none after one that could not leave,
// and takes every answer: the result sets of each branch's exchange, in
// order. The error of a sending goes on first, else the first error in the
// branches' order, once every answer is in.
template <class F>
std::vector<std::vector<db::ResultHandle>> emTodas(std::vector<Alvo>& alvos, const std::string& tabela, F&& sqlDe)
{
    db::Agenda agenda;
    std::vector<db::Troca*> trocas(alvos.size(), nullptr);
    std::exception_ptr erro;
    try {
        for (std::size_t i = 0; i < alvos.size(); ++i) {
            std::vector<std::string> sql = sqlDe(alvos[i]);
            if (sql.empty())
                continue;
            db::Troca& t = agenda.pedir(db::Troca::de(*alvos[i].conexao, std::move(sql), {{}, tabela, {}, {}}));
            trocas[i] = &t;
            db::Agenda::enviar(t);
            if (t.erro) {
                erro = doAlvo(tabela, alvos[i], t.erro);
                break;
            }
        }
    } catch (...) {
        agenda.aguardarTodas();
        throw;
    }
    agenda.aguardarTodas();
    std::vector<std::vector<db::ResultHandle>> respostas(alvos.size());
    for (std::size_t i = 0; i < alvos.size(); ++i) {
        if (!trocas[i])
            continue;
        if (trocas[i]->erro && !erro)
            erro = doAlvo(tabela, alvos[i], trocas[i]->erro);
        respostas[i] = std::move(trocas[i]->respostas);
    }
    if (erro)
        std::rethrow_exception(erro);
    return respostas;
}

std::vector<std::vector<db::ResultHandle>> emTodasIgual(std::vector<Alvo>& alvos, const std::string& tabela,
                                                        const std::vector<std::string>& sql)
{
    return emTodas(alvos, tabela, [&](Alvo&) { return sql; });
}

// The whole numbers of the first row of a result set (NULL: 0).
std::vector<long long> numeros(db::ResultHandle& r)
{
    db::Query q;
    q.adopt(std::move(r));
    std::vector<long long> out;
    if (q.eof())
        return out;
    for (int i = 0; i < q.fieldCount(); ++i)
        out.push_back(q.field(i).asInteger());
    return out;
}

std::vector<std::string> textos(db::ResultHandle& r)
{
    db::Query q;
    q.adopt(std::move(r));
    std::vector<std::string> out;
    for (; !q.eof(); q.next())
        out.push_back(q.field(0).asString());
    return out;
}

std::string lista(const std::vector<std::string>& nomes)
{
    std::string out;
    for (const std::string& n : nomes)
        out += (out.empty() ? "" : ", ") + nomeSql(n);
    return out;
}

std::vector<std::string> nomes(const std::vector<ColunaComparada>& colunas)
{
    std::vector<std::string> out;
    for (const ColunaComparada& c : colunas)
        out.push_back(c.nome);
    return out;
}

// The inserts travel side by side and one chunk behind: while the branches
// load a chunk, the next one is read at the head office and composed.
void terminarCargas(std::vector<Alvo>& alvos, const Descricao& d)
{
    std::exception_ptr erro;
    for (Alvo& a : alvos) {
        if (!a.carga.enviada())
            continue;
        db::Agenda::aguardar(a.carga);
        if (a.carga.erro && !erro)
            erro = doAlvo(d.tabela, a, a.carga.erro);
    }
    if (erro)
        std::rethrow_exception(erro);
}

void comecarCargas(std::vector<Alvo>& alvos, const Descricao& d)
{
    terminarCargas(alvos, d);
    for (Alvo& a : alvos) {
        if (a.linhas == 0)
            continue;
        std::string sql;
        sql.swap(a.insercao);
        a.linhas = 0;
        a.carga = db::Troca::instrucao(*a.conexao, std::move(sql), {{}, d.tabela, {}, {}});
        db::Agenda::enviar(a.carga);
        if (a.carga.erro)
            std::rethrow_exception(doAlvo(d.tabela, a, a.carga.erro));
    }
}

// The unique key a head-office table is read in chunks by: its primary key,
// else its first unique key of columns that refuse NULL (NULLs would repeat).
struct Pagina {
    std::vector<std::string> colunas;
    std::vector<bool> inteira;  // a whole-number column, whose key goes bare into the text

    bool vazia() const { return colunas.empty(); }
};

Pagina chaveDaPagina(db::Connection& origem, const std::string& tabela)
{
    std::string sql = "select s.index_name, s.column_name, c.is_nullable, c.data_type "
                      "from information_schema.statistics s join information_schema.columns c "
                      "on c.table_schema = s.table_schema and c.table_name = s.table_name "
                      "and c.column_name = s.column_name "
                      "where s.table_schema = database() and s.non_unique = 0 and s.table_name = ";
    origem.appendQuoted(sql, tabela);
    sql += " order by s.index_name <> 'PRIMARY', s.index_name, s.seq_in_index";
    db::Query q(&origem);
    q.setText(sql);
    q.open();
    std::string indice;
    Pagina atual;
    bool nula = false;
    for (; !q.eof(); q.next()) {
        if (q.field(0).asString() != indice) {
            if (!indice.empty() && !nula)
                return atual;
            indice = q.field(0).asString();
            atual = {};
            nula = false;
        }
        const std::string tipo = q.field(3).asString();
        atual.colunas.push_back(q.field(1).asString());
        atual.inteira.push_back(tipo == "int" || tipo == "bigint" || tipo == "smallint" || tipo == "mediumint" ||
                                tipo == "tinyint");
        nula = nula || q.field(2).asString() != "NO";
    }
    return nula ? Pagina{} : atual;
}

// The key's columns as the select names them: "`codbarras`.`id`".
std::string colunasDaPagina(const Descricao& d, const Pagina& p)
{
    std::string out;
    for (const std::string& c : p.colunas)
        out += (out.empty() ? "" : ", ") + d.prefixo + nomeSql(c);
    return out;
}

// A key of several columns is compared as a row: "(a, b) > ('x', 'y')".
std::string comoLinha(const Pagina& p, const std::string& valores)
{
    return p.colunas.size() > 1 ? "(" + valores + ")" : valores;
}

// The select of one chunk: the rows after the last one read, in the order
// of the key as the head office's server orders it (its collation, for a
// text key), so that the chunk's condition and its order agree.
std::string consultaDoLote(const Descricao& d, const Pagina& p, const std::optional<std::string>& depoisDe)
{
    std::string sql = d.selecao;
    std::string condicao = d.condicao;
    if (!p.vazia() && depoisDe) {
        condicao += condicao.empty() ? "" : " and ";
        condicao += comoLinha(p, colunasDaPagina(d, p)) + " > " + *depoisDe;
    }
    if (!condicao.empty())
        sql += " where " + condicao;
    if (!p.vazia())
        sql += " order by " + colunasDaPagina(d, p) + " limit " + std::to_string(linhasPorLeitura);
    return sql;
}

// The key of a chunk's last row, as a value of the select: a whole number
// bare, anything else quoted, so that the server compares it as the
// column's own type and collation.
std::string ultimaChave(db::Connection& origem, db::Query& leitura, const Descricao& d, const Pagina& p, int n)
{
    std::string out;
    for (std::size_t i = 0; i < p.colunas.size(); ++i) {
        const int campo = leitura.fieldIndex(p.colunas[i]);
        if (campo < 0)
            leitura.fieldByName(p.colunas[i]);  // raises "Field '…' not found"
        const std::optional<std::string> valor = leitura.peek(n, campo);
        if (!valor)
            throw db::DbError("A chave " + p.colunas[i] + " de " + d.tabela + " está nula na Central.");
        if (i)
            out += ", ";
        if (p.inteira[i])
            out += db::checkedKey(*valor, "da chave de " + d.tabela);
        else
            origem.appendQuoted(out, *valor);
    }
    return comoLinha(p, out);
}

// Reads the head office in chunks and loads every row into each branch's
// temporary table.
void carregar(db::Connection& central, std::vector<Alvo>& alvos, const Descricao& d, Tela& tela,
              const std::string& status)
{
    const std::string cabecalho =
        "INSERT INTO " + temporaria(d) + " (" + lista(nomes(d.colunas)) + ") VALUES ";
    std::vector<std::size_t> limites;
    for (Alvo& a : alvos)
        limites.push_back(db::medida(*a.conexao).carga);
    std::vector<db::Citar> citar;
    for (Alvo& a : alvos)
        citar.push_back(db::citarPara(*a.conexao));

    // Two readers: the next chunk is asked for while this one is loaded.
    db::Query leituraA(&central), leituraB(&central);
    db::Query* leitura = &leituraA;
    db::Query* proxima = &leituraB;
    // A head-office failure names the table it was reading.
    const auto daCentral = [&](auto&& f) {
        try {
            f();
        } catch (const db::DbError& e) {
            throw db::DbError("Não foi possível ler a tabela " + d.tabela + " da Central: " + e.what(), e.code());
        }
    };
    Pagina pagina;
    daCentral([&] { pagina = chaveDaPagina(central, d.tabela); });
    leitura->setText(consultaDoLote(d, pagina, std::nullopt));
    daCentral([&] { leitura->startOpen(); });

    long long lidas = 0;
    long long numero = 0;  // the row's place in the head office's order, over every chunk
    db::Param valor;
    for (;;) {
        daCentral([&] { leitura->finishOpen(); });
        const int n = leitura->recordCount();
        std::vector<int> campos;
        for (const ColunaComparada& col : d.colunas) {
            if (col.tipo == Tipo::NumeroDaLinha) {
                campos.push_back(-1);
                continue;
            }
            campos.push_back(leitura->fieldIndex(col.nome));
            if (campos.back() < 0)
                leitura->fieldByName(col.nome);  // raises "Field '…' not found"
        }
        const bool haMais = !pagina.vazia() && n == int(linhasPorLeitura);
        if (haMais) {
            proxima->setText(consultaDoLote(d, pagina, ultimaChave(central, *leitura, d, pagina, n)));
            daCentral([&] { proxima->startOpen(); });
        }

        for (; !leitura->eof(); leitura->next()) {
            ++numero;
            for (std::size_t k = 0; k < alvos.size(); ++k) {
                Alvo& a = alvos[k];
                std::string linha = "(";
                for (std::size_t i = 0; i < d.colunas.size(); ++i) {
                    if (i)
                        linha += ',';
                    if (d.numerada == i) {
                        linha += std::to_string(numero);
                        continue;
                    }
                    const db::Field campo = leitura->field(campos[i]);
                    if (d.forma == Forma::PorChave && i == 0) {
                        // The key goes into the run's text as it reads.
                        linha += db::checkedKey(campo.asString(), "da chave de " + d.tabela);
                        continue;
                    }
                    vincular(valor, campo, d.colunas[i].tipo);
                    acrescentarLiteral(linha, citar[k], valor.value(), d.emLote);
                }
                linha += ')';
                // Too much for one packet: what is filled goes first.
                if (a.linhas > 0 && a.insercao.size() + 1 + linha.size() > limites[k])
                    comecarCargas(alvos, d);
                if (a.linhas == 0)
                    a.insercao = cabecalho + linha;
                else
                    a.insercao += "," + linha;
                ++a.linhas;
            }
        }
        comecarCargas(alvos, d);
        lidas += n;
        tela.setStatus(status + " " + std::to_string(lidas));
        tela.processMessages();
        if (!haMais)
            break;
        std::swap(leitura, proxima);
    }
    terminarCargas(alvos, d);
}

// Both sides are of the branch's own column type. Compared as values, a
// number is compared whole (a FLOAT's text keeps only six digits); as
// binary strings, a change of case or of trailing blanks is a difference.
std::string mesmoValor(std::string_view coluna)
{
    const std::string c = nomeSql(coluna);
    return "(v." + c + " <=> b." + c + " AND BINARY v." + c + " <=> BINARY b." + c + ")";
}

std::string condicaoDeIgualdade(const Descricao& d)
{
    std::string out;
    for (std::size_t i = 1; i < d.colunas.size(); ++i) {
        if (i > 1)
            out += " AND ";
        out += mesmoValor(d.colunas[i].nome);
    }
    return out.empty() ? "TRUE" : out;
}

void compararPorChave(std::vector<Alvo>& alvos, const Descricao& d)
{
    const std::string k = nomeSql(d.colunas[0].nome);
    const std::string juncao =
        " FROM " + temporaria(d) + " v LEFT JOIN " + nomeSql(d.tabela) + " b ON b." + k + " = v." + k;
    const std::string iguais = condicaoDeIgualdade(d);
    const std::string contagem =
        "SELECT SUM(b." + k + " IS NULL), SUM(b." + k + " IS NOT NULL AND NOT (" + iguais + "))" + juncao;

    auto r = emTodasIgual(alvos, d.tabela, {contagem});
    std::vector<bool> comDiferenca(alvos.size());
    for (std::size_t i = 0; i < alvos.size(); ++i) {
        std::vector<long long> v = numeros(r[i].back());
        Comparacao& cmp = alvos[i].resultado->tabelas.back();
        cmp.faltando = v.at(0);
        cmp.diferentes = v.at(1);
        comDiferenca[i] = !cmp.igual();
    }
    const std::string exemplos = "SELECT v." + k + juncao + " WHERE b." + k + " IS NULL OR NOT (" + iguais +
                                 ") ORDER BY v." + k + " LIMIT " + std::to_string(exemplosPorTabela);
    std::size_t i = 0;
    auto e = emTodas(alvos, d.tabela, [&](Alvo&) {
        return comDiferenca[i++] ? std::vector<std::string>{exemplos} : std::vector<std::string>();
    });
    for (std::size_t j = 0; j < alvos.size(); ++j)
        if (comDiferenca[j])
            alvos[j].resultado->tabelas.back().exemplos = textos(e[j].back());
}

void compararMulticonjunto(std::vector<Alvo>& alvos, const Descricao& d)
{
    const std::vector<std::string> cols = nomes(d.colunas);
    // Rows are told apart by each value and by its binary string, for the
    // reasons of mesmoValor.
    std::string daCentral = "SELECT ";
    std::string daFilial = "SELECT ";
    std::vector<std::string> agrupadas;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const std::string c = nomeSql(cols[i]);
        const std::string binaria = "verificacao_b" + std::to_string(i);
        daCentral += "v." + c + " AS " + c + ", BINARY v." + c + " AS " + nomeSql(binaria) + ", ";
        daFilial += "b." + c + ", BINARY b." + c + ", ";
        agrupadas.push_back(cols[i]);
        agrupadas.push_back(binaria);
    }
    daCentral += "1 AS `verificacao_lado` FROM " + temporaria(d) + " v";
    daFilial += "-1 FROM " + nomeSql(d.tabela) + " b";
    if (d.soProdutosDaCentral)
        daFilial += " JOIN " + produtosDaCentral + " k ON b.`codprod` = k.`codprod`";
    const std::string todas = lista(agrupadas);
    const std::string par = lista(d.par);

    // Each distinct row with its balance: how many more times the run would
    // write it than the branch holds it (negative: the branch holds it more).
    std::vector<std::string> sql{"DROP TEMPORARY TABLE IF EXISTS " + diferencas,
                                 "CREATE TEMPORARY TABLE " + diferencas + " SELECT " + todas +
                                     ", SUM(`verificacao_lado`) AS `verificacao_saldo` FROM (" + daCentral +
                                     " UNION ALL " + daFilial + ") u GROUP BY " + todas +
                                     " HAVING SUM(`verificacao_lado`) <> 0"};
    // Rows of one natural key on both sides are different rows; the rest
    // are missing or extra.
    sql.push_back("SELECT SUM(LEAST(f, s)), SUM(f - LEAST(f, s)), SUM(s - LEAST(f, s)) FROM (SELECT "
                  "SUM(GREATEST(`verificacao_saldo`, 0)) AS f, SUM(GREATEST(-`verificacao_saldo`, 0)) AS s FROM " +
                  diferencas + " GROUP BY " + par + ") y");
    std::string chave;
    for (const std::string& p : d.par)
        chave += (chave.empty() ? "" : ", ") + std::string("IFNULL(") + nomeSql(p) + ", '')";
    sql.push_back("SELECT CONCAT_WS('/', " + chave + ") FROM " + diferencas + " GROUP BY " + par + " ORDER BY " +
                  par + " LIMIT " + std::to_string(exemplosPorTabela));
    sql.push_back("DROP TEMPORARY TABLE " + diferencas);

    auto r = emTodasIgual(alvos, d.tabela, sql);
    const std::size_t enviadas = sql.size();
    for (std::size_t i = 0; i < alvos.size(); ++i) {
        // Counted from the end: statements still waiting on the connection
        // may have travelled in front of these.
        std::vector<db::ResultHandle>& rs = r[i];
        const auto resposta = [&](std::size_t k) -> db::ResultHandle& {
            return rs.at(rs.size() - enviadas + k);
        };
        Comparacao& cmp = alvos[i].resultado->tabelas.back();
        std::vector<long long> v = numeros(resposta(2));
        cmp.diferentes = v.at(0);
        cmp.faltando = v.at(1);
        cmp.sobrando = v.at(2);
        cmp.exemplos = textos(resposta(3));
    }
}

// Whether every branch numbers its product grades itself (an
// auto-numbered id): the reload then writes each row's number in the head
// office's order there, and the id is compared as that number. Where one
// does not, the id is the branch's own and is left out for all.
bool todasNumeram(std::vector<Alvo>& alvos)
{
    auto r = emTodasIgual(alvos, "produtograde",
                                {"select count(*) from information_schema.columns where table_schema = database() "
                                 "and table_name = 'produtograde' and column_name = 'id' "
                                 "and extra like '%auto_increment%'"});
    for (std::size_t i = 0; i < alvos.size(); ++i) {
        const std::vector<long long> n = numeros(r[i].back());
        if (n.empty() || n[0] == 0)
            return false;
    }
    return true;
}

// Drops the session's temporary tables on every way out.
class Limpeza {
public:
    Limpeza(db::Connection& origem, std::vector<Alvo>& alvos) : origem_(origem), alvos_(alvos) {}
    ~Limpeza()
    {
        db::Agenda::descartar(origem_);
        std::string sql = "DROP TEMPORARY TABLE IF EXISTS " + diferencas + ", " + produtosDaCentral;
        for (const std::string& t : tabelasDaCorrida)
            sql += ", verificacao_" + t;
        for (Alvo& a : alvos_) {
            db::Agenda::descartar(*a.conexao);
            try {
                a.conexao->execute(sql);
            } catch (const std::exception&) {
                // the session's temporary tables die with it anyway
            }
        }
    }

private:
    db::Connection& origem_;
    std::vector<Alvo>& alvos_;
};

}  // namespace

std::vector<std::string> filiaisMarcadas(const rede::Lojas& lojas, const Pedido& pedido)
{
    std::vector<std::string> out;
    for (const rede::Loja* l : lojas.emOrdem(rede::Fase::Comparacao))
        if (pedido.marcada(l->id))
            out.push_back(l->id);
    return out;
}

std::vector<ComparacaoDaFilial> comparar(rede::Rede& rede, const std::vector<std::string>& filiais,
                                         const std::vector<std::string>& tabelas, Tela& tela,
                                         std::string_view rotulo)
{
    for (const std::string& id : filiais)
        rede.ponto(id);  // an unknown id is refused
    std::vector<ComparacaoDaFilial> resultado;
    for (const rede::Loja* l : rede.lojas().emOrdem(rede::Fase::Comparacao))
        if (std::find(filiais.begin(), filiais.end(), l->id) != filiais.end())
            resultado.push_back({l->id, l->nome, {}});
    for (const std::string& t : tabelas)
        if (!escrita(t))
            throw std::invalid_argument("Tabela desconhecida para comparação: " + t);

    std::vector<Alvo> alvos;
    for (ComparacaoDaFilial& r : resultado)
        alvos.push_back({&r, &rede.ponto(r.id).conexao, {}, 0, {}});
    if (alvos.empty())
        return resultado;

    // The run's own warnings, with the library's reason.
    const auto conectar = [&alvos](db::Connection& conexao, const std::string& aviso, const Alvo* loja) {
        try {
            conexao.connect();
        } catch (const db::SafetyError&) {
            throw;  // settings and refused servers say so themselves, with their own exit status
        } catch (const db::SettingsError&) {
            throw;
        } catch (const db::DbError& e) {
            std::vector<std::string> outras;
            for (const Alvo& a : alvos)
                if (&a != loja)
                    outras.push_back(a.resultado->id);
            throw db::DbError(aviso + ": " + semConexao(conexao, std::current_exception(), loja != nullptr, outras),
                              e.code());
        }
    };
    db::Connection& central = rede.central();
    conectar(central, "Não foi possível conectar na Central", nullptr);
    for (Alvo& a : alvos)
        conectar(*a.conexao, "Não foi possível conectar na Filial " + a.resultado->nome, &a);

    Limpeza limpeza(central, alvos);
    const bool comBarras = std::find(tabelas.begin(), tabelas.end(), "codbarras") != tabelas.end();
    const auto aFazer = [&](const std::string& nome) {
        // The barcodes are compared for the head office's products, which
        // the product comparison loads.
        return std::find(tabelas.begin(), tabelas.end(), nome) != tabelas.end() || (nome == "cadprod" && comBarras);
    };
    // The gauge moves twice a table: once it is loaded, once compared.
    Gauge& gauge = tela.gauge();
    gauge.setMinValue(0);
    gauge.setMaxValue(2 * int(std::count_if(tabelasDaCorrida.begin(), tabelasDaCorrida.end(), aFazer)));
    gauge.setProgress(0);
    int passos = 0;
    for (const std::string& nome : tabelasDaCorrida) {
        const bool pedida = std::find(tabelas.begin(), tabelas.end(), nome) != tabelas.end();
        const bool carregarProdutos = nome == "cadprod" && comBarras;
        if (!aFazer(nome))
            continue;
        Descricao d = descricao(nome);
        if (nome == "produtograde" && todasNumeram(alvos)) {
            d.numerada = d.colunas.size();
            d.colunas.push_back({"id", Tipo::NumeroDaLinha});
        }
        const std::string status = std::string(rotulo) + nome;
        tela.setStatus(status);
        tela.processMessages();

        emTodasIgual(alvos, nome,
                     {"DROP TEMPORARY TABLE IF EXISTS " + temporaria(d),
                      "CREATE TEMPORARY TABLE " + temporaria(d) + " SELECT " + lista(nomes(d.colunas)) + " FROM " +
                          nomeSql(d.tabela) + " LIMIT 0"});
        carregar(central, alvos, d, tela, status);
        gauge.setProgress(++passos);
        tela.processMessages();
        if (pedida) {
            for (Alvo& a : alvos)
                a.resultado->tabelas.push_back({nome, 0, 0, 0, {}});
            if (d.forma == Forma::PorChave)
                compararPorChave(alvos, d);
            else
                compararMulticonjunto(alvos, d);
        }
        std::vector<std::string> fim;
        if (carregarProdutos) {
            fim.push_back("DROP TEMPORARY TABLE IF EXISTS " + produtosDaCentral);
            fim.push_back("CREATE TEMPORARY TABLE " + produtosDaCentral +
                          " (KEY (`codprod`)) SELECT DISTINCT `codprod` FROM " + temporaria(d));
        }
        fim.push_back("DROP TEMPORARY TABLE " + temporaria(d));
        emTodasIgual(alvos, nome, fim);
        gauge.setProgress(++passos);
        tela.processMessages();
    }
    return resultado;
}

}  // namespace replication
