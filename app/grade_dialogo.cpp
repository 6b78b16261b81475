/*
 * Builds a read-only table from a replication::Grade: rows are its tabelas, columns its filiais,
 * each cell coloured by its igual flag, followed by the legend and an optional summary when they
 * are not empty. The dialog closes through its single OK button, wired to accept.
 */
#include "grade_dialogo.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

const QColor GradeDialogo::corIgual(0xC8, 0xE6, 0xC9);
const QColor GradeDialogo::corDiferente(0xFF, 0xCD, 0xD2);

GradeDialogo::GradeDialogo(const QString& titulo, const replication::Grade& grade, const QString& resumo,
                           QWidget* parent)
    : QDialog(parent), tabela_(new QTableWidget(int(grade.tabelas.size()), int(grade.filiais.size()), this))
{
    setWindowTitle(titulo);
    auto* layout = new QVBoxLayout(this);

    for (std::size_t j = 0; j < grade.filiais.size(); ++j)
        tabela_->setHorizontalHeaderItem(int(j), new QTableWidgetItem(QString::fromStdString(grade.filiais[j])));
    for (std::size_t i = 0; i < grade.tabelas.size(); ++i) {
        tabela_->setVerticalHeaderItem(int(i), new QTableWidgetItem(QString::fromStdString(grade.tabelas[i])));
        for (std::size_t j = 0; j < grade.filiais.size(); ++j) {
            // celulas is indexed by table, then branch, and must hold at least as many rows and
            // cells as tabelas and filiais, the sizes the table was built with.
            const replication::Grade::Celula& c = grade.celulas[i][j];
            auto* item = new QTableWidgetItem(QString::fromStdString(c.texto));
            item->setTextAlignment(Qt::AlignCenter);
            item->setBackground(c.igual ? corIgual : corDiferente);
            // Black text is fixed so that cells stay readable on the pale green and red
            // backgrounds, whatever the palette.
            item->setForeground(Qt::black);
            // Without ItemIsEditable the cells can be selected but not changed.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            tabela_->setItem(int(i), int(j), item);
        }
    }
    tabela_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabela_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    tabela_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(tabela_);

    if (!grade.legenda.empty())
        layout->addWidget(new QLabel(QString::fromStdString(grade.legenda), this));
    if (!resumo.isEmpty()) {
        auto* texto = new QLabel(resumo, this);
        texto->setWordWrap(true);
        layout->addWidget(texto);
    }
    auto* botoes = new QDialogButtonBox(this);
    botoes->addButton("OK", QDialogButtonBox::AcceptRole);
    connect(botoes, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(botoes);
    resize(640, 380);
}
