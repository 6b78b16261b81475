#include "comandos.h"

#include <stdexcept>

namespace replication {

const std::vector<DefinicaoDeComando>& tabelaDeComandos()
{
    static const std::vector<DefinicaoDeComando> t{
        {Comando::Atualizar, "atualizar", "Deseja atualizar as filiais?", true, Atendidas::Todas, rede::Fase::Travas,
         {"cadsecao", "produtograde", "cadgrade", "cadcores", "cadpadroes"}, {"tabprecositens"}, true},
        {Comando::Fornecedores, "fornecedores", "Deseja atualizar os fornecedore agora?", true,
         Atendidas::Recargas, rede::Fase::Recargas, {"cadfornec"}, {}, true},
        {Comando::Marcas, "marcas", "Deseja atualizar as marcas agora?", true, Atendidas::Recargas,
         rede::Fase::Recargas, {"cadmarca"}, {}, true},
        // The window's item refresh asks nothing; without it nothing is
        // written without a Yes, like every other command.
        {Comando::Itens, "itens", "Deseja recarregar os itens das tabelas de preço nas filiais?", false,
         Atendidas::ComLote, rede::Fase::RecargaDeItens, {"tabprecositens"}, {}, true},
        {Comando::Verificar, "verificar", {}, false, Atendidas::Todas, rede::Fase::Comparacao, {}, {}, false},
        {Comando::Previa, "previa", {}, false, Atendidas::Todas, rede::Fase::Comparacao, {}, {}, false},
    };
    return t;
}

const DefinicaoDeComando& definicao(Comando c)
{
    for (const DefinicaoDeComando& d : tabelaDeComandos())
        if (d.id == c)
            return d;
    throw std::logic_error("Comando sem definição na tabela de comandos.");
}

std::optional<Comando> comandoPeloNome(std::string_view nome)
{
    for (const DefinicaoDeComando& d : tabelaDeComandos())
        if (d.nome == nome)
            return d.id;
    return std::nullopt;
}

std::string opcaoDoComando(Comando c)
{
    return "--" + std::string(definicao(c).nome);
}

std::vector<std::string> tabelasRecarregadas(Comando c, bool precos)
{
    const DefinicaoDeComando& d = definicao(c);
    std::vector<std::string> t = d.recarrega;
    if (precos)
        t.insert(t.end(), d.recarregaComPrecos.begin(), d.recarregaComPrecos.end());
    return t;
}

}  // namespace replication
