/*
 * Turns the results of a verification and of a preview into a grid of tables by branches, into
 * terminal text and into JSON. `gradeDe` builds the grid through `montar`, which fixes the rows
 * and columns, and then fills each cell with `celula`. `textoDaGrade` lays the grid out within a
 * width, shortening numbers through `numero` when a cell is too narrow. The `escrever` overloads
 * add members to an object the caller has opened, and `jsonDe` wraps them in a top object of their
 * own.
 */
#include "saida.h"

#include "relatorio.h"

#include <algorithm>

namespace replication {

namespace {

// Characters of a UTF-8 text (its bytes that do not continue a sequence).
std::size_t largura(std::string_view s)
{
    // Counts the bytes whose top two bits are not 10, meaning ASCII bytes and the first byte of
    // each sequence: "ação" is 6 bytes but 4 characters.
    return std::size_t(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Pads with blanks up to `n` characters; a longer text comes back whole, not cut.
std::string completar(std::string s, std::size_t n)
{
    const std::size_t w = largura(s);
    if (w < n)
        s.append(n - w, ' ');
    return s;
}

// The short form truncates rather than rounds: 21500 gives "21k" and 3400000 gives "3M". Values
// under 1000, negatives included, are printed as they are.
std::string numero(long long n, bool curto)
{
    if (!curto || n < 1000)
        return std::to_string(n);
    if (n < 1000000)
        return std::to_string(n / 1000) + "k";
    return std::to_string(n / 1000000) + "M";
}

struct Parte {
    char letra;
    long long n;
};

// Zero counts are left out, and a cell whose counts are all zero reads "igual": {f3, s0, d12}
// gives "f3 d12".
std::string celula(std::initializer_list<Parte> partes, bool curto)
{
    std::string out;
    for (const Parte& p : partes) {
        if (p.n == 0)
            continue;
        if (!out.empty())
            out += ' ';
        out += p.letra;
        out += numero(p.n, curto);
    }
    return out.empty() ? "igual" : out;
}

// There is one column per branch, in the given order. The rows are every table name any branch
// reported, in the order first seen. Each cell starts as empty text marked equal, so a table a
// branch did not report prints as a blank cell.
template <class Filial, class F>
Grade montar(const std::vector<Filial>& filiais, std::string legenda, F&& tabelasDe)
{
    Grade g;
    g.legenda = std::move(legenda);
    for (const Filial& f : filiais) {
        g.filiais.push_back(f.nome);
        for (const auto& t : tabelasDe(f))
            if (std::find(g.tabelas.begin(), g.tabelas.end(), t.tabela) == g.tabelas.end())
                g.tabelas.push_back(t.tabela);
    }
    g.celulas.assign(g.tabelas.size(), std::vector<Grade::Celula>(g.filiais.size(), {"", true}));
    return g;
}

// Returns the row of a table. A name not in the grid would give `tabelas.size()`, but `montar`
// adds every table of the same result, so the callers always find theirs.
std::size_t linhaDa(const Grade& g, const std::string& tabela)
{
    return std::size_t(std::find(g.tabelas.begin(), g.tabelas.end(), tabela) - g.tabelas.begin());
}

void exemplos(Json& j, const std::vector<std::string>& lista)
{
    j.chave("exemplos").abrirLista();
    for (const std::string& e : lista)
        j.valor(e);
    j.fecharLista();
}

}  // namespace

Grade gradeDe(const ResultadoVerificacao& r)
{
    Grade g = montar(r.filiais, "f = faltando, s = sobrando, d = diferentes",
                     [](const ComparacaoDaFilial& f) { return f.tabelas; });
    for (std::size_t i = 0; i < r.filiais.size(); ++i)
        for (const Comparacao& t : r.filiais[i].tabelas)
            g.celulas[linhaDa(g, t.tabela)][i] = {
                celula({{'f', t.faltando}, {'s', t.sobrando}, {'d', t.diferentes}}, false), t.igual()};
    return g;
}

Grade gradeDe(const ResultadoPrevia& r)
{
    Grade g = montar(r.filiais, "+ = inserir, ~ = atualizar, - = excluir, * = enviar sem mudança prevista",
                     [](const PreviaDaFilial& f) { return f.tabelas; });
    for (std::size_t i = 0; i < r.filiais.size(); ++i)
        for (const Mudancas& t : r.filiais[i].tabelas)
            g.celulas[linhaDa(g, t.tabela)][i] = {
                celula({{'+', t.inserir}, {'~', t.atualizar}, {'-', t.excluir}, {'*', t.semMudanca}}, false),
                t.nenhuma()};
    return g;
}

std::string textoDaGrade(const Grade& g, std::size_t total)
{
    // The first column fits the longest table name, or "Tabela", plus one blank.
    std::size_t primeira = std::string("Tabela").size();
    for (const std::string& t : g.tabelas)
        primeira = std::max(primeira, largura(t));
    primeira += 1;
    // The rest of the width is shared evenly among the branches, with at least 6 per column. At 80
    // wide with "produtograde" (13 with its blank) and 4 branches, each column gets (80-13)/4 =
    // 16. `n` is at least 1 so that a grid with no branches does not divide by zero.
    const std::size_t n = std::max<std::size_t>(g.filiais.size(), 1);
    const std::size_t coluna = total > primeira ? std::max<std::size_t>((total - primeira) / n, 6) : 6;
    const std::size_t cabe = coluna - 1;  // one blank between columns

    // First each run of digits is shortened through `numero`, so "f21500 d3" becomes "f21k d3".
    // Only if that still does not fit is the text cut at `cabe`.
    const auto caber = [&](std::string s) {
        if (largura(s) <= cabe)
            return s;
        // The numbers shortened; then, if still too wide, cut.
        std::string curto;
        std::size_t i = 0;
        while (i < s.size()) {
            if (std::isdigit(static_cast<unsigned char>(s[i]))) {
                std::size_t j = i;
                while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
                    ++j;
                curto += numero(std::stoll(s.substr(i, j - i)), true);
                i = j;
            } else {
                curto += s[i++];
            }
        }
        if (largura(curto) > cabe)
            curto = curto.substr(0, cabe);
        return curto;
    };

    std::string out = completar("Tabela", primeira);
    for (std::size_t i = 0; i < g.filiais.size(); ++i) {
        std::string f = caber(g.filiais[i]);
        // The last column is not padded, so no line ends in blanks.
        out += i + 1 < g.filiais.size() ? completar(f, coluna) : f;
    }
    out += '\n';
    for (std::size_t t = 0; t < g.tabelas.size(); ++t) {
        std::string linha = completar(g.tabelas[t], primeira);
        for (std::size_t i = 0; i < g.filiais.size(); ++i) {
            std::string c = caber(g.celulas[t][i].texto);
            linha += i + 1 < g.filiais.size() ? completar(c, coluna) : c;
        }
        out += linha + '\n';
    }
    if (!g.legenda.empty())
        out += g.legenda + '\n';
    return out;
}

std::string textoDoResumo(const ResultadoPrevia& r)
{
    std::string out;
    for (const PreviaDaFilial& f : r.filiais) {
        // Each branch's counts are summed over all of its tables; only the count of rows to insert
        // goes through `quantos`.
        long long inserir = 0, atualizar = 0, excluir = 0, semMudanca = 0;
        for (const Mudancas& t : f.tabelas) {
            inserir += t.inserir;
            atualizar += t.atualizar;
            excluir += t.excluir;
            semMudanca += t.semMudanca;
        }
        out += quebrar(f.nome + ": " + quantos(inserir, "linha a inserir", "linhas a inserir") + ", " +
                           std::to_string(atualizar) + " a atualizar, " + std::to_string(excluir) + " a excluir, " +
                           std::to_string(semMudanca) +
                           " a enviar sem mudança prevista (a forma guardada na filial não se prevê).",
                       80, "  ") + "\n";
    }
    return out;
}

void escrever(Json& j, const ResultadoVerificacao& r)
{
    // Entries are keyed by branch id, then by table name. Each table holds faltando, sobrando and
    // diferentes, followed by its list of examples.
    j.chave("verificacao").abrirObjeto();
    for (const ComparacaoDaFilial& f : r.filiais) {
        j.chave(f.id).abrirObjeto();
        for (const Comparacao& t : f.tabelas) {
            j.chave(t.tabela).abrirObjeto();
            j.chave("faltando").valor(t.faltando);
            j.chave("sobrando").valor(t.sobrando);
            j.chave("diferentes").valor(t.diferentes);
            exemplos(j, t.exemplos);
            j.fecharObjeto();
        }
        j.fecharObjeto();
    }
    j.fecharObjeto();
}

void escrever(Json& j, const ResultadoPrevia& r)
{
    // The shape of the run's report (Relatorio::json): filiais, tabelas, plano.
    j.chave("filiais").abrirObjeto();
    for (const PreviaDaFilial& f : r.filiais) {
        j.chave(f.id).abrirObjeto();
        j.chave("tabelas").abrirObjeto();
        for (const Mudancas& t : f.tabelas) {
            j.chave(t.tabela).abrirObjeto();
            // The preview's signed counts are converted to unsigned to fill a `Planejados`, so
            // that each table's "plano" object is written by the same `escrever` as the run's
            // report.
            escrever(j, Planejados{std::uint64_t(t.inserir), std::uint64_t(t.atualizar), std::uint64_t(t.excluir),
                                   std::uint64_t(t.semMudanca)});
            j.fecharObjeto();
        }
        // These close the branch's "tabelas" object and then the branch itself.
        j.fecharObjeto();
        j.fecharObjeto();
    }
    j.fecharObjeto();
}

std::string jsonDe(const ResultadoVerificacao& r)
{
    // The top object is opened here because `escrever` only adds a member to an object that is
    // already open.
    Json j;
    j.abrirObjeto();
    escrever(j, r);
    j.fecharObjeto();
    return j.texto();
}

std::string jsonDe(const ResultadoPrevia& r)
{
    Json j;
    j.abrirObjeto();
    escrever(j, r);
    j.fecharObjeto();
    return j.texto();
}

}  // namespace replication
