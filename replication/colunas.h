#pragma once

#include "db/query.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace replication {

// How a head-office value is read and bound.
enum class Tipo {
    Texto,        // field as text (NULL: empty text), bound as text
    Numero,       // field as floating-point (NULL: 0), bound as floating-point
    DataHora,     // field as date-time (NULL: 1899-12-30 00:00:00), bound as date-time
    Data,         // field as date-time, bound as a date (its calendar day)
    Hora,         // field as date-time, bound as a time of day
    Inteiro,      // field as whole number (NULL: 0), bound as whole number
    InteiroDoTexto,  // field's text as a whole number, 0 when empty or not one
    NumeroDoTexto,   // field's text as a floating-point number, 0 when it does not convert
    SemValor,     // a parameter that is never bound, so it goes as NULL
    NumeroDaLinha,   // no head-office field: the row's place in the head office's order (1 for the
                     // first row a Lote takes), bound as whole number; only a Lote fills it
};

// One line of a composed statement and the parameter it carries. The
// parameter, the head-office field and the branch column share one name.
struct Coluna {
    std::string_view linha;
    std::string_view nome;  // empty for a line without parameter
    Tipo tipo;
};

// Appends the lines of `colunas` to `destino`.
void adicionarLinhas(db::Query& destino, std::span<const Coluna> colunas);

// Binds every parameter of `colunas` on `destino` from the field of the same
// name on the current row of `origem`, each by its kind.
void vincular(db::Query& destino, const db::Query& origem, std::span<const Coluna> colunas);

// Reads one field by kind into one parameter.
void vincular(db::Param& parametro, const db::Field& campo, Tipo tipo);

// How each kind reads a head-office field. Binding one row at a time and
// filling a batch both read through these, so a value reaches the branch the
// same way whichever path sends it.
std::string_view lerTexto(const db::Field& campo);       // NULL: the empty text
double lerNumero(const db::Field& campo);                // NULL: 0
double lerNumeroDoTexto(const db::Field& campo);         // 0 when the text is no number
std::int64_t lerInteiro(const db::Field& campo);         // NULL: 0
std::int64_t lerInteiroDoTexto(const db::Field& campo);  // 0 when the text is no whole number
db::DateTime lerDataHora(const db::Field& campo);        // NULL: 1899-12-30 00:00:00

// Reads a head-office value by its binding kind and hands it to `destino`
// (texto, numero, inteiro, data, hora, dataHora): the one place where a
// kind says how a value is read, for single statements and batches alike.
template <class Destino>
void lerPorTipo(const db::Field& campo, Tipo tipo, Destino&& destino)
{
    switch (tipo) {
    case Tipo::Texto: destino.texto(lerTexto(campo)); break;
    case Tipo::Numero: destino.numero(lerNumero(campo)); break;
    case Tipo::NumeroDoTexto: destino.numero(lerNumeroDoTexto(campo)); break;
    case Tipo::Inteiro: destino.inteiro(lerInteiro(campo)); break;
    case Tipo::InteiroDoTexto: destino.inteiro(lerInteiroDoTexto(campo)); break;
    case Tipo::Data: destino.data(lerDataHora(campo)); break;
    case Tipo::Hora: destino.hora(lerDataHora(campo)); break;
    case Tipo::DataHora: destino.dataHora(lerDataHora(campo)); break;
    case Tipo::SemValor: break;
    case Tipo::NumeroDaLinha: break;
    }
}

}  // namespace replication
