#include "tela.h"

#include "db/error.h"

namespace replication {

std::string textoDoErro(const std::string& message)
{
    if (message.empty())
        return message;
    unsigned char last = static_cast<unsigned char>(message.back());
    if (last > '.')
        return message + '.';
    return message;
}

unsigned codigoDoErro(const std::exception& e)
{
    if (auto* db = dynamic_cast<const db::DbError*>(&e))
        return db->code();
    return 0;
}

}  // namespace replication
