/*
 * Helpers a command uses around the screen: the stop check it calls at its stopping points, and
 * the text, place and server code of an error for the error box.
 */
#include "tela.h"

#include "db/error.h"

namespace replication {

void verificarCancelamento()
{
    if (pedidoDeCancelamento.load())
        throw Cancelado();
}

std::string textoDoErro(const std::string& message)
{
    if (message.empty())
        return message;
    // Compared as unsigned, so the last byte of a multibyte UTF-8 letter (above 127) also gets the
    // stop. "Falha" becomes "Falha.", while "Erro (x)" ends in ')', which sorts below '.', and
    // stays as it is.
    unsigned char last = static_cast<unsigned char>(message.back());
    if (last > '.')
        return message + '.';
    return message;
}

std::string ondeFoiOErro(const std::exception& e)
{
    auto* db = dynamic_cast<const db::DbError*>(&e);
    if (!db)
        return {};
    std::string onde;
    // Server, phase and record in that order, joined by ", " and skipping empty parts. An empty
    // phase gives "Crato, produto 3001", not "Crato, , produto 3001".
    for (const std::string* parte : {&db->servidor(), &db->etapa(), &db->registro()})
        if (!parte->empty())
            onde += (onde.empty() ? "" : ", ") + *parte;
    return onde;
}

unsigned codigoDoErro(const std::exception& e)
{
    if (auto* db = dynamic_cast<const db::DbError*>(&e))
        return db->code();
    return 0;
}

}  // namespace replication
