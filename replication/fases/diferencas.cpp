/*
 * Tells whether a branch's table already matches what the head office would write, without reading
 * it row by row. EsquemaDaLoja reads the branch's column types from information_schema. mostrar
 * and comoALojaMostra render a value as the server's QUOTE() would show it once stored in such a
 * column, or give up when that cannot be told. DigestoDaLinha joins those texts with commas and
 * hashes them, matching the concat_ws/sha2 expression that sqlDoDigesto builds for the server.
 * sqlDosBlocos groups the server's row digests into key blocks, which lerBlocos reads back.
 * digestoDoBloco and blocoIgual compare the local side with the branch, block by block.
 */
#include "diferencas.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace replication {

namespace {

// Lowercases ASCII letters only; every other byte, UTF-8 included, is kept. coluna() and colunas()
// use it so that their lookups match the keys ler() stored from the query's lower() columns.
std::string minusculas(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// QUOTE(): between single quotes, with \, ', NUL and Control+Z escaped.
void citar(std::string& out, std::string_view s)
{
    // For example, it's becomes 'it\'s'. The quotes are added around the text as well as inside
    // it.
    out += '\'';
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\0': out += "\\0"; break;
        case '\x1a': out += "\\Z"; break;
        default: out += c;
        }
    }
    out += '\'';
}

bool soDigitos(std::string_view s)
{
    // Empty text fails, so lerDecimal rejects ".5" (no whole digits) and "5." (an empty fraction
    // after the point).
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// An exact decimal number in text: its sign, whole digits (no leading
// zeros; empty for 0) and fraction, viewed in the text.
struct Decimal {
    bool negativo = false;
    std::string_view inteiro;
    std::string_view fracao;
};

bool lerDecimal(std::string_view s, Decimal& d)
{
    // The reset keeps a failed read from leaving the views of an earlier text in `d`.
    d = {};
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        d.negativo = s.front() == '-';
        s.remove_prefix(1);
    }
    const std::size_t ponto = s.find('.');
    std::string_view inteiro = s.substr(0, ponto);
    std::string_view fracao = ponto == std::string_view::npos ? std::string_view{} : s.substr(ponto + 1);
    if (!soDigitos(inteiro) || (ponto != std::string_view::npos && !soDigitos(fracao)))
        return false;
    // Strips leading zeros: "007" becomes "7", and "000" becomes "", which is how zero is held.
    // std::min covers npos, the all-zero case.
    inteiro.remove_prefix(std::min(inteiro.find_first_not_of('0'), inteiro.size()));
    // Both views point into `s`, so the caller's text (or `buf` in decimalDoLiteral) must outlive
    // `d`.
    d.inteiro = inteiro;
    d.fracao = fracao;
    return true;
}

// The text of a number the statement carries, in `buf`: what formatFloat
// writes for a floating-point value. False for anything else.
bool textoDoNumero(const db::Value& v, char (&buf)[64], std::string_view& t)
{
    if (v.kind == db::ValueKind::Integer) {
        auto [fim, ec] = std::to_chars(buf, buf + sizeof buf, v.integer);
        t = std::string_view(buf, std::size_t(fim - buf));
        return ec == std::errc();
    }
    if (v.kind == db::ValueKind::Float) {
        // Both 0.0 and -0.0 become "0"; to_chars would write "-0" for the second.
        if (v.real == 0) {
            t = "0";
            return true;
        }
        // Shortest text that reads back. to_chars may pick exponent form when that is shorter:
        // 1000000000000.0 gives "1e+12".
        auto [fim, ec] = std::to_chars(buf, buf + sizeof buf, v.real);
        t = std::string_view(buf, std::size_t(fim - buf));
        return ec == std::errc();
    }
    // Text, dates and NULL have no number text here.
    return false;
}

// The literal the statement carries for a number, as an exact decimal;
// none for one the server reads as floating point (an exponent), unless it
// is a whole number, which converts exactly.
bool decimalDoLiteral(const db::Value& v, char (&buf)[64], Decimal& d)
{
    // Text is taken as decimal digits directly: "12.50" gives whole part "12" and fraction "50".
    if (v.kind == db::ValueKind::String)
        return lerDecimal(v.text, d);
    std::string_view t;
    if (!textoDoNumero(v, buf, t))
        return false;
    if (t.find_first_of("eE") == std::string_view::npos)
        return lerDecimal(t, d);
    // An exponent form is kept only for a whole value below 1e15. It is rewritten through long
    // long, so "1e+12" becomes "1000000000000".
    if (v.real != std::floor(v.real) || std::fabs(v.real) >= 1e15)
        return false;
    auto [fim, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v.real));
    return ec == std::errc() && lerDecimal(std::string_view(buf, std::size_t(fim - buf)), d);
}

// DECIMAL(p, s): rounded half away from zero to s places, as the server keeps it.
bool comoDecimal(std::string& out, const Decimal& d, int precisao, int escala, bool semSinal)
{
    char digitos[160];
    const std::size_t nInteiro = d.inteiro.size();
    const std::size_t nFracao = std::size_t(std::max(escala, 0));
    // The guard fails instead of writing past `digitos` for very long numbers or scales.
    if (nInteiro + nFracao + 1 > sizeof digitos)
        return false;
    // The whole digits and s places of fraction, in one run of digits.
    std::size_t n = 0;
    for (char c : d.inteiro)
        digitos[n++] = c;
    for (std::size_t i = 0; i < nFracao; ++i)
        digitos[n++] = i < d.fracao.size() ? d.fracao[i] : '0';
    // Only the first dropped digit decides the rounding. The sign is handled apart, so this rounds
    // half away from zero. "2.345" at scale 2 gives "234" plus a carry, which is "235".
    bool vaiUm = d.fracao.size() > nFracao && d.fracao[nFracao] >= '5';
    for (std::size_t i = n; vaiUm && i > 0; --i) {
        if (digitos[i - 1] == '9') {
            digitos[i - 1] = '0';
        } else {
            ++digitos[i - 1];
            vaiUm = false;
        }
    }
    // A carry out of the top digit adds one whole digit. "9.999" at scale 2 turns "999" into "000"
    // with a carry left over, and is written '10.00'.
    std::size_t inteiros = nInteiro + (vaiUm ? 1 : 0);
    // DECIMAL(5,2) allows 3 whole digits, so 999.995 rounds to 1000.00 and fails.
    if (inteiros > std::size_t(std::max(precisao - escala, 0)))
        return false;  // the server would clip it
    // Zero after rounding drops the sign: "-0.001" at scale 2 shows '0.00', and an unsigned column
    // accepts it.
    bool zero = !vaiUm;
    for (std::size_t i = 0; i < n && zero; ++i)
        zero = digitos[i] == '0';
    if (d.negativo && !zero && semSinal)
        return false;
    // Written between single quotes, as the server's quote() shows a decimal column in
    // sqlDoDigesto.
    out += '\'';
    if (d.negativo && !zero)
        out += '-';
    if (vaiUm)
        out += '1';
    // An empty whole part is written as a single 0: "0.5" at scale 2 gives '0.50'.
    if (inteiros == 0)
        out += '0';
    out.append(digitos, nInteiro);
    if (nFracao > 0) {
        out += '.';
        out.append(digitos + nInteiro, nFracao);
    }
    out += '\'';
    return true;
}

bool inteiroCabe(std::string_view maximo, bool semSinal, const Decimal& d)
{
    // Only a zero fraction fits: "12.00" passes and "12.5" fails.
    if (d.fracao.find_first_not_of('0') != std::string_view::npos)
        return false;
    // Negative zero has an empty whole part, so it still fits an unsigned column.
    if (d.negativo && !d.inteiro.empty() && semSinal)
        return false;
    // the negative bound is one more than the positive: keep clear of it
    return d.inteiro.size() < maximo.size() || (d.inteiro.size() == maximo.size() && d.inteiro <= maximo);
}

// The largest value of a whole-number type; empty for another type.
std::string_view maximoInteiro(std::string_view dado, bool semSinal)
{
    struct Faixa {
        std::string_view tipo, maximo, maximoSemSinal;
    };
    static constexpr Faixa faixas[] = {
        {"tinyint", "127", "255"},
        {"smallint", "32767", "65535"},
        {"mediumint", "8388607", "16777215"},
        {"int", "2147483647", "4294967295"},
        {"integer", "2147483647", "4294967295"},
        {"bigint", "9223372036854775807", "18446744073709551615"},
    };
    // An exact match on the lowercased data_type, so "int" and "integer" are separate rows.
    for (const Faixa& f : faixas)
        if (f.tipo == dado)
            return semSinal ? f.maximoSemSinal : f.maximo;
    return {};
}

ColunaNaLoja::Classe classeDe(std::string_view dado)
{
    using C = ColunaNaLoja::Classe;
    // Any type not listed here, such as float, timestamp, blob or enum, falls to Outra, which
    // mostrar never renders.
    if (dado == "char" || dado == "varchar" || dado == "tinytext" || dado == "text" || dado == "mediumtext"
        || dado == "longtext")
        return C::Texto;
    if (dado == "decimal" || dado == "numeric")
        return C::Decimal;
    if (!maximoInteiro(dado, false).empty())
        return C::Inteiro;
    if (dado == "double" || dado == "real")
        return C::Double;
    if (dado == "date")
        return C::Data;
    if (dado == "datetime")
        return C::DataHora;
    if (dado == "time")
        return C::Hora;
    return C::Outra;
}

// The character sets of one byte per character whose first 128 are ASCII's,
// as the server names them.
ColunaNaLoja::Conjunto conjuntoDe(std::string_view nome)
{
    using J = ColunaNaLoja::Conjunto;
    static constexpr std::string_view umByte[] = {"ascii", "latin1", "latin2", "latin5", "latin7", "cp1250",
                                                  "cp1251", "cp1256", "cp1257", "cp850", "cp852", "cp866",
                                                  "koi8r", "koi8u", "greek", "hebrew", "dec8", "hp8"};
    // The name comes from lower(character_set_name). A column with no character set arrives as
    // empty text and gives Outro.
    if (nome == "utf8mb4")
        return J::Utf8mb4;
    if (nome == "utf8mb3" || nome == "utf8")
        return J::Utf8mb3;
    for (std::string_view u : umByte)
        if (u == nome)
            return J::UmByte;
    return J::Outro;
}

// A default as information_schema.columns shows it that an insert leaves as
// it is: NULL, a quoted text or a number. Anything else is an expression.
bool padraoConstante(std::string_view d)
{
    // Quoted text is recognised only by its first and last characters. Numbers must read as plain
    // decimals, so "-1.5" counts while "1e3" and CURRENT_TIMESTAMP do not.
    if (d == "NULL" || (d.size() >= 2 && d.front() == '\'' && d.back() == '\''))
        return true;
    Decimal n;
    return lerDecimal(d, n);
}

// Characters of valid UTF-8 text; none when it is not, or when the column's
// character set cannot hold one of them.
std::optional<std::size_t> caracteres(std::string_view s, ColunaNaLoja::Conjunto conjunto)
{
    using J = ColunaNaLoja::Conjunto;
    if (conjunto == J::Outro)
        return std::nullopt;  // not even ASCII keeps its bytes in ucs2 or utf32
    std::size_t n = 0;
    // `n` counts characters and `i` counts bytes: "ção" is 5 bytes and 3 characters.
    for (std::size_t i = 0; i < s.size(); ++n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length: 110xxxxx means 2, 1110xxxx means 3, 11110xxx means 4. A
        // continuation byte or 11111xxx in lead position gives 0, and the text is invalid.
        const std::size_t tam = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (tam == 0 || i + tam > s.size())
            return std::nullopt;
        for (std::size_t k = 1; k < tam; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2)
                return std::nullopt;
        // utf8mb3 holds only sequences of up to 3 bytes. A one-byte set rejects any byte of 0x80
        // or above, so "ção" fails in latin1.
        if (!(conjunto == J::Utf8mb4 || (conjunto == J::Utf8mb3 && tam < 4)))
            return std::nullopt;
        i += tam;
    }
    return n;
}

bool comoTexto(std::string& out, const db::Value& v, const ColunaNaLoja& col)
{
    char buf[64];
    // Owns the text of a date or time so that `t` can view it.
    std::string dono;
    std::string_view t;
    switch (v.kind) {
    case db::ValueKind::String: t = v.text; break;
    case db::ValueKind::Integer:
    case db::ValueKind::Float:
        // Numbers whose shortest text has an exponent are not modelled for text columns.
        if (!textoDoNumero(v, buf, t) || t.find_first_of("eE") != std::string_view::npos)
            return false;
        break;
    case db::ValueKind::Date: t = dono = v.when.dateText(); break;
    case db::ValueKind::Time: t = dono = v.when.timeText(); break;
    case db::ValueKind::DateTime: t = dono = v.when.dateTimeText(); break;
    default: return false;
    }
    const std::optional<std::size_t> n = caracteres(t, col.conjunto);
    if (!n)
        return false;
    // For char and varchar the length counts characters; for the text types it counts bytes. "ção"
    // fits varchar(3) but needs 5 for tinytext. A length of -1, read from NULL, skips the check.
    const bool porBytes = col.dado != "char" && col.dado != "varchar";
    if (col.comprimento >= 0 && (porBytes ? t.size() : *n) > std::size_t(col.comprimento))
        return false;  // clipped
    if (col.dado == "char")
        t = t.substr(0, t.find_last_not_of(' ') + 1);
    citar(out, t);
    return true;
}

// Floating point kept exactly as the literal reads; shown by the server with
// the shortest digits that read back, in plain notation between 1e-4 and
// 1e14 (elsewhere its notation is not modelled).
bool comoDouble(std::string& out, const db::Value& v)
{
    double d = 0;
    // An integer is taken only below 2^53 in magnitude, where the conversion to double is exact.
    if (v.kind == db::ValueKind::Float)
        d = v.real;
    else if (v.kind == db::ValueKind::Integer && std::llabs(v.integer) < (1LL << 53))
        d = double(v.integer);
    else
        return false;
    if (d == 0) {
        // -0.0 is rejected; only positive zero is shown as '0'.
        if (std::signbit(d))
            return false;
        out += "'0'";
        return true;
    }
    const double a = std::fabs(d);
    if (!(a >= 1e-4 && a < 1e14))
        return false;
    char buf[64];
    // Fixed notation with the shortest digits that read back: 0.1 gives "0.1", and 1.5e10 gives
    // "15000000000".
    auto [fim, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (ec != std::errc())
        return false;
    out += '\'';
    out.append(buf, fim);
    out += '\'';
    return true;
}

bool formaDeData(std::string_view s, std::string_view molde)
{
    // A '9' in the pattern stands for any digit; every other character must match as it is, and
    // the lengths must be equal.
    if (s.size() != molde.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (molde[i] == '9' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != molde[i])
            return false;
    return true;
}

bool comoData(std::string& out, const db::Value& v, const ColunaNaLoja& col)
{
    using C = ColunaNaLoja::Classe;
    // Columns with fractional seconds are not modelled.
    if (col.fracao != 0)
        return false;
    std::string t;
    if (col.classe == C::Data) {
        if (v.kind == db::ValueKind::Date)
            t = v.when.dateText();
        else if (v.kind == db::ValueKind::String && formaDeData(v.text, "9999-99-99"))
            t = v.text;
    } else if (col.classe == C::DataHora) {
        if (v.kind == db::ValueKind::DateTime)
            t = v.when.dateTimeText();
        else if (v.kind == db::ValueKind::Date)
            t = v.when.dateText() + " 00:00:00";
        else if (v.kind == db::ValueKind::String && formaDeData(v.text, "9999-99-99 99:99:99"))
            t = v.text;
    } else {
        // Only two-digit hours match, so a time of 100 hours or more fails.
        const std::string h = v.kind == db::ValueKind::Time ? v.when.timeText()
                              : v.kind == db::ValueKind::String ? v.text
                                                                 : std::string();
        if (formaDeData(h, "99:99:99"))
            t = h;
    }
    // Empty means the value's kind or shape did not fit the column's class.
    if (t.empty())
        return false;
    citar(out, t);
    return true;
}

// Appends what the store shows for `v` kept in `col`; false when that
// cannot be told (what was appended is then of no use).
bool mostrar(std::string& out, const db::Value& v, const ColunaNaLoja& col)
{
    using C = ColunaNaLoja::Classe;
    // A column missing from the schema read (the value coluna() returns for unknown names) cannot
    // be told.
    if (!col.existe)
        return false;
    if (v.kind == db::ValueKind::Null) {
        // NULL into a NOT NULL column is refused, because the stored value would differ from NULL.
        if (!col.nula)
            return false;  // the server would put something else
        out += "NULL";
        return true;
    }
    char buf[64];
    Decimal d;
    switch (col.classe) {
    case C::Texto: return comoTexto(out, v, col);
    case C::Decimal:
        return decimalDoLiteral(v, buf, d) && comoDecimal(out, d, col.precisao, col.escala, col.semSinal);
    // The value is rendered without fraction: "12.000" shows '12', and "-0" shows '0' because its
    // whole part is empty.
    case C::Inteiro: {
        if (!decimalDoLiteral(v, buf, d) || !inteiroCabe(maximoInteiro(col.dado, col.semSinal), col.semSinal, d))
            return false;
        out += '\'';
        if (d.inteiro.empty()) {
            out += '0';
        } else {
            if (d.negativo)
                out += '-';
            out += d.inteiro;
        }
        out += '\'';
        return true;
    }
    case C::Double: return comoDouble(out, v);
    case C::Data:
    case C::DataHora:
    case C::Hora: return comoData(out, v, col);
    case C::Outra: return false;
    }
    return false;
}

long long numero(const db::Field& f)
{
    // NULL becomes -1, which ler uses as "no length". Text that does not parse leaves 0.
    if (f.isNull())
        return -1;
    long long n = 0;
    const std::string_view t = f.view();
    std::from_chars(t.data(), t.data() + t.size(), n);
    return n;
}

}  // namespace

std::string ColunaNaLoja::descricao() const
{
    // A compact signature of the column: "-" when missing, else the data type, "+" if unsigned,
    // then precision, scale, length, the character set's enum number, n or x for nullable, and the
    // fraction digits.
    if (!existe)
        return "-";
    return dado + (semSinal ? "+" : "") + "(" + std::to_string(precisao) + "," + std::to_string(escala) + ","
           + std::to_string(comprimento) + "," + std::to_string(int(conjunto)) + "," + (nula ? "n" : "x")
           + std::to_string(fracao) + ")";
}

bool ColunaNaLoja::inteira() const
{
    return existe && classe == Classe::Inteiro;
}

std::string EsquemaDaLoja::consulta(std::span<const std::string_view> tabelas)
{
    // Table names are compared against lower(table_name), so they must be given in lowercase to
    // match.
    std::string lista;
    for (std::string_view t : tabelas)
        lista += (lista.empty() ? "'" : ",'") + std::string(t) + "'";
    // ler() reads these columns by position, 0 to 11, so their order here and there must agree.
    return "select lower(table_name), lower(column_name), lower(data_type), column_type, numeric_precision,"
           " numeric_scale, character_maximum_length, lower(character_set_name), is_nullable, datetime_precision, extra,"
           " column_default"
           " from information_schema.columns where table_schema = database() and lower(table_name) in ("
           + lista + ")";
}

void EsquemaDaLoja::ler(db::Query& q)
{
    // Each row is keyed "table.column"; a later row with the same key replaces an earlier one.
    for (; !q.eof(); q.next()) {
        ColunaNaLoja c;
        c.existe = true;
        c.dado = q.field(2).asString();
        c.classe = classeDe(c.dado);
        // Signedness comes from column_type, the only column that carries "unsigned".
        c.semSinal = minusculas(q.field(3).asString()).find("unsigned") != std::string::npos;
        c.precisao = int(numero(q.field(4)));
        c.escala = int(numero(q.field(5)));
        c.comprimento = numero(q.field(6));
        const std::string conjunto = q.field(7).isNull() ? std::string() : q.field(7).asString();
        c.conjunto = conjuntoDe(conjunto);
        c.nula = q.field(8).asString() == "YES";
        // A NULL datetime_precision reads as -1 and is kept as 0.
        c.fracao = std::max(0, int(numero(q.field(9))));
        const std::string extra = minusculas(q.field(10).asString());
        c.numerada = extra.find("auto_increment") != std::string::npos;
        // Only columns that are neither auto-increment nor generated, and whose default is a
        // non-NULL constant, count. The fieldCount check lets a query without the twelfth column
        // still be read.
        c.padraoConstante = !c.numerada && extra.find("generated") == std::string::npos
                            && q.fieldCount() > 11 && !q.field(11).isNull() && padraoConstante(q.field(11).asString());
        colunas_[q.field(0).asString() + "." + q.field(1).asString()] = std::move(c);
    }
}

const ColunaNaLoja& EsquemaDaLoja::coluna(std::string_view tabela, std::string_view nome) const
{
    // Unknown columns get a shared default-constructed entry instead of an error.
    static const ColunaNaLoja nenhuma;
    auto it = colunas_.find(minusculas(tabela) + "." + minusculas(nome));
    return it == colunas_.end() ? nenhuma : it->second;
}

std::vector<std::string> EsquemaDaLoja::colunas(std::string_view tabela) const
{
    const std::string prefixo = minusculas(tabela) + ".";
    std::vector<std::string> out;
    // colunas_ is ordered, so one table's keys are contiguous from the prefix. Names come back in
    // key order, not in the table's order.
    for (auto it = colunas_.lower_bound(prefixo); it != colunas_.end() && it->first.rfind(prefixo, 0) == 0; ++it)
        out.push_back(it->first.substr(prefixo.size()));
    return out;
}

std::optional<std::string> comoALojaMostra(const db::Value& v, const ColunaNaLoja& col)
{
    std::string out;
    if (!mostrar(out, v, col))
        return std::nullopt;
    return out;
}

// The plain form of a whole-number key: "+0012.00" gives "12", "-0" gives "0", and "1.5", "" or
// "-" give none.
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

std::string blocoDaChave(std::string_view chave)
{
    const bool negativo = !chave.empty() && chave.front() == '-';
    if (negativo)
        chave.remove_prefix(1);
    // A key with no more than digitosPorBloco digits falls in block "0", whether positive or
    // negative. Otherwise the block is the key without its last digitosPorBloco digits, with the
    // sign kept.
    if (chave.size() <= std::size_t(digitosPorBloco))
        return "0";
    return (negativo ? "-" : "") + std::string(chave.substr(0, chave.size() - digitosPorBloco));
}

std::string faixaDoBloco(std::string_view bloco)
{
    const std::string noves(digitosPorBloco, '9'), zeros(digitosPorBloco, '0');
    // Block "0" spans both signs. A negative block runs from its 9s end up to its 0s end, because
    // BETWEEN needs the lower bound first.
    if (bloco == "0")
        return "between -" + noves + " and " + noves;
    if (bloco.front() == '-')
        return "between " + std::string(bloco) + noves + " and " + std::string(bloco) + zeros;
    return "between " + std::string(bloco) + zeros + " and " + std::string(bloco) + noves;
}

std::string sqlDoBlocoDaChave(std::string_view coluna)
{
    std::string nome;
    for (char c : coluna)
        nome += c == '`' ? std::string("``") : std::string(1, c);
    // Backquotes in the name are doubled. DIV truncates toward zero, so small negative and
    // positive keys share block 0, as in blocoDaChave, and negative blocks print with their sign.
    return "t.`" + nome + "` div " + std::to_string(linhasPorBloco);
}

bool DigestoDaLinha::parte(const db::Value& v, const ColunaNaLoja& col)
{
    // Values are comma-separated, as concat_ws(',') joins them in sqlDoDigesto.
    if (!texto_.empty())
        texto_ += ',';
    // On false, texto_ holds a partial row; the caller must clear it through hex() before the next
    // row.
    return mostrar(texto_, v, col);
}

void DigestoDaLinha::parte(std::string_view mostrada)
{
    if (!texto_.empty())
        texto_ += ',';
    texto_ += mostrada;
}

std::string DigestoDaLinha::hex()
{
    // Clearing here lets the same object serve the next row.
    std::string h = db::sha256Hex(texto_);
    texto_.clear();
    return h;
}

std::optional<std::string> barrasComoALojaMostra(std::span<const std::string> barras, const ColunaNaLoja& col)
{
    std::vector<std::string> mostradas;
    mostradas.reserve(barras.size());
    for (const std::string& b : barras) {
        // Each barcode is rendered as text in the barcode column; one that cannot be told makes
        // the whole list untellable.
        std::optional<std::string> m = comoALojaMostra(db::Value::ofString(b), col);
        if (!m)
            return std::nullopt;
        mostradas.push_back(std::move(*m));
    }
    // std::string sorts by unsigned bytes, the same order the server's "order by hex(b)" gives. An
    // empty list gives "[]", as coalesce(..., '') does there.
    std::sort(mostradas.begin(), mostradas.end());
    std::string out = "[";
    for (std::size_t i = 0; i < mostradas.size(); ++i)
        out += (i ? "," : "") + mostradas[i];
    return out + "]";
}

namespace {

// QUOTE of a column as utf8mb4 text: numbers, dates and UTF-8 text show the
// same bytes without a conversion, which costs the server a good part of the
// digest. Text in another character set is shown only when the conversion
// gives back its very bytes (ASCII in latin1, cp1250, ascii): a byte that
// converts to something else, or to '?' for want of a character (ascii
// above 127, cp1250's undefined 0x81), shows as a bare ? instead, which no
// value the program renders ever is.
std::string citadaNoServidor(const std::string& coluna, const ColunaNaLoja* tipo)
{
    using J = ColunaNaLoja::Conjunto;
    // A column with no known type takes the conversion path.
    if (tipo && (tipo->classe != ColunaNaLoja::Classe::Texto || tipo->conjunto == J::Utf8mb4
                 || tipo->conjunto == J::Utf8mb3))
        return "quote(" + coluna + ")";
    const std::string convertida = "convert(" + coluna + " using utf8mb4)";
    // A NULL column goes to quote(), which shows the text NULL, as mostrar writes for NULL.
    return "if(" + coluna + " is null or cast(" + coluna + " as binary) = cast(" + convertida
           + " as binary), quote(" + convertida + "), '?')";
}

// A name from a server, between backquotes.
std::string nomeCitado(std::string_view nome)
{
    std::string out = "`";
    for (char c : nome) {
        // A backquote inside the name is doubled: a`b becomes `a``b`.
        out += c;
        if (c == '`')
            out += '`';
    }
    return out + "`";
}

}  // namespace

std::string sqlDoDigesto(std::string_view alias, std::span<const std::string> colunas,
                         std::span<const ColunaNaLoja> tipos, std::string_view barrasDaChave, const ColunaNaLoja* barras,
                         std::span<const std::string> extras)
{
    std::string out = "sha2(concat_ws(','";
    // Columns past the end of `tipos` are treated as of unknown type.
    for (std::size_t i = 0; i < colunas.size(); ++i)
        out += ", " + citadaNoServidor(std::string(alias) + ".`" + colunas[i] + "`", i < tipos.size() ? &tipos[i] : nullptr);
    if (!barrasDaChave.empty()) {
        const std::string b = citadaNoServidor("b.codbarras", barras);
        // The barcodes of the row's product are listed in brackets, matching
        // barrasComoALojaMostra. `barrasDaChave` is an SQL expression naming that product.
        out += ", (select concat('[', coalesce(group_concat(" + b + " order by hex(" + b
               + ") separator ','), ''), ']') from codbarras b where b.codprod = " + std::string(barrasDaChave) + ")";
    }
    for (const std::string& e : extras)
        out += ", " + e;
    return out + "), 256)";
}

std::string sqlDosBlocos(std::string_view tabela, std::string_view digesto, std::string_view bloco,
                         std::string_view onde)
{
    const std::string b = bloco.empty() ? std::string("0") : std::string(bloco);
    // The inner select gives each row its block and digest. The outer one counts the rows per
    // block and hashes their sorted digests, joined with nothing between them. An empty `bloco`
    // puts every row in block 0.
    return "select x.b, count(*), sha2(group_concat(x.d order by x.d separator ''), 256) from (select " + b
           + " as b, " + std::string(digesto) + " as d from " + std::string(tabela) + " as t"
           + (onde.empty() ? std::string() : " where " + std::string(onde)) + ") as x group by x.b";
}

std::string digestoDoBloco(std::vector<std::string> linhas)
{
    // Sorting the row digests before hashing them mirrors the server's group_concat order by x.d
    // with an empty separator.
    std::sort(linhas.begin(), linhas.end());
    db::Sha256 s;
    for (const std::string& l : linhas)
        s.acrescentar(l);
    return s.hex();
}

FormaDaRecarga::FormaDaRecarga(std::span<const Coluna> insercao, const EsquemaDaLoja& e, std::string_view tabela,
                               bool comProprias)
{
    std::vector<std::string> nomeadas;
    std::size_t lido = 0;
    // Unnamed columns are skipped and do not advance `lido`, which keeps `valor` in step with the
    // named-columns-only values of a row. Named SemValor columns advance it but are not digested.
    for (const Coluna& c : insercao) {
        if (c.nome.empty())
            continue;
        nomeadas.push_back(minusculas(c.nome));
        const std::size_t aqui = lido++;
        if (c.tipo == Tipo::SemValor)
            continue;
        nomes.emplace_back(c.nome);
        colunas.push_back(e.coluna(tabela, c.nome));
        valor.push_back(aqui);
        // NumeroDaLinha columns take the row's number instead of a read value.
        numero.push_back(c.tipo == Tipo::NumeroDaLinha);
        // completa turns false as soon as one digested column is missing on the branch.
        completa = completa && colunas.back().existe;
        descricao += nomes.back() + (numero.back() ? "#" : "") + colunas.back().descricao() + ";";
    }
    if (!comProprias)
        return;
    // Columns the insert does not name are counted only when their default is a constant.
    for (std::string& nome : e.colunas(tabela))
        if (std::find(nomeadas.begin(), nomeadas.end(), nome) == nomeadas.end() && e.coluna(tabela, nome).padraoConstante)
            proprias.push_back(std::move(nome));
    // The program shows each as holding its default: only their number
    // tells one way of keeping the table from another.
    descricao += "+" + std::to_string(proprias.size());
}

std::string FormaDaRecarga::sql() const
{
    // 1 where the column holds its default, byte for byte, NULL as NULL.
    std::vector<std::string> padroes;
    for (const std::string& nome : proprias) {
        const std::string c = "t." + nomeCitado(nome);
        // <=> gives 1 when the column still holds its default (NULL included) and 0 otherwise.
        // digesto() always contributes "1" for these, so a changed value makes the row differ.
        padroes.push_back("(cast(" + c + " as binary) <=> cast(default(" + c + ") as binary))");
    }
    return sqlDoDigesto("t", nomes, colunas, {}, nullptr, padroes);
}

std::optional<std::string> FormaDaRecarga::digesto(std::span<const db::Value> valores, std::int64_t numeroDaLinha) const
{
    // thread_local keeps threads that digest at the same time from sharing one text.
    thread_local DigestoDaLinha d;
    static const db::Value nulo;
    for (std::size_t i = 0; i < colunas.size(); ++i) {
        // A value index past the row's values is digested as NULL.
        const bool ok = numero[i]                   ? d.parte(db::Value::ofInteger(numeroDaLinha), colunas[i])
                        : valor[i] < valores.size() ? d.parte(valores[valor[i]], colunas[i])
                                                    : d.parte(nulo, colunas[i]);
        if (!ok) {
            d.hex();  // starts afresh
            return std::nullopt;
        }
    }
    for (std::size_t i = 0; i < proprias.size(); ++i)
        d.parte("1");
    return d.hex();
}

bool blocoIgual(const std::map<std::string, BlocoDaLoja>& blocos, const std::string& nome, std::size_t linhas,
                const std::optional<std::string>& meu)
{
    const auto it = blocos.find(nome);
    // No local digest, meaning a row that could not be rendered, or a block the branch lacks,
    // never counts as equal.
    return meu && it != blocos.end() && it->second.linhas == linhas && it->second.digesto == *meu;
}

std::future<void> prepararAoLado(db::Query& q)
{
    // Runs prepararFluxo on another thread. `q` is captured by reference, so it must outlive the
    // future and stay untouched until the wait. The future from std::async blocks in its
    // destructor until the work is done.
    return std::async(std::launch::async, [&q] { q.prepararFluxo(); });
}

std::map<std::string, BlocoDaLoja> lerBlocos(db::Query& q)
{
    std::map<std::string, BlocoDaLoja> out;
    for (; !q.eof(); q.next()) {
        // Rows with a NULL block are skipped.
        if (q.field(0).isNull())
            continue;
        BlocoDaLoja b;
        // A NULL count reads as -1 and is kept as 0.
        b.linhas = std::uint64_t(std::max(0LL, numero(q.field(1))));
        b.digesto = q.field(2).isNull() ? std::string() : q.field(2).asString();
        // Keys are the block text as the server prints it, such as "-12", the same form
        // blocoDaChave gives.
        out[q.field(0).asString()] = std::move(b);
    }
    return out;
}

}  // namespace replication
