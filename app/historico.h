#pragma once

// The run history: one line of JSON per command run (the run report's
// linhaDeHistorico()), appended to a file in the user's data folder, and the
// last runs read back from its end, one line of text each, newest first.
// Qt Core only: the program without window keeps and prints it too.

#include <QString>

#include <optional>
#include <string>
#include <vector>

// The history file: the one the settings name, when they name one; else
// <the user's data folder>/replicador-lumiara/historico.jsonl (the XDG data
// home on Linux, %LOCALAPPDATA% on Windows).
QString caminhoDoHistorico(const std::optional<std::string>& doAjuste);

// Appends one run's line, creating the folder when it is missing. Never
// throws: false, with a Portuguese text in `erro` naming the file and what
// to do, when the line could not be written. The run itself is not affected
// by that; the caller shows the text as a warning.
bool acrescentarAoHistorico(const QString& caminho, const std::string& linha, std::string& erro);

// The last `n` runs that read, newest first, and how many lines among those
// read from the end did not (cut short, edited by hand): those are skipped.
// Only the end of the file is read, however long the history has grown.
struct UltimasExecucoes {
    std::vector<std::string> linhas;  // one per run, formatted by linhaDaExecucao()
    int ilegiveis = 0;
    std::string erro;  // the file exists but cannot be read; empty otherwise
};
UltimasExecucoes lerUltimasExecucoes(const QString& caminho, int n = 10);

// The same, the lines only. A file that does not exist yet has no runs.
std::vector<std::string> ultimasExecucoes(const QString& caminho, int n = 10);

// One run as the history prints it, in lines of at most 80 columns: when
// (local time), command, outcome and duration, then each branch's outcome,
// in the chain's order, on the lines below:
//   2026-12-13 02:30  atualizar     concluída      72 s
//                     Juazeiro concluída, Crato falhou, São Pedro não
//                     alcançada, CD não marcada
// (a branch's words are never broken apart). Empty when `json` is not a
// run's line.
std::string linhaDaExecucao(const std::string& json);
// The two lines that head the runs, in the same columns.
std::string cabecalhoDoHistorico();
