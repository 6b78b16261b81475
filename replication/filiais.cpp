/*
 * Builds one owned Filial per network store at construction; porId searches them linearly and
 * emOrdem maps the network's phase order onto them.
 */
#include "filiais.h"

#include <stdexcept>

namespace replication {

Filiais::Filiais(rede::Rede& r) : rede_(r)
{
    for (const rede::Loja& l : r.lojas().todas())
        filiais_.push_back(std::make_unique<Filial>(r.ponto(l.id)));
}

Filial& Filiais::porId(std::string_view id)
{
    for (const auto& f : filiais_)
        if (f->loja.id == id)
            return *f;
    // ponto's own error, if it raises one, reaches the caller first; otherwise logic_error.
    rede_.ponto(id);  // says which ids there are
    throw std::logic_error("loja sem registro no comando");
}

std::vector<Filial*> Filiais::emOrdem(rede::Fase fase, rede::Atendidas atendidas)
{
    std::vector<Filial*> out;
    for (const rede::Loja* l : rede_.lojas().emOrdem(fase, atendidas))
        out.push_back(&porId(l->id));
    return out;
}

}  // namespace replication
