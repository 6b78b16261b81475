/*
 * Derives the run's table lists from tabelasEscritas, each list in the order the run writes the
 * tables. The lists are all names, the names a run's options bring in, and the reloaded tables of
 * one option. escrita looks up one entry and leituraDe copies one entry's select.
 */
#include "tabelas.h"

namespace replication {

namespace {

std::vector<std::string> nomesDasTabelas()
{
    std::vector<std::string> out;
    for (const TabelaDaCorrida& t : tabelasEscritas)
        out.emplace_back(t.nome);
    return out;
}

}  // namespace

// Built during dynamic initialization. tabelasEscritas is constexpr and constant-initialized, so
// it is already filled when this runs.
const std::vector<std::string> tabelasDaCorrida = nomesDasTabelas();

bool escrita(std::string_view nome)
{
    for (const TabelaDaCorrida& t : tabelasEscritas)
        if (t.nome == nome)
            return true;
    return false;
}

std::vector<std::string> leituraDe(const TabelaDaCorrida& t)
{
    return {t.consulta.begin(), t.consulta.end()};
}

// With both options false this still returns the five Opcao::Sempre tables, from cadsecao to
// cadpadroes.
std::vector<std::string> tabelasDaCorridaCom(bool produtos, bool precos)
{
    std::vector<std::string> out;
    for (const TabelaDaCorrida& t : tabelasEscritas)
        if (t.naCorrida(produtos, precos))
            out.emplace_back(t.nome);
    return out;
}

std::vector<std::string> recarregadasNaCorrida(Opcao opcao)
{
    std::vector<std::string> out;
    // Only the two reload modes count, so cadtabprecos (PorChave) is left out. Opcao::Precos gives
    // just tabprecositens, Opcao::Sempre gives the five section and grade tables, and
    // Opcao::Produtos gives an empty list.
    for (const TabelaDaCorrida& t : tabelasEscritas)
        if (t.opcao == opcao && (t.copia == ModoDeCopia::RecargaInteira || t.copia == ModoDeCopia::RecargaPorId))
            out.emplace_back(t.nome);
    return out;
}

}  // namespace replication
