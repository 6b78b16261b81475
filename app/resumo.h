#pragma once

// What the last command did, in the window: a summary in the empty middle of
// the main window (a branch per row: outcome, products new and updated,
// price items, seconds) and, on a double click or its button, the full
// report: every table's counts per branch and the errors.

#include "replication/relatorio/relatorio.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

// The full report of one run, in a dialog of its own.
class RelatorioCompleto : public QDialog {
public:
    RelatorioCompleto(const replication::Relatorio& r, QWidget* parent = nullptr);

    QLabel* cabecalho;   // command, outcome, start and end, options, the run's error
    QTableWidget* tabela;  // a row per branch and table
};

class ResumoDoRelatorio : public QWidget {
public:
    explicit ResumoDoRelatorio(QWidget* parent = nullptr);

    // Fills the summary from a run's report and shows it.
    void mostrar(const replication::Relatorio& r);
    // Hides it, and the full report if open.
    void limpar();

    // Opens the full report of the run shown (window-modal, returns at once),
    // at the branch of the summary's row `linha` when one is given.
    void abrirRelatorioCompleto(int linha = -1);
    RelatorioCompleto* relatorioCompleto() const { return completo_; }

    QLabel* titulo;        // "Atualizar: concluída, 13/12/2026 02:30 a 02:31, 72,4 s"
    QTableWidget* tabela;  // a row per branch
    QPushButton* btnDetalhes;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void caberColunas();
    void colunasDoResumo(bool comIguais);

    replication::Relatorio relatorio_;
    QPointer<RelatorioCompleto> completo_;
};
