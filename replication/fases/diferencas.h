#pragma once

// What the run that sends only what differs compares: digests of rows and of
// blocks of rows. A store's server computes its own over the columns the run
// writes, as it keeps them (SHA2 over each value shown by QUOTE, in
// utf8mb4); the program computes the digest of what it would send, shown as
// that store would show it once kept. Where the program cannot tell how the
// store keeps a value (a type it does not model, a value the column would
// clip or convert), the row has no digest and is simply sent. A store's
// text that its character set does not give back whole in utf8mb4 (a byte
// of an ascii column above 127, one that cp1250 leaves undefined: both
// shown as '?') is shown as something the program never says, so a
// conversion that loses bytes never makes two rows equal.
//
// A block is every row whose key (or id) divided by `linhasPorBloco` (the
// server's DIV) gives the same number; its digest is SHA2 over its rows'
// digests in ascending order, so the order the rows are read in does not
// matter.

#include "replication/colunas.h"
#include "db/query.h"
#include "db/sha256.h"
#include "db/value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <future>

namespace db {
class Connection;
}

namespace replication {

// How a store keeps one column, as information_schema.columns says.
struct ColunaNaLoja {
    // How the program tells what the column shows.
    enum class Classe : unsigned char { Outra, Texto, Decimal, Inteiro, Double, Data, DataHora, Hora };
    // Of a text column. UmByte: a set of one byte per character whose first
    // 128 are ASCII's (latin1, cp1250, ascii, ...), where only ASCII text is
    // told; Outro: any other (ucs2, sjis, ...), where no text is told.
    enum class Conjunto : unsigned char { Outro, Utf8mb4, Utf8mb3, UmByte };

    bool existe = false;
    std::string dado;          // data_type, lower case: "decimal", "varchar", ...
    Classe classe = Classe::Outra;
    bool semSinal = false;
    int precisao = 0, escala = 0;  // numeric_precision, numeric_scale
    long long comprimento = -1;    // character_maximum_length
    Conjunto conjunto = Conjunto::Outro;  // character_set_name
    bool nula = true;
    int fracao = 0;                // datetime_precision
    bool numerada = false;         // auto_increment
    // Its default is a constant (column_default a literal or NULL), which an
    // insert that does not name it leaves in it; not a generated column.
    bool padraoConstante = false;

    // What the program compares of it: equal columns render alike.
    std::string descricao() const;
    // A whole-number column.
    bool inteira() const;
};

// The columns of a few tables on one store, by table and column name in lower case.
class EsquemaDaLoja {
public:
    // The select that reads them (tables in lower case).
    static std::string consulta(std::span<const std::string_view> tabelas);
    // Reads its answer.
    void ler(db::Query& resposta);

    const ColunaNaLoja& coluna(std::string_view tabela, std::string_view nome) const;
    // The names of a table's columns, in lower case.
    std::vector<std::string> colunas(std::string_view tabela) const;

private:
    std::map<std::string, ColunaNaLoja> colunas_;  // "tabela.coluna"
};

// The text a store's server shows with QUOTE(CONVERT(col USING utf8mb4)) for
// the value it keeps after `v` was written to `col` with the statement's
// literal: "NULL", or the quoted text. None when that cannot be told.
std::optional<std::string> comoALojaMostra(const db::Value& v, const ColunaNaLoja& col);

// A whole number in its plain form, as every statement writes and compares
// a key and as the server shows one ("+007", "7.00" and "7" are all "7";
// "-0" is "0"). None for anything else (a fraction, a text).
std::optional<std::string> formaNormal(std::string_view chave);

// The one size of a block, everywhere a block is drawn: the keys that
// share every digit but the last `digitosPorBloco`.
inline constexpr int digitosPorBloco = 3;
inline constexpr int linhasPorBloco = 1000;
static_assert(linhasPorBloco == 10 * 10 * 10 && digitosPorBloco == 3, "one size, in digits and in rows");
// The block of a key in its plain form ("12345" is in block "12").
std::string blocoDaChave(std::string_view chave);
// The keys of a block, as SQL bounds: "between -999 and 999".
std::string faixaDoBloco(std::string_view bloco);
// The store's expression of a row's block, for the whole-number column
// `coluna` of rows aliased `t`: "t.`codprod` div 1000".
std::string sqlDoBlocoDaChave(std::string_view coluna);

// A row's digest, over the parts of its columns as comoALojaMostra shows
// them, in order, joined by ','.
class DigestoDaLinha {
public:
    // Adds a value as `col` shows it; false when that cannot be told.
    bool parte(const db::Value& v, const ColunaNaLoja& col);
    void parte(std::string_view mostrada);
    // The digest; the object starts afresh.
    std::string hex();

private:
    std::string texto_;
};

// The list of a product's barcodes as the store's expression shows it:
// "['a','b']", sorted by their bytes. None when one cannot be told.
std::optional<std::string> barrasComoALojaMostra(std::span<const std::string> barras, const ColunaNaLoja& col);

// The SQL that gives a row's digest on the store: `colunas` (backquoted,
// prefixed with `alias.`, each as the store keeps it: `tipos`, beside) and,
// when `barrasDaChave` is set, the list of the barcodes whose codprod equals
// that expression (`barras`: how the store keeps them). A value is converted
// to utf8mb4 only where the column keeps another character set.
// `extras`: expressions appended to the row's parts as they are.
std::string sqlDoDigesto(std::string_view alias, std::span<const std::string> colunas,
                         std::span<const ColunaNaLoja> tipos, std::string_view barrasDaChave = {},
                         const ColunaNaLoja* barras = nullptr, std::span<const std::string> extras = {});

// The store's blocks of a table: one row per block (block, rows, digest).
// `bloco` is the expression of a row's block (none: the whole table is one
// block, "0"); `onde` an optional condition.
std::string sqlDosBlocos(std::string_view tabela, std::string_view digesto, std::string_view bloco,
                         std::string_view onde = {});

// A block's digest from its rows' (sorted here).
std::string digestoDoBloco(std::vector<std::string> linhas);


// How a reload's rows are compared on one store: the columns its insert
// writes a value to (a column left NULL for the store to fill is left out;
// one numbered by the program counts, with the row's number).
//
// A table emptied and reloaded whole also leaves the store's own columns
// (those its insert does not name) at their defaults: with `proprias`, each
// such column whose default is a constant counts too, as whether it holds
// its default, so that a row the store marked is not taken as equal. A
// column whose default is an expression (current_timestamp()), or that has
// none, or that the store numbers or generates, cannot end the same in two
// reloads of the same rows anyway: it is left out.
struct FormaDaRecarga {
    std::vector<std::string> nomes;
    std::vector<ColunaNaLoja> colunas;
    std::vector<std::size_t> valor;  // each column's place among the values read (lerValores)
    std::vector<bool> numero;        // whether it is the row's number instead
    std::vector<std::string> proprias;  // the store's own columns compared with their defaults
    bool completa = true;            // every column is on the store
    std::string descricao;

    // `insercao` as the store gets it; `tabela` in lower case.
    FormaDaRecarga(std::span<const Coluna> insercao, const EsquemaDaLoja& e, std::string_view tabela,
                   bool comProprias = false);
    // The store's expression of a row's digest (rows aliased `t`).
    std::string sql() const;
    std::optional<std::string> digesto(std::span<const db::Value> valores, std::int64_t numeroDaLinha) const;
};

// Connects the session of the head-office stream `q` beside the caller's
// work (a connect costs several round trips); wait for it before `q` opens.
std::future<void> prepararAoLado(db::Query& q);

// What a store answered for its blocks: by block, its row count and digest.
struct BlocoDaLoja {
    std::uint64_t linhas = 0;
    std::string digesto;
};
std::map<std::string, BlocoDaLoja> lerBlocos(db::Query& resposta);

// Whether a branch's block `nome` (among `blocos`) holds `linhas` rows of
// digest `meu` (none: a row had no digest, so it is taken as different).
bool blocoIgual(const std::map<std::string, BlocoDaLoja>& blocos, const std::string& nome, std::size_t linhas,
                const std::optional<std::string>& meu);

}  // namespace replication
