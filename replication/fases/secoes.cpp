// The section and grade phase: every checked branch gets the head office's
// sections, product grades, grades, colours and patterns, each table emptied
// and reloaded whole.

#include "atualizacao.h"
#include "replication/tabelas.h"
#include "lote.h"
#include "composicao.h"
#include "confirmacao.h"
#include "diferencas.h"
#include "porid.h"
#include "db/agenda/agenda.h"
#include "db/error.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace replication {

namespace {

// How one table of the phase is read at the head office and written on a
// branch: its entry in the run's tables, and how the phase paces it.
struct Tabela {
    std::string_view nome;
    // The select that reads it at the head office; empty for the sections,
    // whose reader stays open from one store to the next.
    std::string_view consulta;
    std::span<const Coluna> insercao;
    // The grade tables let the window repaint after each chunk; the sections
    // are written without a pause.
    bool bombeiaPorLote;
    // Only produtograde, with a row per product variant, moves the gauge.
    bool moveOMedidor;
};

constexpr Tabela daFase(std::string_view nome, bool leitorAberto, bool bombeiaPorLote, bool moveOMedidor)
{
    const TabelaDaCorrida& t = tabelaEscrita(nome);
    return {t.nome, leitorAberto ? std::string_view{} : t.consulta[0], t.colunas, bombeiaPorLote, moveOMedidor};
}

constexpr Tabela cadsecao = daFase("cadsecao", true, false, false);
constexpr Tabela produtograde = daFase("produtograde", false, true, true);
constexpr Tabela cadgrade = daFase("cadgrade", false, true, false);
constexpr Tabela cadcores = daFase("cadcores", false, true, false);
constexpr Tabela cadpadroes = daFase("cadpadroes", false, true, false);

void mostrar(Tela& tela, std::string_view texto)
{
    tela.setStatus(std::string(texto));
    tela.processMessages();
}

// The phase's readers at the head office: the sections, and one for each
// grade table in turn.
struct Leitores {
    explicit Leitores(db::Connection& central) : secoes(&central, leituraDe(tabelaEscrita("cadsecao"))), grades(&central)
    {
        secoes.setFluxo(true);
        grades.setFluxo(true);
    }
    db::Query secoes;
    db::Query grades;
};

// The head-office rows of the table, read afresh for every branch.
db::Query& lerDaCentral(Leitores& l, const Tabela& tabela)
{
    if (tabela.consulta.empty()) {
        if (l.secoes.active())
            l.secoes.refresh();
        else
            l.secoes.open();
        l.secoes.first();
        return l.secoes;
    }
    l.grades.setLines({tabela.consulta});
    l.grades.open();
    return l.grades;
}

// The auto-numbered column of each of these tables on a branch, by table
// name in lower case.
std::map<std::string, std::string> numeradasNaFilial(db::Connection& conexao)
{
    std::map<std::string, std::string> out;
    db::Query q(&conexao);
    q.setLines({"select lower(table_name), column_name from information_schema.columns "
                "where table_schema = database() and extra like '%auto_increment%' "
                "and table_name in ('cadsecao', 'produtograde', 'cadgrade', 'cadcores', 'cadpadroes')"});
    for (q.open(); !q.eof(); q.next())
        out[q.field(0).asString()] = q.field(1).asString();
    return out;
}

bool mesmoNome(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The insert as a branch gets it. A column the insert leaves NULL for the
// branch to number is numbered here instead, 1 to n in the head office's
// order: what "truncate" and the branch's own numbering would give, which
// a delete (kept so the reload can roll back) would not, since the
// branch's counter goes on after the rows it removed.
std::vector<Coluna> insercaoNaFilial(const Tabela& tabela, std::string_view numerada, bool& numerou)
{
    std::vector<Coluna> out(tabela.insercao.begin(), tabela.insercao.end());
    numerou = false;
    for (Coluna& c : out)
        if (c.tipo == Tipo::SemValor && !c.nome.empty() && !numerada.empty() && mesmoNome(c.nome, numerada)) {
            c.tipo = Tipo::NumeroDaLinha;
            numerou = true;
        }
    return out;
}

// After the reload's commit (ALTER TABLE commits whatever is open): the
// branch's counter where "truncate" and n inserts leave it, so that a row the
// store inserts next gets n + 1. Where the server does not allow it (no
// ALTER privilege, the table busy for more than a few seconds), the counter
// stays where it was; the rows are in already.
void acertarContador(db::Connection& conexao, std::string_view tabela, long long linhas)
{
    try {
        conexao.execute("SET @lumiara_espera = @@SESSION.lock_wait_timeout");
        conexao.execute("SET SESSION lock_wait_timeout = 5");
        try {
            conexao.execute("ALTER TABLE `" + std::string(tabela) + "` AUTO_INCREMENT = " +
                            std::to_string(linhas + 1));
        } catch (const db::DbError& e) {
            if (db::isConnectionFailure(e))
                throw;
        }
        conexao.execute("SET SESSION lock_wait_timeout = @lumiara_espera");
    } catch (const db::DbError& e) {
        if (db::isConnectionFailure(e))
            throw;
    }
}

// Empties the table on the branch and writes every head-office row into it,
// a chunk of rows per execution. The reload is one transaction: a row the
// branch refuses rolls it back and the branch keeps the rows it had
// ("delete" in place of "truncate", which would commit at once).
void recarregar(Corrida& run, Leitores& leitores, Filial& filial, const Tabela& tabela, std::string_view numerada)
{
    if (!run.registro.escreve()) {  // a preview: the reload recorded, nothing sent
        const std::uint64_t daLoja = linhasNaLoja(filial.conexao, tabela.nome);
        std::uint64_t daCentral = 0;
        for (db::Query& origem = lerDaCentral(leitores, tabela); !origem.eof(); origem.next())
            ++daCentral;
        run.registro.recarga(filial.loja.id, tabela.nome, daLoja, daCentral);
        return;
    }
    bool numerou = false;
    const std::vector<Coluna> insercao = insercaoNaFilial(tabela, numerada, numerou);
    db::Transaction transacao(filial.conexao);
    // Counted as a preview counts it (registro.h).
    const std::uint64_t daLoja = run.pedido.soDiferencas ? linhasNaLoja(filial.conexao, tabela.nome) : 0;
    filial.query.setLines({"delete from " + std::string(tabela.nome)});
    filial.query.execSQL();

    db::Query& origem = lerDaCentral(leitores, tabela);
    if (tabela.moveOMedidor)
        run.tela.gauge().setMaxValue(origem.recordCount());

    Lote lote(filial.conexao, insercao);
    int enviadas = 0;
    while (!origem.eof()) {
        enviadas += int(lerLote(origem, {&lote, 1}));
        enviarJuntos({&lote, 1}, &origem);
        if (tabela.moveOMedidor)
            run.tela.gauge().setProgress(enviadas);
        if (tabela.bombeiaPorLote)
            run.tela.processMessages();
    }
    confirmarRecarga(transacao, tabela.nome);
    if (run.pedido.soDiferencas)
        run.registro.recarga(filial.loja.id, tabela.nome, daLoja, std::uint64_t(enviadas));
    if (numerou)
        acertarContador(filial.conexao, tabela.nome, enviadas);
}

// The tables of the phase, in its order.
constexpr const Tabela* tabelasDaFase[] = {&cadsecao, &produtograde, &cadgrade, &cadcores, &cadpadroes};

// What the comparison found for one branch, when only what differs is sent.
struct Comparacao {
    std::set<std::string_view> iguais;  // tables the branch holds as the reload would leave them
    std::map<std::string, std::string> numeradas;  // as numeradasNaFilial tells them
    // The tables whose rows the program numbers, by name: the counter the
    // whole reload leaves (the head office's rows + 1), where the branch's
    // is elsewhere.
    std::map<std::string_view, long long> contadores;
    // The product grades, when the branch numbers them: compared by blocks
    // of ids, and where they differ rewritten row by row (porid.h).
    std::optional<RecargaPorId::Destino> grades;
};

// The tables each checked branch already holds as the reload would leave
// them. Every branch's server gives the digest of each of its tables (of the
// product grades, by blocks of ids when it numbers them), one exchange each,
// while the head office's rows are read once and digested as each branch
// would keep them.
std::map<std::string, Comparacao> compararRecargas(Corrida& run, Leitores& leitores,
                                                   const std::vector<Filial*>& filiais)
{
    std::map<std::string, Comparacao> out;
    if (filiais.empty())
        return out;
    std::future<void> secoes = prepararAoLado(leitores.secoes);
    std::future<void> grades = prepararAoLado(leitores.grades);
    std::vector<std::string_view> nomes;
    for (const Tabela* t : tabelasDaFase)
        nomes.push_back(t->nome);
    const std::string consulta = EsquemaDaLoja::consulta(nomes);
    std::string lista;
    for (std::string_view t : nomes)
        lista += (lista.empty() ? "'" : ",'") + std::string(t) + "'";
    // The counters, in the same exchange: where they are right nothing is written.
    const std::string contadores = "select lower(table_name), auto_increment from information_schema.tables"
                                   " where table_schema = database() and lower(table_name) in (" + lista + ")";
    const db::DonoDaTroca dono{{}, std::string(cadsecao.nome), {}, {}};

    db::Agenda esquemas;
    for (Filial* f : filiais)
        esquemas.pedir(
            db::Troca::de(f->conexao, {"set session group_concat_max_len = 67108864", consulta, contadores}, dono));
    esquemas.rodada();

    // Each branch's way of keeping each table, and its tables' digests.
    struct DaLoja {
        std::vector<FormaDaRecarga> formas;
        std::vector<std::vector<Coluna>> insercoes;
        std::string gradesNumeradas;  // the product grades' numbered column
        std::map<std::string, long long> contadores;  // auto_increment, by table in lower case
        std::vector<bool> numeradas;  // by table: whether the program numbers its rows
    };
    std::vector<DaLoja> lojas(filiais.size());
    db::Agenda leitura;
    for (std::size_t i = 0; i < filiais.size(); ++i) {
        EsquemaDaLoja e;
        {
            // The columns' answer, then the counters'.
            std::vector<db::ResultHandle>& r = esquemas[i].respostas;
            db::Query q(&filiais[i]->conexao);
            if (r.size() >= 2)
                q.adopt(std::move(r[r.size() - 2]));
            e.ler(q);
            db::Query c(&filiais[i]->conexao);
            if (!r.empty())
                c.adopt(std::move(r.back()));
            for (; !c.eof(); c.next()) {
                long long n = 0;
                const std::string_view v = c.field(1).view();
                if (!c.field(1).isNull() && std::from_chars(v.data(), v.data() + v.size(), n).ec == std::errc())
                    lojas[i].contadores[c.field(0).asString()] = n;
            }
        }
        std::vector<std::string> blocos;
        for (const Tabela* t : tabelasDaFase) {
            std::string numerada;
            for (const Coluna& c : t->insercao)
                if (!c.nome.empty() && e.coluna(t->nome, c.nome).numerada)
                    numerada = std::string(c.nome);
            if (!numerada.empty())
                out[filiais[i]->loja.id].numeradas[std::string(t->nome)] = numerada;
            bool numerou = false;
            lojas[i].insercoes.push_back(insercaoNaFilial(*t, numerada, numerou));
            lojas[i].numeradas.push_back(numerou);
            lojas[i].formas.emplace_back(lojas[i].insercoes.back(), e, t->nome, true);
            const FormaDaRecarga& f = lojas[i].formas.back();
            std::string bloco;
            if (t == &produtograde && numerou && f.completa) {
                lojas[i].gradesNumeradas = numerada;
                bloco = sqlDoBlocoDaChave(numerada);
            }
            blocos.push_back(f.completa ? sqlDosBlocos(t->nome, f.sql(), bloco) : std::string("select 0, 0, ''"));
        }
        leitura.pedir(db::Troca::de(filiais[i]->conexao, std::move(blocos), dono));
    }
    // The branches digest their tables while the head office's are read.
    db::AguardarAoSair aguardar(leitura);
    leitura.enviarTodas();
    secoes.get();
    grades.get();

    // The head office's tables, digested once per way of keeping them: the
    // whole table's, and by blocks of row numbers.
    struct Digesto {
        std::optional<std::string> inteira;
        std::map<std::string, std::string> porBloco;
    };
    std::vector<std::map<std::string, Digesto>> daCentral(std::size(tabelasDaFase));
    std::vector<std::int64_t> linhasDaCentral(std::size(tabelasDaFase));
    for (std::size_t k = 0; k < std::size(tabelasDaFase); ++k) {
        const Tabela& t = *tabelasDaFase[k];
        std::map<std::string, std::size_t> porForma;  // a branch of each way
        std::set<std::string> emBlocos;                // the ways compared by blocks
        for (std::size_t i = 0; i < filiais.size(); ++i)
            if (lojas[i].formas[k].completa) {
                porForma.emplace(lojas[i].formas[k].descricao, i);
                if (&t == &produtograde && !lojas[i].gradesNumeradas.empty())
                    emBlocos.insert(lojas[i].formas[k].descricao);
            }
        std::map<std::string, std::vector<std::string>> linhas, doBloco;
        std::set<std::string> semDigesto;
        std::string bloco;
        auto fecharBloco = [&] {
            for (auto& [descricao, v] : doBloco)
                if (!v.empty())
                    daCentral[k][descricao].porBloco[bloco] = digestoDoBloco(std::move(v));
            doBloco.clear();
        };
        db::Query& origem = lerDaCentral(leitores, t);
        std::int64_t n = 0;
        for (; !origem.eof(); origem.next()) {
            const std::vector<db::Value> valores = lerValores(origem, t.insercao);
            ++n;
            const std::string desta = blocoDaChave(std::to_string(n));
            if (desta != bloco)
                fecharBloco();
            bloco = desta;
            for (const auto& [descricao, i] : porForma) {
                if (semDigesto.count(descricao))
                    continue;
                std::optional<std::string> d = lojas[i].formas[k].digesto(valores, n);
                if (!d) {
                    semDigesto.insert(descricao);
                    continue;
                }
                // A whole table's digest needs all its rows; blocks only theirs.
                if (emBlocos.count(descricao))
                    doBloco[descricao].push_back(std::move(*d));
                else
                    linhas[descricao].push_back(std::move(*d));
            }
        }
        fecharBloco();
        linhasDaCentral[k] = n;
        for (const auto& [descricao, i] : porForma)
            if (!semDigesto.count(descricao))
                daCentral[k][descricao].inteira =
                    emBlocos.count(descricao) ? std::string() : digestoDoBloco(std::move(linhas[descricao]));
    }

    leitura.aguardarTodas();
    leitura.lancarPrimeiroErro();
    for (std::size_t i = 0; i < filiais.size(); ++i) {
        Comparacao& c = out[filiais[i]->loja.id];
        for (std::size_t k = 0; k < std::size(tabelasDaFase); ++k) {
            const Tabela& t = *tabelasDaFase[k];
            const std::uint64_t n = std::uint64_t(linhasDaCentral[k]);
            db::Query q(&filiais[i]->conexao);
            q.adopt(std::move(leitura[i].respostas[k]));
            std::map<std::string, BlocoDaLoja> blocos = lerBlocos(q);
            const FormaDaRecarga& f = lojas[i].formas[k];
            const auto dig = daCentral[k].find(f.descricao);
            bool igual = false;
            if (f.completa && dig != daCentral[k].end() && dig->second.inteira) {
                if (&t == &produtograde && !lojas[i].gradesNumeradas.empty()) {
                    igual = blocos.size() == dig->second.porBloco.size();
                    for (const auto& [nome, d] : dig->second.porBloco) {
                        const auto it = blocos.find(nome);
                        igual = igual && it != blocos.end() && it->second.digesto == d;
                    }
                    std::uint64_t total = 0;
                    for (const auto& [nome, b] : blocos)
                        total += b.linhas;
                    igual = igual && total == n;
                } else {
                    const BlocoDaLoja daLoja = blocos.empty() ? BlocoDaLoja{} : blocos.begin()->second;
                    igual = blocos.size() <= 1 && daLoja.linhas == n && (n == 0 || daLoja.digesto == *dig->second.inteira);
                }
            }
            if (lojas[i].numeradas[k]) {
                const auto contador = lojas[i].contadores.find(std::string(t.nome));
                if (contador == lojas[i].contadores.end() || contador->second != linhasDaCentral[k] + 1)
                    c.contadores[t.nome] = linhasDaCentral[k] + 1;
            }
            if (igual) {
                c.iguais.insert(t.nome);
                run.tela.comparados(filiais[i]->loja.id, t.nome, Comparados{n, 1, 0});
            } else if (&t == &produtograde && !lojas[i].gradesNumeradas.empty() && f.completa) {
                c.grades = RecargaPorId::Destino{filiais[i], f, lojas[i].insercoes[k], std::move(blocos)};
            } else {
                run.tela.comparados(filiais[i]->loja.id, t.nome, Comparados{0, 0, 1});
            }
        }
    }
    return out;
}

// The product grades of one branch rewritten where they differ, in a
// transaction of their own; then its counter, as after the whole reload,
// when rows were written or the comparison found it elsewhere.
void regravarGrades(Corrida& run, Leitores& leitores, RecargaPorId::Destino destino, bool acertar)
{
    const std::string numerada = [&] {
        for (const Coluna& c : destino.insercao)
            if (c.tipo == Tipo::NumeroDaLinha)
                return std::string(c.nome);
        return std::string("id");
    }();
    Filial& filial = *destino.filial;
    RecargaPorId recarga(run, produtograde.nome, produtograde.insercao, numerada, true);
    recarga.servir(std::move(destino));
    db::Query& origem = lerDaCentral(leitores, produtograde);
    const int linhas = origem.recordCount();
    run.tela.gauge().setMaxValue(linhas);
    recarga.copiar(origem, [&](int lidas) {
        run.tela.gauge().setProgress(lidas);
        run.tela.processMessages();
    });
    recarga.confirmar();
    recarga.contar();
    if (run.registro.escreve() && (recarga.escreveu(0) || acertar))
        acertarContador(filial.conexao, produtograde.nome, linhas);
}

}  // namespace

void replicarSecoesEGrades(Corrida& run)
{
    Leitores leitores(run.rede.central());
    const std::vector<Filial*> filiais = run.marcadas(rede::Fase::Secoes);
    std::map<std::string, Comparacao> comparacoes;
    if (run.pedido.soDiferencas)
        db::naEtapa(cadsecao.nome, [&] { comparacoes = compararRecargas(run, leitores, filiais); });
    for (Filial* filial : filiais) {
        Comparacao& comparacao = comparacoes[filial->loja.id];
        const std::set<std::string_view>& jaIguais = comparacao.iguais;
        mostrar(run.tela, "SEÇOES DE " + filial->loja.nomeNasSecoes + " ");
        std::map<std::string, std::string> numeradas = comparacao.numeradas;
        if (!run.pedido.soDiferencas)
            db::naEtapa(cadsecao.nome, [&] { numeradas = numeradasNaFilial(filial->conexao); });
        if (!jaIguais.count(cadsecao.nome))
            db::naEtapa(cadsecao.nome, [&] {
                recarregar(run, leitores, *filial, cadsecao, numeradas[std::string(cadsecao.nome)]);
            });
        mostrar(run.tela, "GRADES DE " + filial->loja.nomeNasSecoes + " ");
        for (const Tabela* tabela : {&produtograde, &cadgrade, &cadcores, &cadpadroes})
            if (!jaIguais.count(tabela->nome))
                db::naEtapa(tabela->nome, [&] {
                    if (tabela == &produtograde && comparacao.grades)
                        regravarGrades(run, leitores, std::move(*comparacao.grades),
                                       comparacao.contadores.count(tabela->nome) > 0);
                    else
                        recarregar(run, leitores, *filial, *tabela, numeradas[std::string(tabela->nome)]);
                });
        // A table left as it was: its counter where the whole reload leaves it.
        for (const Tabela* tabela : tabelasDaFase) {
            const auto contador = comparacao.contadores.find(tabela->nome);
            if (jaIguais.count(tabela->nome) && contador != comparacao.contadores.end() && run.registro.escreve())
                db::naEtapa(tabela->nome, [&] {
                    acertarContador(filial->conexao, tabela->nome, contador->second - 1);
                });
        }
    }
}

}  // namespace replication
