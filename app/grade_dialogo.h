#pragma once

#include "replication/relatorio/saida.h"

#include <QDialog>

class QLabel;
class QTableWidget;

// Shows a verification or a preview: tables down, branches across, each cell
// green when equal (or nothing to change) and red otherwise, the legend
// below and, for a preview, the lines in the store's words.
class GradeDialogo : public QDialog {
public:
    GradeDialogo(const QString& titulo, const replication::Grade& grade, const QString& resumo = {},
                 QWidget* parent = nullptr);

    QTableWidget* tabela() const { return tabela_; }

    static const QColor corIgual;
    static const QColor corDiferente;

private:
    QTableWidget* tabela_;
};
