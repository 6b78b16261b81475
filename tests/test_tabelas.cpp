// The table of the tables the run writes, against the stores' schema: a
// column or key named there that a store's table lacks would only show when
// that table's phase or the verification reached it.

#include "replication/tabelas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// Lower-cases byte by byte through unsigned char, so bytes above 127 reach tolower as non-negative
// values; names are compared against the schema case-insensitively.
std::string minusculas(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The columns of each table of scripts/schema.sql, by table name, in lower case.
std::map<std::string, std::set<std::string>> colunasDoEsquema()
{
    // If the file cannot be opened, getline fails at once and the map comes back empty, which the
    // test's first assertion reports.
    std::ifstream in(std::string(LUMIARA_SOURCE_DIR) + "/scripts/schema.sql");
    std::map<std::string, std::set<std::string>> out;
    std::string linha;
    std::set<std::string>* atual = nullptr;
    while (std::getline(in, linha)) {
        std::istringstream palavras(linha);
        std::string primeira, segunda, terceira;
        // Only the first three words matter: "CREATE TABLE x" opens table x, and anything else is
        // read by its first word.
        palavras >> primeira >> segunda >> terceira;
        if (minusculas(primeira) == "create" && minusculas(segunda) == "table") {
            atual = &out[minusculas(terceira)];
            continue;
        }
        // Lines outside a CREATE TABLE body, and blank lines, add nothing.
        if (!atual || primeira.empty())
            continue;
        // A line starting with ")" closes the current table, so later lines are not counted as its
        // columns.
        if (primeira.starts_with(")")) {
            atual = nullptr;
            continue;
        }
        const std::string p = minusculas(primeira);
        if (p.starts_with("--") || p == "primary" || p == "key" || p == "unique" || p == "index" || p == "constraint")
            continue;
        // Backquotes are stripped, so "`nome` varchar(40)," records "nome".
        primeira.erase(std::remove(primeira.begin(), primeira.end(), '`'), primeira.end());
        atual->insert(minusculas(primeira));
    }
    return out;
}

TEST(Tabelas, EveryColumnAndKeyOfTheRunsTablesIsInTheStoresSchema)
{
    const auto esquema = colunasDoEsquema();
    ASSERT_FALSE(esquema.empty()) << "scripts/schema.sql não foi lido";
    for (const replication::TabelaDaCorrida& t : replication::tabelasEscritas) {
        // The name is looked up as written, so it must already match the schema's lower-case key.
        const auto tabela = esquema.find(std::string(t.nome));
        ASSERT_NE(tabela, esquema.end()) << t.nome;
        const std::set<std::string>& colunas = tabela->second;
        EXPECT_FALSE(t.colunas.empty()) << t.nome;
        EXPECT_FALSE(t.chave.empty()) << t.nome;
        EXPECT_FALSE(t.consulta.empty()) << t.nome;
        for (const replication::Coluna& c : t.colunas)
            if (!c.nome.empty())
                EXPECT_TRUE(colunas.count(minusculas(c.nome))) << t.nome << "." << c.nome;
        for (std::string_view k : t.chave)
            EXPECT_TRUE(colunas.count(minusculas(k))) << t.nome << " (chave) " << k;
        // The id is optional and is checked only when set.
        if (!t.id.empty())
            EXPECT_TRUE(colunas.count(minusculas(t.id))) << t.nome << " (id) " << t.id;
    }
}

}  // namespace
