/*
 * Turns a replication::Relatorio into two views: a compact summary widget for the main window and
 * a dialog with every table's counts. ResumoDoRelatorio::mostrar clears the old state and keeps a
 * copy of the report in relatorio_. It then fills the title and one row per branch, and shrinks
 * the table's font until the columns fit. abrirRelatorioCompleto builds a RelatorioCompleto from
 * that kept copy, so the dialog can open long after the run. A QPointer holds the dialog, which
 * deletes itself on close, so completo_ reads null once it is gone. The helpers below make
 * read-only cells, outcome colours and decimal-comma seconds shared by both views.
 */
#include "resumo.h"

#include <utility>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

using replication::ContagemDaTabela;
using replication::Relatorio;
using replication::RelatorioDaFilial;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Turns an outcome code such as "concluido" into the words shown, through
// replication::resultadoEmPalavras.
QString emPalavras(const std::string& resultado) { return q(replication::resultadoEmPalavras(resultado)); }

// Seconds as the operator reads them: "41,2".
QString segundos(double s)
{
    char buf[32];
    // "%.1f" rounds to one decimal, and the point then becomes a comma. For example, 41.24 gives
    // "41.2" and then "41,2".
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return QString::fromLatin1(buf).replace(QLatin1Char('.'), QLatin1Char(','));
}

QString hora(const std::string& iso, const QString& formato)
{
    const QDateTime t = QDateTime::fromString(q(iso), Qt::ISODate);
    // A time that does not parse as ISO is shown as it came. A valid one is converted to local
    // time before formatting.
    return t.isValid() ? t.toLocalTime().toString(formato) : q(iso);
}

// Green for done, red for failed, amber for the outcomes that need a look, grey for anything else
// (for example "nao_marcada").
QColor corDoResultado(const std::string& r)
{
    if (r == "concluido")
        return QColor(0, 110, 0);
    if (r == "falhou")
        return QColor(170, 0, 0);
    if (r == "avisos" || r == "nao_alcancada" || r == "intocada" || r == "cancelado")
        return QColor(160, 90, 0);
    return QColor(100, 100, 100);
}

QTableWidgetItem* celula(const QString& texto, Qt::Alignment alinhamento = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* c = new QTableWidgetItem(texto);
    // Without ItemIsEditable the cell cannot be edited even if the view's edit triggers change.
    c->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    c->setTextAlignment(alinhamento);
    return c;
}

QTableWidgetItem* numero(std::uint64_t n)
{
    return celula(QString::number(n), Qt::AlignRight | Qt::AlignVCenter);
}

QTableWidgetItem* resultado(const std::string& r, const std::string& erro)
{
    // The cell's tooltip carries the branch's error, so it can be read in the summary too.
    QTableWidgetItem* c = celula(emPalavras(r));
    c->setForeground(corDoResultado(r));
    if (!erro.empty())
        c->setToolTip(q(erro));
    return c;
}

void somenteLeitura(QTableWidget& t)
{
    t.setEditTriggers(QAbstractItemView::NoEditTriggers);
    t.setSelectionBehavior(QAbstractItemView::SelectRows);
    t.setSelectionMode(QAbstractItemView::SingleSelection);
    t.verticalHeader()->setVisible(false);
    // Row height follows the font. caberColunas sets it again after shrinking the font.
    t.verticalHeader()->setDefaultSectionSize(t.fontMetrics().height() + 4);
    t.setWordWrap(false);
    t.setCornerButtonEnabled(false);
}

}  // namespace

RelatorioCompleto::RelatorioCompleto(const Relatorio& r, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("relatorioCompleto"));
    setWindowTitle(QStringLiteral("Relatório da execução"));
    // The dialog deletes itself when closed. ResumoDoRelatorio's QPointer then becomes null, which
    // is how it knows no report is open.
    setAttribute(Qt::WA_DeleteOnClose);

    QStringList linhas;
    linhas << QStringLiteral("Comando: %1").arg(q(r.comando));
    linhas << QStringLiteral("Resultado: %1 (saída %2)").arg(emPalavras(r.resultado)).arg(r.saida);
    linhas << QStringLiteral("Início: %1    Fim: %2    Duração: %3 s")
                  .arg(hora(r.inicio, QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                       hora(r.fim, QStringLiteral("dd/MM/yyyy HH:mm:ss")), segundos(r.segundos));
    if (!r.opcoes.empty()) {
        QStringList opcoes;
        for (const std::string& o : r.opcoes)
            opcoes << q(o);
        linhas << QStringLiteral("Opções: %1").arg(opcoes.join(QLatin1Char(' ')));
    }
    if (!r.erro.empty())
        linhas << QStringLiteral("Erro: %1").arg(q(r.erro));
    cabecalho = new QLabel(linhas.join(QLatin1Char('\n')), this);
    cabecalho->setObjectName(QStringLiteral("cabecalho"));
    cabecalho->setTextFormat(Qt::PlainText);
    cabecalho->setWordWrap(true);
    cabecalho->setTextInteractionFlags(Qt::TextSelectableByMouse);

    tabela = new QTableWidget(this);
    tabela->setObjectName(QStringLiteral("tabela"));
    QStringList colunas{QStringLiteral("Filial"), QStringLiteral("Resultado"), QStringLiteral("Segundos"),
                        QStringLiteral("Tabela"), QStringLiteral("Inseridas"), QStringLiteral("Atualizadas"),
                        QStringLiteral("Apagadas"), QStringLiteral("Avisos")};
    // A run that sent only what differs tells what it found equal.
    if (r.soDiferencas)
        colunas << QStringLiteral("Iguais") << QStringLiteral("Blocos iguais") << QStringLiteral("Blocos enviados")
                << QStringLiteral("Enviadas (+ ~ - *)");
    // Eight fixed columns, four more when only differences were sent, then "Erro" last. So
    // colunaDoErro is 8 or 12.
    colunas << QStringLiteral("Erro");
    const int colunaDoErro = int(colunas.size()) - 1;
    tabela->setColumnCount(int(colunas.size()));
    tabela->setHorizontalHeaderLabels(colunas);
    somenteLeitura(*tabela);
    for (const RelatorioDaFilial& f : r.filiais) {
        const int primeira = tabela->rowCount();
        // A branch with no table counts still gets one row, so its name, outcome and error show.
        // The name is repeated on every row, which abrirRelatorioCompleto relies on to find the
        // branch.
        const std::size_t linhasDaFilial = std::max<std::size_t>(1, f.tabelas.size());
        for (std::size_t i = 0; i < linhasDaFilial; ++i) {
            const int linha = tabela->rowCount();
            tabela->insertRow(linha);
            tabela->setItem(linha, 0, celula(q(f.nome)));
            if (i < f.tabelas.size()) {
                const auto& [nome, c] = f.tabelas[i];
                tabela->setItem(linha, 3, celula(q(nome)));
                tabela->setItem(linha, 4, numero(c.inseridas));
                tabela->setItem(linha, 5, numero(c.atualizadas));
                tabela->setItem(linha, 6, numero(c.apagadas));
                tabela->setItem(linha, 7, numero(c.avisos));
                if (r.soDiferencas) {
                    tabela->setItem(linha, 8, numero(c.iguais));
                    tabela->setItem(linha, 9, numero(c.blocosIguais));
                    tabela->setItem(linha, 10, numero(c.blocosEnviados));
                    // What it decided to send, in the preview's letters.
                    QString plano;
                    // Only nonzero counts appear, space-separated. For example, inserir 3, excluir
                    // 1 and the rest 0 give "+3 -1". All zero leaves the cell empty.
                    for (const auto& [letra, n] : {std::pair{'+', c.plano.inserir}, std::pair{'~', c.plano.atualizar},
                                                   std::pair{'-', c.plano.excluir}, std::pair{'*', c.plano.semMudanca}})
                        if (n)
                            plano += (plano.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1Char(letra) +
                                     QString::number(n);
                    tabela->setItem(linha, 11, celula(plano));
                }
            }
        }
        // Outcome, seconds and error go only on the branch's first row. Seconds are left blank for
        // branches not marked or not reached, which never ran.
        tabela->setItem(primeira, 1, resultado(f.resultado, f.erro));
        if (f.resultado != "nao_marcada" && f.resultado != "nao_alcancada")
            tabela->setItem(primeira, 2, celula(segundos(f.segundos), Qt::AlignRight | Qt::AlignVCenter));
        if (!f.erro.empty()) {
            QTableWidgetItem* e = celula(q(f.erro));
            e->setToolTip(q(f.erro));
            e->setForeground(corDoResultado("falhou"));
            tabela->setItem(primeira, colunaDoErro, e);
        }
    }
    tabela->resizeColumnsToContents();
    // Columns are first sized to their contents; the last one (Erro) then takes whatever width is
    // left.
    tabela->horizontalHeader()->setStretchLastSection(true);

    auto* botoes = new QDialogButtonBox(QDialogButtonBox::Close, this);
    botoes->button(QDialogButtonBox::Close)->setText(QStringLiteral("Fechar"));
    connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(cabecalho);
    layout->addWidget(tabela, 1);
    layout->addWidget(botoes);
    resize(720, 320);
}

ResumoDoRelatorio::ResumoDoRelatorio(QWidget* parent) : QWidget(parent)
{
    titulo = new QLabel(this);
    titulo->setObjectName(QStringLiteral("titulo"));
    titulo->setTextFormat(Qt::PlainText);
    titulo->setWordWrap(true);

    tabela = new QTableWidget(this);
    tabela->setObjectName(QStringLiteral("tabela"));
    somenteLeitura(*tabela);
    tabela->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Headers exist from the start. mostrar rebuilds them for each report, since their number
    // depends on it.
    colunasDoResumo(false);
    tabela->setToolTip(QStringLiteral("Clique duas vezes para ver o relatório completo"));
    // The window's keyboard path stays as it is: the summary takes the focus
    // only when clicked.
    tabela->setFocusPolicy(Qt::ClickFocus);
    // The filter catches Enter on the table to open the full report (see eventFilter).
    tabela->installEventFilter(this);
    // Only the row is used: a double click on any cell of a row opens the report at that branch.
    connect(tabela, &QTableWidget::cellDoubleClicked, this, [this](int linha) { abrirRelatorioCompleto(linha); });

    btnDetalhes = new QPushButton(QStringLiteral("Relatório completo..."), this);
    btnDetalhes->setObjectName(QStringLiteral("btnDetalhes"));
    // The button never becomes the default nor takes focus, so Enter elsewhere in the window never
    // triggers it.
    btnDetalhes->setAutoDefault(false);
    btnDetalhes->setFocusPolicy(Qt::NoFocus);
    connect(btnDetalhes, &QPushButton::clicked, this, [this] { abrirRelatorioCompleto(); });

    auto* rodape = new QHBoxLayout;
    rodape->setContentsMargins(0, 0, 0, 0);
    rodape->addStretch(1);
    rodape->addWidget(btnDetalhes);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(titulo);
    layout->addWidget(tabela, 1);
    layout->addLayout(rodape);

    // Hidden until a report is shown.
    setVisible(false);
}

void ResumoDoRelatorio::mostrar(const Relatorio& r)
{
    // limpar closes any full report still open from the previous run before the new report
    // replaces the kept copy.
    limpar();
    relatorio_ = r;

    QString comando = q(r.comando);
    if (!comando.isEmpty())
        comando[0] = comando[0].toUpper();
    titulo->setText(QStringLiteral("%1: %2, %3 a %4 (%5 s)")
                        .arg(comando, emPalavras(r.resultado), hora(r.inicio, QStringLiteral("dd/MM/yyyy HH:mm")),
                             hora(r.fim, QStringLiteral("HH:mm")), segundos(r.segundos)));
    titulo->setToolTip(q(r.erro));

    tabela->setRowCount(0);
    // There are six columns, or seven with "Produtos iguais", so the last column (seconds) is
    // found afresh each time.
    colunasDoResumo(r.soDiferencas);
    const int ultimaColuna = tabela->columnCount() - 1;
    for (const RelatorioDaFilial& f : r.filiais) {
        const int linha = tabela->rowCount();
        tabela->insertRow(linha);
        tabela->setItem(linha, 0, celula(q(f.nome)));
        tabela->setItem(linha, 1, resultado(f.resultado, f.erro));
        // A branch that was not marked shows only its name and outcome; its other cells stay
        // empty.
        if (f.resultado == "nao_marcada")
            continue;
        const auto alinhada = Qt::AlignRight | Qt::AlignVCenter;
        if (f.resultado == "nao_alcancada") {
            // The command never got there: nothing was counted, not even time.
            for (int coluna = 2; coluna <= ultimaColuna; ++coluna)
                tabela->setItem(linha, coluna, celula(QStringLiteral("–"), alinhada));
            continue;
        }
        // A table with no count here had no row written.
        auto contagem = [&](int coluna, const char* nomeDaTabela, std::uint64_t ContagemDaTabela::*campo) {
            // A missing table gives a null pointer, and the count shown is then 0. The pointer to
            // member picks which counter of ContagemDaTabela is read.
            const ContagemDaTabela* c = f.tabela(nomeDaTabela);
            tabela->setItem(linha, coluna, numero(c ? c->*campo : 0));
        };
        contagem(2, "cadprod", &ContagemDaTabela::inseridas);
        contagem(3, "cadprod", &ContagemDaTabela::atualizadas);
        // With "iguais" present, price items move from column 4 to column 5.
        int coluna = 4;
        if (r.soDiferencas)
            contagem(coluna++, "cadprod", &ContagemDaTabela::iguais);
        contagem(coluna, "tabprecositens", &ContagemDaTabela::inseridas);
        tabela->setItem(linha, ultimaColuna, celula(segundos(f.segundos), alinhada));
    }
    // Fitting must come after filling, because the widths depend on the cell contents.
    caberColunas();
    setVisible(true);
}

// A branch per row: its outcome, products new and updated (and left as they
// were, when the run sent only what differs), price items, seconds.
void ResumoDoRelatorio::colunasDoResumo(bool comIguais)
{
    struct Coluna {
        const char* titulo;
        const char* dica;
    };
    std::vector<Coluna> colunas{{"Filial", nullptr},
                                {"Resultado", nullptr},
                                {"Produtos\nnovos", "Produtos inseridos (cadprod)"},
                                {"Produtos\natualizados", "Produtos alterados (cadprod)"}};
    if (comIguais)
        colunas.push_back({"Produtos\niguais", "Produtos que já estavam iguais e não foram gravados (cadprod)"});
    colunas.push_back({"Itens de\npreço", "Itens das tabelas de preço inseridos (tabprecositens)"});
    colunas.push_back({"Tempo\n(s)", "Segundos que a filial levou"});
    tabela->setColumnCount(int(colunas.size()));
    for (int c = 0; c < int(colunas.size()); ++c) {
        auto* cabeca = new QTableWidgetItem(QString::fromUtf8(colunas[std::size_t(c)].titulo));
        if (colunas[std::size_t(c)].dica)
            cabeca->setToolTip(QString::fromUtf8(colunas[std::size_t(c)].dica));
        tabela->setHorizontalHeaderItem(c, cabeca);
    }
    // The branch name column takes the spare width.
    tabela->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
}

// The columns are sized for Tahoma 8 pt; where a wider font stands in for
// it, the table's font gets a pixel smaller at a time until every column
// shows whole without scrolling sideways, as the window's captions do.
void ResumoDoRelatorio::caberColunas()
{
    QFont f = font();
    // Starting from the widget's own font undoes any shrinking done for an earlier report.
    tabela->setFont(f);
    const int largura = width() - 2 * tabela->frameWidth();
    const QAbstractItemView& vista = *tabela;
    auto necessaria = [&] {
        int total = 0;
        for (int c = 0; c < tabela->columnCount(); ++c)
            total += std::max(vista.sizeHintForColumn(c), tabela->horizontalHeader()->sectionSizeHint(c));
        return total;
    };
    // The font shrinks one pixel per pass while it is above 8 px and the columns still do not fit.
    // It stops at 8 px even if they still overflow.
    while (f.pixelSize() > 8 && necessaria() > largura) {
        f.setPixelSize(f.pixelSize() - 1);
        tabela->setFont(f);
    }
    // Rows are resized to the final font.
    tabela->verticalHeader()->setDefaultSectionSize(tabela->fontMetrics().height() + 4);
}

void ResumoDoRelatorio::limpar()
{
    if (completo_)
        completo_->close();
    tabela->setRowCount(0);
    titulo->clear();
    // Emptying the kept report is what a later abrirRelatorioCompleto builds from. While hidden,
    // though, it opens nothing.
    relatorio_ = Relatorio{};
    setVisible(false);
}

void ResumoDoRelatorio::abrirRelatorioCompleto(int linha)
{
    // A hidden summary has no report to show.
    if (isHidden())
        return;
    // Only one full report exists at a time. The old one is closed, and so deleted, before the new
    // one is made.
    if (completo_)
        completo_->close();
    completo_ = new RelatorioCompleto(relatorio_, this);
    // Opened from a branch's row, the full report starts at that branch.
    if (linha >= 0 && linha < static_cast<int>(relatorio_.filiais.size())) {
        const QString nome = q(relatorio_.filiais[linha].nome);
        for (int i = 0; i < completo_->tabela->rowCount(); ++i)
            if (completo_->tabela->item(i, 0)->text() == nome) {
                completo_->tabela->selectRow(i);
                break;
            }
    }
    // open() makes the dialog window-modal and returns at once, unlike exec().
    completo_->open();
}

bool ResumoDoRelatorio::eventFilter(QObject* o, QEvent* e)
{
    if (o == tabela && e->type() == QEvent::KeyPress) {
        const int tecla = static_cast<QKeyEvent*>(e)->key();
        // Enter on the table opens the report at the current row, and the key is consumed. Every
        // other event goes on to the base filter.
        if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) {
            abrirRelatorioCompleto(tabela->currentRow());
            return true;
        }
    }
    return QWidget::eventFilter(o, e);
}
