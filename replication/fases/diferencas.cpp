#include "diferencas.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace replication {

namespace {

std::string minusculas(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// QUOTE(): between single quotes, with \, ', NUL and Control+Z escaped.
std::string citada(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + 2);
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
    return out;
}

bool soDigitos(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// An exact decimal number in text: its sign, whole digits and fraction.
struct Decimal {
    bool negativo = false;
    std::string inteiro;  // no leading zeros; empty for 0
    std::string fracao;
};

std::optional<Decimal> lerDecimal(std::string_view s)
{
    Decimal d;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        d.negativo = s.front() == '-';
        s.remove_prefix(1);
    }
    const std::size_t ponto = s.find('.');
    std::string_view inteiro = s.substr(0, ponto);
    std::string_view fracao = ponto == std::string_view::npos ? std::string_view{} : s.substr(ponto + 1);
    if (!soDigitos(inteiro) || (ponto != std::string_view::npos && !soDigitos(fracao)))
        return std::nullopt;
    inteiro.remove_prefix(std::min(inteiro.find_first_not_of('0'), inteiro.size()));
    d.inteiro = std::string(inteiro);
    d.fracao = std::string(fracao);
    return d;
}

// The literal the statement carries for a number, as exact decimal text;
// none for a literal the server reads as floating point (an exponent).
std::optional<Decimal> decimalDoLiteral(const db::Value& v)
{
    switch (v.kind) {
    case db::ValueKind::Integer:
        return lerDecimal(std::to_string(v.integer));
    case db::ValueKind::Float: {
        const std::string t = db::formatFloat(v.real);
        if (t.find_first_of("eE") == std::string::npos)
            return lerDecimal(t);
        // A round number written with an exponent ("1e+05") is floating point
        // to the server; a whole one converts exactly.
        if (v.real != std::floor(v.real) || std::fabs(v.real) >= 1e15)
            return std::nullopt;
        return lerDecimal(std::to_string(static_cast<long long>(v.real)));
    }
    case db::ValueKind::String:
        return lerDecimal(v.text);
    default:
        return std::nullopt;
    }
}

// Adds one to a string of digits.
std::string maisUm(std::string digitos)
{
    int i = int(digitos.size()) - 1;
    for (; i >= 0; --i) {
        if (digitos[std::size_t(i)] == '9') {
            digitos[std::size_t(i)] = '0';
        } else {
            ++digitos[std::size_t(i)];
            return digitos;
        }
    }
    return "1" + digitos;
}

// DECIMAL(p, s): rounded half away from zero to s places, as the server keeps it.
std::optional<std::string> comoDecimal(const Decimal& d, int precisao, int escala, bool semSinal)
{
    std::string inteiro = d.inteiro;
    std::string fracao = d.fracao;
    if (fracao.size() > std::size_t(escala)) {
        const bool sobe = fracao[std::size_t(escala)] >= '5';
        fracao.resize(std::size_t(escala));
        if (sobe) {
            std::string junto = maisUm(inteiro + fracao);
            inteiro = junto.substr(0, junto.size() - fracao.size());
            fracao = junto.substr(junto.size() - fracao.size());
            inteiro.erase(0, std::min(inteiro.find_first_not_of('0'), inteiro.size()));
        }
    }
    fracao.resize(std::size_t(escala), '0');
    if (inteiro.size() > std::size_t(std::max(precisao - escala, 0)))
        return std::nullopt;  // the server would clip it
    const bool zero = inteiro.empty() && fracao.find_first_not_of('0') == std::string::npos;
    if (d.negativo && !zero && semSinal)
        return std::nullopt;
    std::string out = (d.negativo && !zero) ? "-" : "";
    out += inteiro.empty() ? "0" : inteiro;
    if (escala > 0)
        out += "." + fracao;
    return out;
}

bool inteiroCabe(const std::string& dado, bool semSinal, const Decimal& d)
{
    if (!d.fracao.empty() && d.fracao.find_first_not_of('0') != std::string::npos)
        return false;
    struct Faixa {
        std::string_view tipo;
        std::string_view maximo, maximoSemSinal;
    };
    static constexpr Faixa faixas[] = {
        {"tinyint", "127", "255"},
        {"smallint", "32767", "65535"},
        {"mediumint", "8388607", "16777215"},
        {"int", "2147483647", "4294967295"},
        {"integer", "2147483647", "4294967295"},
        {"bigint", "9223372036854775807", "18446744073709551615"},
    };
    for (const Faixa& f : faixas)
        if (f.tipo == dado) {
            if (d.negativo && !d.inteiro.empty() && semSinal)
                return false;
            std::string_view maximo = semSinal ? f.maximoSemSinal : f.maximo;
            // the negative bound is one more than the positive: keep clear of it
            return d.inteiro.size() < maximo.size()
                   || (d.inteiro.size() == maximo.size() && std::string_view(d.inteiro) <= maximo);
        }
    return false;
}

bool ehInteiro(const std::string& dado)
{
    return dado == "tinyint" || dado == "smallint" || dado == "mediumint" || dado == "int" || dado == "integer"
           || dado == "bigint";
}

bool ehTexto(const std::string& dado)
{
    return dado == "char" || dado == "varchar" || dado == "tinytext" || dado == "text" || dado == "mediumtext"
           || dado == "longtext";
}

// Characters of valid UTF-8 text; none when it is not, or when the column's
// character set cannot hold one of them.
std::optional<std::size_t> caracteres(std::string_view s, const std::string& conjunto)
{
    const bool utf8mb4 = conjunto == "utf8mb4";
    const bool utf8mb3 = conjunto == "utf8mb3" || conjunto == "utf8";
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t tam = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (tam == 0 || i + tam > s.size())
            return std::nullopt;
        for (std::size_t k = 1; k < tam; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2)
                return std::nullopt;
        if (tam > 1 && !utf8mb4 && !(utf8mb3 && tam < 4))
            return std::nullopt;
        i += tam;
    }
    return n;
}

std::optional<std::string> comoTexto(const db::Value& v, const ColunaNaLoja& col)
{
    std::string t;
    switch (v.kind) {
    case db::ValueKind::String: t = v.text; break;
    case db::ValueKind::Integer: t = std::to_string(v.integer); break;
    case db::ValueKind::Float:
        t = db::formatFloat(v.real);
        if (t.find_first_of("eE") != std::string::npos)
            return std::nullopt;
        break;
    case db::ValueKind::Date: t = v.when.dateText(); break;
    case db::ValueKind::Time: t = v.when.timeText(); break;
    case db::ValueKind::DateTime: t = v.when.dateTimeText(); break;
    default: return std::nullopt;
    }
    const std::optional<std::size_t> n = caracteres(t, col.conjunto);
    if (!n)
        return std::nullopt;
    const bool porBytes = col.dado != "char" && col.dado != "varchar";
    if (col.comprimento >= 0 && (porBytes ? t.size() : *n) > std::size_t(col.comprimento))
        return std::nullopt;  // clipped
    if (col.dado == "char")
        t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

// Floating point kept exactly as the literal reads; shown by the server with
// the shortest digits that read back, in plain notation between 1e-4 and
// 1e14 (elsewhere its notation is not modelled).
std::optional<std::string> comoDouble(const db::Value& v)
{
    double d = 0;
    if (v.kind == db::ValueKind::Float)
        d = v.real;
    else if (v.kind == db::ValueKind::Integer && std::llabs(v.integer) < (1LL << 53))
        d = double(v.integer);
    else
        return std::nullopt;
    if (d == 0)
        return std::signbit(d) ? std::nullopt : std::optional<std::string>("0");
    const double a = std::fabs(d);
    if (!(a >= 1e-4 && a < 1e14))
        return std::nullopt;
    char buf[64];
    auto [fim, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (ec != std::errc())
        return std::nullopt;
    return std::string(buf, fim);
}

bool formaDeData(std::string_view s, std::string_view molde)
{
    if (s.size() != molde.size())
        return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (molde[i] == '9' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != molde[i])
            return false;
    return true;
}

std::optional<std::string> comoData(const db::Value& v, const ColunaNaLoja& col)
{
    if (col.fracao != 0)
        return std::nullopt;
    if (col.dado == "date") {
        if (v.kind == db::ValueKind::Date)
            return v.when.dateText();
        if (v.kind == db::ValueKind::String && formaDeData(v.text, "9999-99-99"))
            return v.text;
    } else if (col.dado == "datetime") {
        if (v.kind == db::ValueKind::DateTime)
            return v.when.dateTimeText();
        if (v.kind == db::ValueKind::Date)
            return v.when.dateText() + " 00:00:00";
        if (v.kind == db::ValueKind::String && formaDeData(v.text, "9999-99-99 99:99:99"))
            return v.text;
    } else if (col.dado == "time") {
        const std::string t = v.kind == db::ValueKind::Time ? v.when.timeText()
                              : v.kind == db::ValueKind::String ? v.text
                                                                 : std::string();
        if (formaDeData(t, "99:99:99"))
            return t;
    }
    return std::nullopt;
}

std::optional<std::string> guardado(const db::Value& v, const ColunaNaLoja& col)
{
    if (ehTexto(col.dado))
        return comoTexto(v, col);
    if (col.dado == "decimal" || col.dado == "numeric") {
        const std::optional<Decimal> d = decimalDoLiteral(v);
        if (!d)
            return std::nullopt;
        return comoDecimal(*d, col.precisao, col.escala, col.semSinal);
    }
    if (ehInteiro(col.dado)) {
        const std::optional<Decimal> d = decimalDoLiteral(v);
        if (!d || !inteiroCabe(col.dado, col.semSinal, *d))
            return std::nullopt;
        if (d->inteiro.empty())
            return std::string("0");
        return (d->negativo ? "-" : "") + d->inteiro;
    }
    if (col.dado == "double" || col.dado == "real")
        return comoDouble(v);
    if (col.dado == "date" || col.dado == "datetime" || col.dado == "time")
        return comoData(v, col);
    return std::nullopt;
}

long long numero(const db::Field& f)
{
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
    if (!existe)
        return "-";
    return dado + (semSinal ? "+" : "") + "(" + std::to_string(precisao) + "," + std::to_string(escala) + ","
           + std::to_string(comprimento) + "," + conjunto + "," + (nula ? "n" : "x") + std::to_string(fracao) + ")";
}

bool ColunaNaLoja::inteira() const
{
    return existe && ehInteiro(dado);
}

std::string EsquemaDaLoja::consulta(std::span<const std::string_view> tabelas)
{
    std::string lista;
    for (std::string_view t : tabelas)
        lista += (lista.empty() ? "'" : ",'") + std::string(t) + "'";
    return "select lower(table_name), lower(column_name), lower(data_type), column_type, numeric_precision,"
           " numeric_scale, character_maximum_length, lower(character_set_name), is_nullable, datetime_precision, extra"
           " from information_schema.columns where table_schema = database() and lower(table_name) in ("
           + lista + ")";
}

void EsquemaDaLoja::ler(db::Query& q)
{
    for (; !q.eof(); q.next()) {
        ColunaNaLoja c;
        c.existe = true;
        c.dado = q.field(2).asString();
        c.semSinal = minusculas(q.field(3).asString()).find("unsigned") != std::string::npos;
        c.precisao = int(numero(q.field(4)));
        c.escala = int(numero(q.field(5)));
        c.comprimento = numero(q.field(6));
        c.conjunto = q.field(7).isNull() ? std::string() : q.field(7).asString();
        c.nula = q.field(8).asString() == "YES";
        c.fracao = std::max(0, int(numero(q.field(9))));
        c.numerada = minusculas(q.field(10).asString()).find("auto_increment") != std::string::npos;
        colunas_[q.field(0).asString() + "." + q.field(1).asString()] = std::move(c);
    }
}

const ColunaNaLoja& EsquemaDaLoja::coluna(std::string_view tabela, std::string_view nome) const
{
    static const ColunaNaLoja nenhuma;
    auto it = colunas_.find(minusculas(tabela) + "." + minusculas(nome));
    return it == colunas_.end() ? nenhuma : it->second;
}

std::optional<std::string> comoALojaMostra(const db::Value& v, const ColunaNaLoja& col)
{
    if (!col.existe)
        return std::nullopt;
    if (v.kind == db::ValueKind::Null) {
        if (col.nula)
            return std::string("NULL");
        return std::nullopt;  // the server would put something else
    }
    const std::optional<std::string> g = guardado(v, col);
    if (!g)
        return std::nullopt;
    return citada(*g);
}

std::string blocoDaChave(std::string_view chave)
{
    const bool negativo = !chave.empty() && chave.front() == '-';
    if (negativo)
        chave.remove_prefix(1);
    if (chave.size() <= 3)
        return "0";
    return (negativo ? "-" : "") + std::string(chave.substr(0, chave.size() - 3));
}

std::string faixaDoBloco(std::string_view bloco)
{
    if (bloco == "0")
        return "between -999 and 999";
    if (bloco.front() == '-')
        return "between " + std::string(bloco) + "999 and " + std::string(bloco) + "000";
    return "between " + std::string(bloco) + "000 and " + std::string(bloco) + "999";
}

void DigestoDaLinha::parte(std::string_view mostrada)
{
    if (!primeira_)
        sha_.acrescentar(",");
    primeira_ = false;
    sha_.acrescentar(mostrada);
}

std::string DigestoDaLinha::hex()
{
    return sha_.hex();
}

std::optional<std::string> barrasComoALojaMostra(std::span<const std::string> barras, const ColunaNaLoja& col)
{
    std::vector<std::string> mostradas;
    mostradas.reserve(barras.size());
    for (const std::string& b : barras) {
        std::optional<std::string> m = comoALojaMostra(db::Value::ofString(b), col);
        if (!m)
            return std::nullopt;
        mostradas.push_back(std::move(*m));
    }
    std::sort(mostradas.begin(), mostradas.end());
    std::string out = "[";
    for (std::size_t i = 0; i < mostradas.size(); ++i)
        out += (i ? "," : "") + mostradas[i];
    return out + "]";
}

std::string sqlDoDigesto(std::string_view alias, std::span<const std::string> colunas, std::string_view barrasDaChave)
{
    std::string out = "sha2(concat_ws(','";
    for (const std::string& c : colunas)
        out += ", quote(convert(" + std::string(alias) + ".`" + c + "` using utf8mb4))";
    if (!barrasDaChave.empty())
        out += ", (select concat('[', coalesce(group_concat(quote(convert(b.codbarras using utf8mb4))"
               " order by hex(quote(convert(b.codbarras using utf8mb4))) separator ','), ''), ']')"
               " from codbarras b where b.codprod = "
               + std::string(barrasDaChave) + ")";
    return out + "), 256)";
}

std::string sqlDosBlocos(std::string_view tabela, std::string_view digesto, std::string_view bloco,
                         std::string_view onde)
{
    const std::string b = bloco.empty() ? std::string("0") : std::string(bloco);
    return "select x.b, count(*), sha2(group_concat(x.d order by x.d separator ''), 256) from (select " + b
           + " as b, " + std::string(digesto) + " as d from " + std::string(tabela) + " as t"
           + (onde.empty() ? std::string() : " where " + std::string(onde)) + ") as x group by x.b";
}

std::string digestoDoBloco(std::vector<std::string> linhas)
{
    std::sort(linhas.begin(), linhas.end());
    db::Sha256 s;
    for (const std::string& l : linhas)
        s.acrescentar(l);
    return s.hex();
}

FormaDaRecarga::FormaDaRecarga(std::span<const Coluna> insercao, const EsquemaDaLoja& e, std::string_view tabela)
{
    std::size_t lido = 0;
    for (const Coluna& c : insercao) {
        if (c.nome.empty())
            continue;
        const std::size_t aqui = lido++;
        if (c.tipo == Tipo::SemValor)
            continue;
        nomes.emplace_back(c.nome);
        colunas.push_back(e.coluna(tabela, c.nome));
        valor.push_back(aqui);
        numero.push_back(c.tipo == Tipo::NumeroDaLinha);
        completa = completa && colunas.back().existe;
        descricao += nomes.back() + (numero.back() ? "#" : "") + colunas.back().descricao() + ";";
    }
}

std::string FormaDaRecarga::sql() const
{
    return sqlDoDigesto("t", nomes);
}

std::optional<std::string> FormaDaRecarga::digesto(std::span<const db::Value> valores, std::int64_t numeroDaLinha) const
{
    DigestoDaLinha d;
    for (std::size_t i = 0; i < colunas.size(); ++i) {
        const db::Value v = numero[i] ? db::Value::ofInteger(numeroDaLinha)
                            : valor[i] < valores.size() ? valores[valor[i]]
                                                        : db::Value::null();
        const std::optional<std::string> parte = comoALojaMostra(v, colunas[i]);
        if (!parte)
            return std::nullopt;
        d.parte(*parte);
    }
    return d.hex();
}

std::map<std::string, BlocoDaLoja> lerBlocos(db::Query& q)
{
    std::map<std::string, BlocoDaLoja> out;
    for (; !q.eof(); q.next()) {
        if (q.field(0).isNull())
            continue;
        BlocoDaLoja b;
        b.linhas = std::uint64_t(std::max(0LL, numero(q.field(1))));
        b.digesto = q.field(2).isNull() ? std::string() : q.field(2).asString();
        out[q.field(0).asString()] = std::move(b);
    }
    return out;
}

}  // namespace replication
