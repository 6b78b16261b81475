#pragma once

// The commands of the core, one table: per command its word (the option
// "--atualizar" without its dashes, the report's and the history's name), its
// question, which stores it serves and which tables it empties and reloads
// there. The front ends, the safety rails, the report and the history all take
// a command from here; what each one runs is beside it in maintenance/.

#include "rede/lojas.h"
#include "tela.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace replication {

enum class Comando {
    Atualizar,     // the update run
    Fornecedores,  // the supplier refresh
    Marcas,        // the brand refresh
    Itens,         // the price item refresh, over the second connection set
    Verificar,     // the stores against the head office; writes nothing
    Previa,        // what the next update run would change; writes nothing
};

// Which stores a command serves: every store, the stores of the whole-table
// refreshes (all but CD), or those with a second connection set ("-lote").
using rede::Atendidas;

struct DefinicaoDeComando {
    Comando id;
    std::string_view nome;      // "atualizar": its option is "--atualizar"
    std::string_view pergunta;  // the confirmation question, empty for none
    bool perguntaNaJanela;      // false: only a run without window asks it
    // The question's default answer, in both front ends: the window's
    // default button, the terminal's plain Enter.
    bool simPorPadrao;
    Atendidas atende;
    rede::Fase ordem;  // the order it serves them in
    // The tables it empties and reloads at every store it serves (the rails
    // count them), and those it reloads only when the request copies prices.
    std::vector<std::string> recarrega;
    std::vector<std::string> recarregaComPrecos;
    bool escreve;  // false: reads only
};

// Every command, in the order the help lists them.
const std::vector<DefinicaoDeComando>& tabelaDeComandos();
const DefinicaoDeComando& definicao(Comando c);
// The command of a word ("itens"), none for another word.
std::optional<Comando> comandoPeloNome(std::string_view nome);

// Whether a Yes/No question is answered Yes by default (the window's
// default button, Enter on the terminal): a command's question as the table
// says; another Yes/No question, Yes; a question whose safe answer is No,
// never.
bool simPorPadrao(std::string_view pergunta, Botoes botoes);
// Whether a text is a command's confirmation question.
bool perguntaDeComando(std::string_view texto);

// "--atualizar"
std::string opcaoDoComando(Comando c);

// The tables a command empties and reloads, for a request that does (or
// does not) copy prices.
std::vector<std::string> tabelasRecarregadas(Comando c, bool precos);

}  // namespace replication
