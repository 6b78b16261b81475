#pragma once

// The command line, read once and whole before anything else happens: one
// table of options serves the parser, the help text and the tests.

#include "rede/lojas.h"
#include "replication/comandos.h"
#include "replication/pedido.h"
#include "replication/relatorio/saidas.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <variant>
#include <vector>

// What the front end does by itself, beside the core's commands.
enum class Proprio {
    Janela,        // no command: the window
    MostrarConfig, // --mostrar-config
    Historico,     // --historico
    Ajuda,         // --help
    Versao,        // --version
};

// What the program was asked to do: one of the core's commands (the table of
// replication/comandos.h: --atualizar, --fornecedores, --marcas, --itens,
// --verificar, --previa), or one of the front end's own.
using Comando = std::variant<Proprio, replication::Comando>;

// Exit statuses: one table for the whole program (replication/saidas.h).
using replication::Saida;
using enum replication::Saida;

struct SentidoDaSaida {
    Saida codigo;
    const char* sentido;  // as --help and the README show it
};
const std::vector<SentidoDaSaida>& tabelaDeSaidas();

// One option as the parser, --help and the tests see it.
struct DefinicaoDeOpcao {
    QStringList nomes;              // "atualizar"; several for aliases ("h", "help", "?")
    QString valor;                  // the value's name, empty for a switch
    QString descricao;              // for --help, in Portuguese
    std::optional<Comando> comando; // the command it starts, for command options
    std::vector<Comando> valeCom;   // the commands it may go with; empty: any
};
const std::vector<DefinicaoDeOpcao>& tabelaDeOpcoes();

// The command line, understood.
struct Invocacao {
    Comando comando = Proprio::Janela;
    replication::Pedido pedido;
    std::optional<std::string> config;  // --config, never empty
    bool manutencao = false;            // --manutencao
    bool tempos = false;                // --tempos
    std::optional<std::string> relatorio;  // --relatorio ARQUIVO
    std::optional<std::string> log;        // --log ARQUIVO
    bool silencioso = false;            // --silencioso
    bool detalhado = false;             // --detalhado
    int historico = 10;                 // --historico [N]: how many runs
    bool verificarDepois = false;       // --atualizar --verificar
    // --completa: the update run sends everything, whatever the settings
    // say (--so-diferencas, the other way, is the request's soDiferencas).
    bool completa = false;
    // Every option given, in order, as the report keeps them:
    // "--atualizar", "--filiais=crato,cd".
    std::vector<std::string> opcoes;
};

// The program's own settings, beside the servers' groups: the group
// [replicador] of the settings file, keys historico (the run history's file),
// limite-encolhimento (the safety rails' limit, in percent), estrito (sim
// or não: what --estrito does, for every command, the window's included) and
// diferencas (sim or não: whether the update run sends only what differs,
// the window's Atualizar and the command line's without --so-diferencas or
// --completa).
struct Ajustes {
    std::optional<std::string> historico;
    double limiteDeEncolhimento = 0.5;
    bool estrito = false;
    bool diferencas = false;
    std::string erro;  // a value that does not read, in Portuguese
    std::string arquivo;  // the settings file they were read from
    // What the chain's lock's name is derived from ("de segredo-da-trava",
    // "da senha da Central"); empty: the name of before (see replication/travas/trava.h).
    std::string trava;
};
Ajustes lerAjustes(const std::string& arquivo);
// The settings of [replicador] as --mostrar-config shows them, after the servers.
std::string descreverAjustes(const Ajustes& ajustes);

// Which stores a command serves: the refreshes those of the refreshes, the
// item refresh those with a second set, the others every store.
rede::Atendidas atendidasPor(Comando c);

// Once the settings' table of stores is known: the stores of --filiais
// checked against it (an error in Portuguese when one is unknown, or not
// served by the command), or, without --filiais, every store the command
// serves. Empty when all is well.
std::string completarFiliais(Invocacao& invocacao, const rede::Lojas& lojas);

// Either an invocation, or a message in Portuguese and the status to exit with.
struct Analise {
    std::optional<Invocacao> invocacao;
    std::string erro;
    int saida = saidaSucesso;
};

// Reads the arguments (without the program's name). Never connects, never
// opens anything.
Analise analisarLinhaDeComando(const QStringList& argumentos);

// The whole --help text, the exit statuses included.
QString textoDeAjuda();
// The option of the table nearest to an unknown one ("atualisar" ->
// "--atualizar"), empty when none is near enough to be meant.
QString opcaoParecida(const QString& desconhecida);

// "replicador-lumiara 0.1"
QString textoDeVersao();

// The program's arguments as the system gave them, in full Unicode on every
// platform (without the program's name).
QStringList argumentosDoPrograma(int argc, char* argv[]);

// The command-line spelling of a command ("--atualizar"), empty for the window.
QString nomeDoComando(Comando c);
