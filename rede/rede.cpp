/*
 * Builds, without connecting, the head office's connection to group "central" and one Ponto per
 * store of the table. Each Ponto has a connection to its store's own group and, only when
 * grupoLote is set, a second one. Lookups map ids from the Lojas table back to these points.
 */
#include "rede.h"

#include <stdexcept>

namespace rede {

// The Ponto keeps a reference to l, which here is an element of the Rede's own table, and that
// table is not changed after construction.
Ponto::Ponto(const Loja& l, const std::string& arquivo)
    : loja(l),
      conexao(l.nome, {arquivo, l.grupo()}),
      segundoConjunto(l.grupoLote.empty()
                          ? nullptr
                          : std::make_unique<db::Connection>(l.nome, db::EndpointSettings{arquivo, l.grupoLote}))
{
}

Rede::Rede(const std::string& arquivo) : Rede(arquivo, Lojas::lerDe(arquivo)) {}

Rede::Rede(const std::string& arquivo, Lojas lojas)
    : arquivo_(arquivo), lojas_(std::move(lojas)),
      central_(std::make_unique<db::Connection>("Central", db::EndpointSettings{arquivo, "central"}))
{
    // Declaration order fills lojas_ before this loop runs, so each Ponto refers into the moved
    // table.
    for (const Loja& l : lojas_.todas())
        pontos_.push_back(std::make_unique<Ponto>(l, arquivo_));
}

Ponto& Rede::ponto(std::string_view id)
{
    for (const auto& p : pontos_)
        if (p->loja.id == id)
            return *p;
    throw std::invalid_argument("Filial desconhecida: '" + std::string(id) + "'. Use " + lojas_.idsPorExtenso() +
                                ".");
}

std::vector<Ponto*> Rede::emOrdem(Fase fase, Atendidas atendidas)
{
    std::vector<Ponto*> out;
    for (const Loja* l : lojas_.emOrdem(fase, atendidas))
        out.push_back(&ponto(l->id));
    return out;
}

// Main connections come first in table order, then the second-set ones; central is left out. For
// stores crato and cd, where crato has crato-lote, this gives crato, cd, crato-lote.
std::vector<db::Connection*> Rede::conexoesDasLojas()
{
    std::vector<db::Connection*> out;
    for (const auto& p : pontos_)
        out.push_back(&p->conexao);
    for (const auto& p : pontos_)
        if (p->segundoConjunto)
            out.push_back(p->segundoConjunto.get());
    return out;
}

std::vector<db::Grupo> gruposDaRede(const Lojas& lojas)
{
    std::vector<db::Grupo> out{{"central", "Central"}};
    for (const Loja& l : lojas.todas())
        out.push_back({l.grupo(), l.nome});
    for (const Loja& l : lojas.todas())
        if (!l.grupoLote.empty())
            out.push_back({l.grupoLote, l.nome});
    return out;
}

std::vector<db::EndpointDescription> descreverRede(const std::string& arquivo)
{
    return db::describeEndpoints(arquivo, gruposDaRede(Lojas::lerDe(arquivo)));
}

}  // namespace rede
