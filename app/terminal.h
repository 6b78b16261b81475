#pragma once

#include "rede/rede.h"
#include "linha_de_comando.h"
#include "replication/tela.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How a line written to standard error is meant. Under the journal (a
// systemd unit with SyslogLevelPrefix) each line carries its priority, so
// that `journalctl -p warning` shows exactly the run's problems.
enum class Gravidade { Erro, Aviso, Informacao };

// Whether `f` is the stream the journal gave the program: JOURNAL_STREAM
// ("device:inode") names the file standard error is. Never on Windows.
bool ehODiario(std::FILE* f);
// `texto` with every line led by its priority ("<3>", "<4>", "<6>") when
// `diario`; as it is otherwise.
std::string comPrioridade(const std::string& texto, Gravidade g, bool diario);

// The screen of a run without window. On a terminal: a progress bar on
// standard output. Elsewhere (a scheduler keeping the output): one line when
// a step starts, at each tenth of it and when it ends, each with the local
// time in front, never a line per product; --detalhado gives every status
// line, --silencioso none. Warnings and errors go to standard error (with
// the time in front when it is not a terminal). A log file, when given,
// receives the timed lines, the warnings, the errors and the report.
// Questions are answered by --sim or asked on the terminal. While a server
// keeps the command waiting (two seconds or more), the bar says which and
// for how long: "(aguardando Crato há 12 s)".
class TelaDeTerminal : public replication::Tela {
public:
    enum class Detalhe { Etapas, Silencioso, Detalhado };
    struct Opcoes {
        bool terminalNaEntrada = false;    // questions may be asked
        bool terminalNaSaida = false;      // draw a progress bar
        bool terminalNosErros = false;     // standard error is a terminal: no time in front
        bool diario = false;               // standard error is the journal: priorities in front
        bool tempos = false;               // report the time of each step at the end
        int largura = 80;                  // columns of the terminal
        Detalhe detalhe = Detalhe::Etapas;
        std::FILE* log = nullptr;          // --log, opened for appending (not owned)
        std::string nomeDoLog;             // its path, for the messages
    };

    TelaDeTerminal(Opcoes opcoes, std::FILE* saida = stdout, std::FILE* erros = stderr, std::FILE* entrada = stdin);
    ~TelaDeTerminal() override;

    void setEnabled(replication::Controle, bool) override {}
    void setLojaEnabled(const std::string&, bool) override {}
    void setStatus(const std::string& text) override;
    replication::Gauge& gauge() override { return gauge_; }
    void processMessages() override {}
    replication::Resposta messageBox(const std::string& text, const std::string& caption, replication::Botoes buttons,
                                     replication::Icone icon, const std::string& detail = {}) override;

    // Ends the progress bar line, if one is drawn.
    void terminarLinha();
    // Asks a Yes/No question on the terminal (No without one).
    // Enter alone gives `sim` as the answer; the prompt shows it in capitals.
    bool perguntar(const std::string& pergunta, bool sim = false);
    // Closes the step under way (its last line) and ends the bar.
    void encerrar();
    // The report at the end: on standard output and in the log.
    void relatorio(const std::string& tabela);
    // A warning (or an error) of the program's own: standard error and the log.
    void aviso(const std::string& texto, Gravidade g = Gravidade::Aviso);
    // Whether a write to the log failed (it was said on standard error).
    bool logFalhou() const { return erroDoLog_ != 0; }

private:
    void desenharBarra();
    void marcarEtapa(const std::string& status);
    // A line with the local time in front, to a stream and/or the log.
    void linhaComHora(std::FILE* f, const std::string& texto, bool comHora,
                      Gravidade g = Gravidade::Informacao);
    void desenharBarra(int percent);
    void desenharBarra(int percent, const std::string& texto);
    // The watch over servers that keep the command waiting (its own thread).
    void vigiarEsperas();
    // The percentage the bar shows for the step under way.
    int percentDaEtapa() const;
    void registrarEtapa(const std::string& status);
    void relatarTempos();
    void conferirLog();

    Opcoes opcoes_;
    std::FILE* saida_;
    std::FILE* erros_;
    std::FILE* entrada_;
    replication::Gauge gauge_;
    std::string status_;
    bool barraAberta_ = false;
    std::string etapaDaBarra_;    // the step the bar shows
    bool gaugeAndou_ = false;     // the gauge moved since that step began
    bool erroNaEtapa_ = false;    // an error was shown since the step began
    int percentDaBarra_ = 0;      // as last drawn
    // What is drawn, from the command's thread and the watch's, one at a time.
    std::recursive_mutex desenho_;
    std::mutex vigia_;
    std::condition_variable acordar_;
    bool parar_ = false;
    std::thread vigiaDasEsperas_;
    int erroDoLog_ = 0;  // errno of the first failed write to the log
    // Time spent per step (status text without its counters), in order of first appearance.
    std::vector<std::pair<std::string, double>> tempos_;
    std::string etapa_ = "inicio";
    // The step as the timed lines follow it.
    std::string etapaDasLinhas_;
    std::string ultimoStatus_;
    bool etapaAndou_ = false;  // the step had statuses after its first
    int decimo_ = 0;
    std::chrono::steady_clock::time_point inicioDaEtapaDasLinhas_;
    std::chrono::steady_clock::time_point inicioEtapa_ = std::chrono::steady_clock::now();
};

// Runs one command with the same code as the window's buttons; returns the
// exit status.
int executarSemJanela(const Invocacao& invocacao, rede::Rede& rede, TelaDeTerminal& tela,
                      const Ajustes& ajustes = {});

// Whether a stream is an interactive terminal.
bool ehTerminal(std::FILE* f);
// Columns of the terminal behind a stream (80 when it cannot be told).
int larguraDoTerminal(std::FILE* f);
// The characters (not bytes) of a UTF-8 text.
std::size_t caracteres(const std::string& utf8);
