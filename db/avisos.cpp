#include "avisos.h"

#include <string_view>

namespace db {

namespace {

// ER_TRUNCATED_WRONG_VALUE_FOR_FIELD: "Incorrect integer value: '' for column ...".
constexpr unsigned valorIncorreto = 1366;
// WARN_DATA_TRUNCATED: "Data truncated for column ...". As a note it is a
// decimal rounded to the column's scale, or a date-time cut to a date: the
// store keeps another value all the same.
constexpr unsigned dadoCortado = 1265;

bool vazioNumaColunaNumerica(const Aviso& a)
{
    if (a.codigo != valorIncorreto)
        return false;
    const std::string_view m = a.mensagem;
    for (std::string_view tipo : {"integer", "decimal", "double"}) {
        const std::string prefixo = "Incorrect " + std::string(tipo) + " value: '' for column ";
        if (m.substr(0, prefixo.size()) == prefixo)
            return true;
    }
    return false;
}

}  // namespace

bool alteraOValor(const Aviso& aviso)
{
    // Other notes say nothing of the value stored.
    if (aviso.nivel == "Note")
        return aviso.codigo == dadoCortado;
    return !vazioNumaColunaNumerica(aviso);
}

}  // namespace db
