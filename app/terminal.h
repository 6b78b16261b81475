#pragma once

#include "db/endpoints.h"
#include "replication/tela.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The screen of a run without window: status texts on standard output (one
// line each, or a progress bar on a terminal), warnings and errors on
// standard error, questions answered by --sim or asked on the terminal.
class TelaDeTerminal : public replication::Tela {
public:
    struct Opcoes {
        bool sim = false;                  // answer Yes to every question
        std::map<replication::Controle, bool> marcado;  // check boxes
        bool terminalNaEntrada = false;    // questions may be asked
        bool terminalNaSaida = false;      // draw a progress bar
        bool tempos = false;               // report the time of each step at the end
    };

    TelaDeTerminal(Opcoes opcoes, std::FILE* saida = stdout, std::FILE* erros = stderr, std::FILE* entrada = stdin);
    ~TelaDeTerminal() override;

    bool checked(replication::Controle c) const override;
    void setEnabled(replication::Controle, bool) override {}
    void setStatus(const std::string& text) override;
    replication::Gauge& gauge() override { return gauge_; }
    void processMessages() override {}
    replication::Resposta messageBox(const std::string& text, const std::string& caption, replication::Botoes buttons,
                                     replication::Icone icon, const std::string& detail = {}) override;

    // A question went unanswered because nobody was there to answer it.
    bool recusou() const { return recusou_; }
    // Ends the progress bar line, if one is drawn.
    void terminarLinha();

private:
    void desenharBarra();
    void marcarEtapa(const std::string& status);
    void relatarTempos();

    Opcoes opcoes_;
    std::FILE* saida_;
    std::FILE* erros_;
    std::FILE* entrada_;
    replication::Gauge gauge_;
    std::string status_;
    bool barraAberta_ = false;
    bool recusou_ = false;
    // Time spent per step (status text without its counters), in order of first appearance.
    std::vector<std::pair<std::string, double>> tempos_;
    std::string etapa_ = "inicio";
    std::chrono::steady_clock::time_point inicioEtapa_ = std::chrono::steady_clock::now();
};

// Exit statuses of a headless command.
enum SaidaHeadless : int {
    saidaSucesso = 0,
    saidaCancelado = 1,     // No was answered, or no one could answer
    saidaUso = 2,           // bad command line
    saidaSemConexao = 3,    // a server could not be reached
    saidaErro = 4,          // an error during the run
};

enum class ComandoHeadless { Atualizar, Fornecedores, Marcas, Itens };

// Runs one command with the same code as the window's buttons.
int executarSemJanela(ComandoHeadless comando, db::Componentes& componentes, TelaDeTerminal& tela);

// Whether a stream is an interactive terminal.
bool ehTerminal(std::FILE* f);
