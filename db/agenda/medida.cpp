#include "medida.h"

#include "db/connection.h"

#include <algorithm>

namespace db {

namespace {

// Ceilings under any server's own limit: statements waiting in a
// transaction, a multi-row insert of the copy by key, one exchange of the
// copy by key and one insert of the verification's load.
constexpr std::size_t tetoDaFila = 1u << 20;
constexpr std::size_t tetoDaInsercao = 512u << 10;
constexpr std::size_t tetoDaRodada = 16u << 20;
constexpr std::size_t tetoDaCarga = 8u << 20;

}  // namespace

std::size_t custoDaInstrucao(std::string_view sql)
{
    return Connection::custo(sql);
}

std::size_t limiteDaTroca(Connection& c)
{
    return c.limiteDaTroca();
}

Medida medida(Connection& c)
{
    Medida m;
    m.troca = c.limiteDaTroca();
    m.instrucao = c.maiorInstrucao();
    m.fila = std::min(tetoDaFila, m.troca);
    m.insercao = tetoDaInsercao;
    m.rodada = std::min(tetoDaRodada, m.troca);
    m.carga = std::min(tetoDaCarga, m.instrucao);
    return m;
}

}  // namespace db
