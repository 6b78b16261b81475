#pragma once

// A small JSON writer for the program's reports: objects, arrays, texts,
// numbers, true/false and null, written in order into one text.
//
//     Json j;
//     j.abrirObjeto();
//     j.chave("crato").abrirObjeto();
//     j.chave("faltando").valor(0);
//     j.fecharObjeto();
//     j.fecharObjeto();
//     j.texto();   // {"crato": {"faltando": 0}}
//
// Texts are taken as UTF-8: quotes, backslashes and control characters are
// escaped, and a byte that is not part of a valid UTF-8 sequence becomes
// U+FFFD, so the output is always valid JSON. A number that is not finite is
// written as null. Misuse (a value where a key is due, a close without an
// open) raises std::logic_error.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace replication {

class Json {
public:
    // With `recuo` > 0 every member goes on its own line, indented by that
    // many blanks per level; with 0 all goes on one line.
    explicit Json(int recuo = 2) : recuo_(recuo) {}

    Json& abrirObjeto();
    Json& fecharObjeto();
    Json& abrirLista();
    Json& fecharLista();
    // The key of the next member of the open object.
    Json& chave(std::string_view nome);

    Json& valor(std::string_view texto);
    Json& valor(const char* texto) { return valor(std::string_view(texto)); }
    Json& valor(const std::string& texto) { return valor(std::string_view(texto)); }
    Json& valor(long long numero);
    Json& valor(unsigned long long numero);
    Json& valor(int numero) { return valor((long long)numero); }
    Json& valor(long numero) { return valor((long long)numero); }
    Json& valor(unsigned numero) { return valor((unsigned long long)numero); }
    Json& valor(unsigned long numero) { return valor((unsigned long long)numero); }
    Json& valor(double numero);
    Json& valor(bool verdade);
    Json& nulo();
    // A piece of JSON written elsewhere (by another Json), put in as one value.
    Json& bruto(std::string_view json);

    // The text so far; complete once every object and list is closed.
    const std::string& texto() const { return saida_; }
    bool completo() const { return pilha_.empty() && !saida_.empty(); }

    // `texto` as a JSON string literal, quotes included.
    static std::string citar(std::string_view texto);

private:
    enum class Nivel { Objeto, Lista };
    void antesDoValor();
    void quebrar();

    struct Aberto {
        Nivel nivel;
        bool vazio = true;
        bool chaveDada = false;
    };
    std::string saida_;
    std::vector<Aberto> pilha_;
    int recuo_;
};

}  // namespace replication
