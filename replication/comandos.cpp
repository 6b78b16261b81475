/*
 * Keeps every command's definition in one static table and answers lookups by enum, by word and by
 * question text with linear scans. tabelasRecarregadas joins a command's reloaded tables with its
 * price-only ones.
 */
#include "comandos.h"

#include "tabelas.h"

#include <stdexcept>

namespace replication {

const std::vector<DefinicaoDeComando>& tabelaDeComandos()
{
    // Fields in order are id, word, question, asked in the window, default Yes, stores served,
    // phase order, reloaded tables, price-only tables and writes. The table is built once, on the
    // first call.
    static const std::vector<DefinicaoDeComando> t{
        {Comando::Atualizar, "atualizar", "Deseja atualizar as filiais?", true, true, Atendidas::Todas, rede::Fase::Travas,
         recarregadasNaCorrida(Opcao::Sempre), recarregadasNaCorrida(Opcao::Precos), true},
        {Comando::Fornecedores, "fornecedores", "Deseja atualizar os fornecedore agora?", true, true,
         Atendidas::Recargas, rede::Fase::Recargas, {"cadfornec"}, {}, true},
        {Comando::Marcas, "marcas", "Deseja atualizar as marcas agora?", true, true, Atendidas::Recargas,
         rede::Fase::Recargas, {"cadmarca"}, {}, true},
        // The window's item refresh asks nothing; without it nothing is
        // written without a Yes, like every other command. It empties
        // every price table of the stores it serves: Enter alone is No.
        {Comando::Itens, "itens", "Deseja recarregar os itens das tabelas de preço nas filiais?", false, false,
         Atendidas::ComLote, rede::Fase::RecargaDeItens, {"tabprecositens"}, {}, true},
        {Comando::Verificar, "verificar", {}, false, false, Atendidas::Todas, rede::Fase::Comparacao, {}, {}, false},
        {Comando::Previa, "previa", {}, false, false, Atendidas::Todas, rede::Fase::Comparacao, {}, {}, false},
    };
    return t;
}

const DefinicaoDeComando& definicao(Comando c)
{
    for (const DefinicaoDeComando& d : tabelaDeComandos())
        if (d.id == c)
            return d;
    // Reached only for an enum value that has no entry.
    throw std::logic_error("Comando sem definição na tabela de comandos.");
}

std::optional<Comando> comandoPeloNome(std::string_view nome)
{
    for (const DefinicaoDeComando& d : tabelaDeComandos())
        if (d.nome == nome)
            return d.id;
    return std::nullopt;
}

// Buttons other than Yes/No give false, and a command's question gives its table value. Any other
// Yes/No text gives true, so the items question defaults to No and the brands one to Yes.
bool simPorPadrao(std::string_view pergunta, Botoes botoes)
{
    if (botoes != Botoes::SimNao)
        return false;
    // The empty check keeps an empty text from matching the commands that have no question.
    for (const DefinicaoDeComando& d : tabelaDeComandos())
        if (!d.pergunta.empty() && d.pergunta == pergunta)
            return d.simPorPadrao;
    return true;
}

bool perguntaDeComando(std::string_view texto)
{
    for (const DefinicaoDeComando& d : tabelaDeComandos())
        if (!d.pergunta.empty() && d.pergunta == texto)
            return true;
    return false;
}

std::string opcaoDoComando(Comando c)
{
    return "--" + std::string(definicao(c).nome);
}

std::vector<std::string> tabelasRecarregadas(Comando c, bool precos)
{
    const DefinicaoDeComando& d = definicao(c);
    std::vector<std::string> t = d.recarrega;
    // Price-only tables go after the others, so Atualizar with prices gives the Sempre tables,
    // then the Precos ones.
    if (precos)
        t.insert(t.end(), d.recarregaComPrecos.begin(), d.recarregaComPrecos.end());
    return t;
}

}  // namespace replication
