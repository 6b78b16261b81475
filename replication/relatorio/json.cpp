/*
 * Writes JSON into one string as calls arrive, checking each call against a stack of open objects
 * and lists. Every value first passes antesDoValor, which allows one value at top level, takes the
 * key that chave left pending inside an object, and writes the separator and line break inside a
 * list; chave writes an object's separator itself. quebrar indents by the stack's depth, so it
 * runs after a push and after a pop. citar escapes texts, passing valid UTF-8 sequences through
 * whole and replacing each byte that starts none.
 */
#include "json.h"

#include "db/value.h"

#include <cmath>
#include <stdexcept>

namespace replication {

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when there is none.
std::size_t sequenciaUtf8(std::string_view s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n;
    unsigned minimo;
    unsigned cp;
    if (c < 0x80)
        return 1;
    // The lead byte gives the length and its payload bits: for "é", bytes C3 A9, cp starts at 3
    // and becomes (3 << 6) | 0x29 = 0xE9, which is at least 0x80, so 2 is returned.
    if ((c & 0xE0) == 0xC0) {
        n = 2, minimo = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, minimo = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, minimo = 0x10000, cp = c & 0x07;
    } else {
        // A continuation byte (10xxxxxx) or a byte from F8 to FF cannot start a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is not taken.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

std::string Json::citar(std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            ++i;
            continue;
        }
        const std::size_t n = sequenciaUtf8(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
    out += '"';
    return out;
}

void Json::quebrar()
{
    // With no indentation nothing is added, which keeps the whole text on one line.
    if (recuo_ <= 0)
        return;
    saida_ += '\n';
    saida_.append(pilha_.size() * std::size_t(recuo_), ' ');
}

void Json::antesDoValor()
{
    if (pilha_.empty()) {
        // A second top-level value throws, so one Json holds one document.
        if (!saida_.empty())
            throw std::logic_error("Json: um segundo valor fora de objeto ou lista");
        return;
    }
    Aberto& a = pilha_.back();
    if (a.nivel == Nivel::Objeto) {
        if (!a.chaveDada)
            throw std::logic_error("Json: valor sem chave dentro de um objeto");
        // The separator and line break already went out with the key, in chave.
        a.chaveDada = false;
        return;
    }
    // One-line mode separates with ", " where the indented mode breaks the line.
    if (!a.vazio)
        saida_ += recuo_ > 0 ? "," : ", ";
    a.vazio = false;
    quebrar();
}

Json& Json::chave(std::string_view nome)
{
    if (pilha_.empty() || pilha_.back().nivel != Nivel::Objeto || pilha_.back().chaveDada)
        throw std::logic_error("Json: chave fora de lugar");
    Aberto& a = pilha_.back();
    if (!a.vazio)
        saida_ += recuo_ > 0 ? "," : ", ";
    a.vazio = false;
    quebrar();
    saida_ += citar(nome);
    saida_ += ": ";
    a.chaveDada = true;
    return *this;
}

Json& Json::abrirObjeto()
{
    antesDoValor();
    saida_ += '{';
    pilha_.push_back({Nivel::Objeto});
    return *this;
}

Json& Json::abrirLista()
{
    antesDoValor();
    saida_ += '[';
    pilha_.push_back({Nivel::Lista});
    return *this;
}

Json& Json::fecharObjeto()
{
    if (pilha_.empty() || pilha_.back().nivel != Nivel::Objeto || pilha_.back().chaveDada)
        throw std::logic_error("Json: fechamento de objeto fora de lugar");
    const bool vazio = pilha_.back().vazio;
    // The level is popped before the break so the closing brace lines up with its parent's
    // members; an empty object closes as {} with no break.
    pilha_.pop_back();
    if (!vazio)
        quebrar();
    saida_ += '}';
    return *this;
}

Json& Json::fecharLista()
{
    if (pilha_.empty() || pilha_.back().nivel != Nivel::Lista)
        throw std::logic_error("Json: fechamento de lista fora de lugar");
    const bool vazio = pilha_.back().vazio;
    pilha_.pop_back();
    if (!vazio)
        quebrar();
    saida_ += ']';
    return *this;
}

Json& Json::valor(std::string_view texto)
{
    antesDoValor();
    saida_ += citar(texto);
    return *this;
}

Json& Json::valor(long long numero)
{
    antesDoValor();
    saida_ += std::to_string(numero);
    return *this;
}

Json& Json::valor(unsigned long long numero)
{
    antesDoValor();
    saida_ += std::to_string(numero);
    return *this;
}

Json& Json::valor(double numero)
{
    antesDoValor();
    // JSON has no NaN or infinity, so these go out as null.
    if (!std::isfinite(numero))
        saida_ += "null";
    else
        saida_ += db::formatFloat(numero);
    return *this;
}

Json& Json::valor(bool verdade)
{
    antesDoValor();
    saida_ += verdade ? "true" : "false";
    return *this;
}

Json& Json::nulo()
{
    antesDoValor();
    saida_ += "null";
    return *this;
}

Json& Json::bruto(std::string_view json)
{
    antesDoValor();
    // The text goes in unchecked; only the stack's state decides what may follow it.
    saida_.append(json);
    return *this;
}

}  // namespace replication
