// The main window under Qt's offscreen platform: layout, initial states, the
// keyboard path through the controls, boxes, the default error box, and a
// close asked for while a command runs.

#include "app/tform1.h"
#include "rede/rede.h"
#include "replication/comandos.h"
#include "replication/travas/trava.h"
#include "support/sandbox.h"
#include "support/settings_variant.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <algorithm>
#include <map>
#include <thread>
#include <optional>
#include <set>

#include <optional>
#include <gtest/gtest.h>

using namespace teste;

// Failures show captions as text.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
using replication::Botoes;
using replication::Icone;
using replication::Resposta;

namespace {

struct Box {
    std::string text, caption;
    Botoes buttons;
    Icone icon;
};

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        emptyAll();
        form = std::make_unique<TForm1>(redeDaJanela);
        form->setMessageBoxHandler([this](const std::string& t, const std::string& c, Botoes b, Icone i,
                                          const std::string&) {
            boxes.push_back({t, c, b, i});
            if (onBox)
                onBox();
            if (b == Botoes::Ok)
                return Resposta::Ok;
            return answer;
        });
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    rede::Rede redeDaJanela{settingsFile()};
    std::unique_ptr<TForm1> form;
    std::vector<Box> boxes;
    Resposta answer = Resposta::Sim;
    std::function<void()> onBox;
};

struct Placement {
    const char* name;
    QRect geometry;
    const char* caption;
    bool visible;
};

TEST_F(Window, EveryControlIsWhereItBelongsWithItsCaptionAndState)
{
    EXPECT_EQ(form->windowTitle(), "Zuravadozi Lumiara");
    EXPECT_EQ(form->size(), QSize(571, 263));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);

    const std::vector<Placement> placements{
        {"btnAtualizar", {8, 4, 75, 25}, "Atualizar", true},
        {"cbJuazeiro", {488, 8, 81, 17}, "JUAZEIRO", true},
        {"cbCrato", {488, 23, 81, 17}, "CRATO", true},
        {"cbSaoPedro", {488, 38, 81, 17}, "SÃO PEDRO", true},
        {"cbPreco", {-216, 38, 111, 17}, "TABELAS DE PREÇO", true},
        {"cbProdutos", {-216, 57, 153, 17}, "CADASTRO DE PRODUTOS", true},
        {"Button1", {434, 131, 129, 25}, "Tabela de Preços - Itens", false},
        {"btnFornecedore", {8, 35, 75, 25}, "Fornecedores", false},
        {"btnSecao", {8, 66, 75, 25}, "Fornecedores", false},
        {"btnMarca", {8, 97, 75, 25}, "Fornecedores", false},
        {"cbCD", {488, 53, 81, 17}, "CD", true},
    };
    for (const Placement& p : placements) {
        auto* w = form->findChild<QAbstractButton*>(p.name);
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->geometry(), p.geometry) << p.name;
        EXPECT_EQ(w->text(), QString::fromUtf8(p.caption)) << p.name;
        EXPECT_EQ(w->isVisible(), p.visible) << p.name;
        EXPECT_TRUE(w->isEnabled()) << p.name;
        if (w->isCheckable()) {
            EXPECT_TRUE(w->isChecked()) << p.name;
        }
    }
    // Cancelar: under the left column, clear of every other control, and
    // enabled only while a command runs.
    EXPECT_EQ(form->btnCancelar->geometry(), QRect(8, 190, 75, 25));
    EXPECT_EQ(form->btnCancelar->text(), QStringLiteral("Cancelar"));
    EXPECT_TRUE(form->btnCancelar->isVisible());
    EXPECT_FALSE(form->btnCancelar->isEnabled());
    for (QWidget* w : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != form->btnCancelar && w != form->resumo) {
            EXPECT_FALSE(w->geometry().intersects(form->btnCancelar->geometry())) << w->objectName().toStdString();
        }
    // The options lie wholly outside the client area.
    EXPECT_LE(form->cbPreco->geometry().right(), 0);
    EXPECT_LE(form->cbProdutos->geometry().right(), 0);

    EXPECT_EQ(form->lblStatus->geometry(), QRect(0, 229, 571, 13));
    EXPECT_TRUE(form->lblStatus->text().isEmpty());
    EXPECT_TRUE(form->lblStatus->font().bold());
    EXPECT_EQ(form->lblStatus->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    EXPECT_EQ(form->Gauge1->geometry(), QRect(0, 242, 571, 21));
    EXPECT_EQ(form->gauge().percentDone(), 0);
    EXPECT_EQ(form->gauge().maxValue(), 100);
}

// The room a button's style leaves for its caption: beside a check box's
// indicator, inside a push button's frame.
QRect roomForCaption(const QAbstractButton& b)
{
    QStyleOptionButton o;
    o.initFrom(&b);
    o.text = b.text();
    const QStyle::SubElement e = qobject_cast<const QCheckBox*>(&b) ? QStyle::SE_CheckBoxContents
                                                                    : QStyle::SE_PushButtonContents;
    return b.style()->subElementRect(e, &o, &b);
}

// The geometry is Tahoma's; whatever font this machine draws with, no caption
// is cut ("SÃO PEDRC").
TEST_F(Window, EveryCaptionFitsItsControlInTheFontItIsDrawnWith)
{
    const auto buttons = form->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(buttons.size(), 14);  // the eleven of the window, Verificar, Prévia and Cancelar
    for (QAbstractButton* b : buttons) {
        const QRect room = roomForCaption(*b);
        const int drawn = QFontMetrics(b->font()).horizontalAdvance(b->text());
        EXPECT_GT(room.width(), 0) << b->objectName().toStdString();
        EXPECT_LE(drawn, room.width()) << b->objectName().toStdString() << " \"" << b->text().toStdString()
                                       << "\" in " << QFontInfo(b->font()).family().toStdString() << " "
                                       << b->font().pixelSize() << "px";
        EXPECT_LE(room.right(), b->rect().right()) << b->objectName().toStdString();
    }
    // The branch column reads as one: one size for the four.
    for (QCheckBox* cb : {form->caixaDaLoja("juazeiro"), form->caixaDaLoja("crato"), form->caixaDaLoja("saopedro")})
        EXPECT_EQ(cb->font(), form->caixaDaLoja("cd")->font()) << cb->objectName().toStdString();
    EXPECT_FALSE(form->windowIcon().pixmap(32, 32).isNull());
}

std::vector<QString> tabCycle(TForm1& form)
{
    form.btnAtualizar->setFocus();
    std::vector<QString> seen;
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.push_back(QApplication::focusWidget()->objectName());
        if (QApplication::focusWidget() == form.btnAtualizar)
            break;
    }
    return seen;
}

TEST_F(Window, TabPassesTheInvisibleOptionsAndSpaceTogglesThemUnseen)
{
    EXPECT_EQ(tabCycle(*form), (std::vector<QString>{"cbJuazeiro", "cbCrato", "cbSaoPedro", "cbPreco", "cbProdutos",
                                                     "cbCD", "btnAtualizar"}));
    form->cbPreco->setFocus();
    QTest::keyClick(form->cbPreco, Qt::Key_Space);
    EXPECT_FALSE(form->cbPreco->isChecked());
}

TEST_F(Window, NoAtTheConfirmationLeavesTheWindowAsItWas)
{
    answer = Resposta::Nao;
    form->btnAtualizar->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Deseja atualizar as filiais?");
    EXPECT_EQ(boxes[0].caption, "Atenção");
    EXPECT_TRUE(form->btnAtualizar->isEnabled());
    EXPECT_TRUE(form->lblStatus->text().isEmpty());
}

// The window's own box defaults as the command table says, the same default
// the terminal's Enter takes: Yes at "Deseja atualizar as filiais?" and the
// other questions the window asks; No at a question whose safe answer is No.
TEST_F(Window, TheConfirmationsDefaultAsTheCommandTableSays)
{
    form->setMessageBoxHandler({});
    const auto padrao = [&](const std::string& pergunta, Botoes botoes) {
        std::optional<bool> sim;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            sim = box->defaultButton() == box->button(QMessageBox::Yes);
            box->button(QMessageBox::No)->click();
        });
        EXPECT_EQ(form->messageBox(pergunta, "Atenção", botoes, Icone::Pergunta), Resposta::Nao);
        return sim;
    };
    int perguntas = 0;
    for (const replication::DefinicaoDeComando& d : replication::tabelaDeComandos()) {
        if (d.pergunta.empty() || !d.perguntaNaJanela)
            continue;
        ++perguntas;
        EXPECT_EQ(padrao(std::string(d.pergunta), Botoes::SimNao), std::optional<bool>(d.simPorPadrao)) << d.nome;
    }
    EXPECT_EQ(perguntas, 3);
    EXPECT_TRUE(replication::definicao(replication::Comando::Atualizar).simPorPadrao);
    EXPECT_EQ(padrao("A Central esvaziaria cadprod em Crato.\nDeseja continuar mesmo assim?", Botoes::SimNaoPadraoNao),
              std::optional<bool>(false));
}

TEST_F(Window, AfterACompletedRunTheOptionsLeaveTheTabCycle)
{
    form->btnAtualizar->click();
    EXPECT_EQ(form->lblStatus->text(), "CONCLUÍDO COM SUCESSO...");
    EXPECT_TRUE(form->btnAtualizar->isEnabled());
    EXPECT_FALSE(form->cbPreco->isEnabled());
    EXPECT_FALSE(form->cbProdutos->isEnabled());
    EXPECT_TRUE(form->cbPreco->isChecked());
    EXPECT_EQ(tabCycle(*form),
              (std::vector<QString>{"cbJuazeiro", "cbCrato", "cbSaoPedro", "cbCD", "btnAtualizar"}));
}

TEST_F(Window, AnErrorReachesTheDefaultErrorBoxNamingWhereAndTheWindowRecovers)
{
    // A table the products step reads at the head office, after the window is locked.
    exec("central", "insert into cadprod (codprod, descricao) values (1, 'Batom')");
    exec("central", "rename table codbarras to codbarras_fora");
    form->btnAtualizar->click();
    exec("central", "rename table codbarras_fora to codbarras");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, tituloDaAplicacao().toStdString());
    EXPECT_EQ(boxes[1].icon, Icone::Erro);
    EXPECT_EQ(boxes[1].buttons, Botoes::Ok);
    EXPECT_NE(boxes[1].text.find("codbarras"), std::string::npos);
    // The visible text says where: the server and the step.
    EXPECT_NE(boxes[1].text.find("Central, produtos"), std::string::npos) << boxes[1].text;
    // The controls come back as at the end of a run: the operator tries again.
    EXPECT_TRUE(form->btnAtualizar->isEnabled());
    EXPECT_TRUE(form->caixaDaLoja("juazeiro")->isEnabled());
    EXPECT_TRUE(form->caixaDaLoja("cd")->isEnabled());
    EXPECT_FALSE(form->cbPreco->isEnabled());
    form->btnAtualizar->click();
    EXPECT_EQ(form->lblStatus->text(), QStringLiteral("CONCLUÍDO COM SUCESSO..."));
}

TEST_F(Window, TheApplicationTitleIsTheExecutableNameWithOneCapital)
{
    EXPECT_EQ(tituloDaAplicacao(), "Test_window");
}

TEST_F(Window, ClosingDuringACommandWaitsForItsEnd)
{
    bool stillOpenWhileRunning = false;
    onBox = [&] {
        form->close();  // asked while the command runs
        stillOpenWhileRunning = form->isVisible();
    };
    form->btnAtualizar->click();
    EXPECT_TRUE(stillOpenWhileRunning);
    EXPECT_EQ(form->lblStatus->text(), "CONCLUÍDO COM SUCESSO...");  // the run went to its end
    EXPECT_FALSE(form->isVisible());  // then the window closed
}

TEST_F(Window, TheMaintenanceOptionShowsThreeButtons)
{
    // Hidden in the shipped window, with the captions it was given.
    EXPECT_EQ(form->btnMarca->text(), QStringLiteral("Fornecedores"));
    form->mostrarManutencao();
    EXPECT_TRUE(form->Button1->isVisible());
    EXPECT_TRUE(form->btnFornecedore->isVisible());
    EXPECT_TRUE(form->btnMarca->isVisible());
    EXPECT_FALSE(form->btnSecao->isVisible());  // it has no command
    // Shown, each says what it does.
    EXPECT_EQ(form->Button1->text(), QStringLiteral("Tabela de Preços - Itens"));
    EXPECT_EQ(form->btnFornecedore->text(), QStringLiteral("Fornecedores"));
    EXPECT_EQ(form->btnMarca->text(), QStringLiteral("Marcas"));
}

// A night as the window gets it: Juazeiro concluded, Crato failed, São Pedro
// not reached, CD not checked.
replication::Relatorio umaNoite()
{
    replication::Relatorio r;
    r.comando = "atualizar";
    r.inicio = "2026-12-13T02:30:00-03:00";
    r.fim = "2026-12-13T02:31:12-03:00";
    r.segundos = 72.4;
    r.resultado = "falhou";
    r.saida = 1;
    r.erro = "Tabela 'beleza.cadprod' não existe (Crato)";
    r.opcoes = {"--sem-precos"};
    replication::RelatorioDaFilial juazeiro{"juazeiro", "Juazeiro", "concluido", 41.25, "", {}};
    juazeiro.tabela("cadprod") = {14, 312, 0, 0};
    juazeiro.tabela("codbarras") = {650, 0, 641, 0};
    juazeiro.tabela("tabprecositens") = {900, 0, 0, 2};
    replication::RelatorioDaFilial crato{"crato", "Crato", "falhou", 3.1, "Tabela 'beleza.cadprod' não existe (Crato)",
                                         {}};
    replication::RelatorioDaFilial saoPedro{"saopedro", "São Pedro", "nao_alcancada", 0, "", {}};
    replication::RelatorioDaFilial cd{"cd", "CD", "nao_marcada", 0, "", {}};
    r.filiais = {juazeiro, crato, saoPedro, cd};
    return r;
}

// Every cell of a table, row by row ("" where there is none).
std::vector<std::vector<QString>> celulas(const QTableWidget& t)
{
    std::vector<std::vector<QString>> out;
    for (int i = 0; i < t.rowCount(); ++i) {
        std::vector<QString> linha;
        for (int j = 0; j < t.columnCount(); ++j)
            linha.push_back(t.item(i, j) ? t.item(i, j)->text() : QString());
        out.push_back(linha);
    }
    return out;
}

struct Lugar {
    QWidget* w;
    QRect geometria;
    bool visivel;
};

std::vector<Lugar> lugares(TForm1& form)
{
    std::vector<Lugar> out;
    for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w != form.resumo)
            out.push_back({w, w->geometry(), w->isVisible()});
    return out;
}

TEST_F(Window, TheRunSummaryTakesTheEmptyMiddleAndMovesNoControl)
{
    EXPECT_TRUE(form->resumo->isHidden());
    // The keyboard's path through the window stays as it was.
    const auto cicloAntes = tabCycle(*form);
    form->mostrarRelatorio(umaNoite());
    ASSERT_TRUE(form->resumo->isVisible());
    EXPECT_EQ(tabCycle(*form), cicloAntes);
    form->limparRelatorio();

    const auto antes = lugares(*form);
    ASSERT_EQ(antes.size(), 16u);  // fourteen buttons and boxes, the status line, the gauge
    form->mostrarManutencao();
    form->mostrarRelatorio(umaNoite());
    ASSERT_TRUE(form->resumo->isVisible());
    const QRect resumo = form->resumo->geometry();
    EXPECT_TRUE(form->rect().contains(resumo));
    for (const Lugar& l : antes) {
        // The hidden buttons' places too: the maintenance option shows them.
        EXPECT_FALSE(resumo.intersects(l.w->geometry()))
            << l.w->objectName().toStdString() << " " << l.w->geometry().x() << "," << l.w->geometry().y();
        EXPECT_EQ(l.w->geometry(), l.geometria) << l.w->objectName().toStdString();
    }
    // Every column shows whole, in whatever font stands in for Tahoma.
    QCoreApplication::processEvents();
    EXPECT_EQ(form->resumo->tabela->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(form->resumo->tabela->verticalScrollBar()->maximum(), 0);
    // Nothing of it is drawn outside its own place.
    for (QWidget* parte : form->resumo->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!parte->isWindow() && parte->isVisible()) {
            EXPECT_TRUE(form->resumo->rect().contains(parte->geometry())) << parte->objectName().toStdString();
        }
    }
}

TEST_F(Window, TheRunSummaryShowsEachBranchOfTheReport)
{
    form->mostrarRelatorio(umaNoite());
    EXPECT_EQ(form->resumo->titulo->text().left(19), QStringLiteral("Atualizar: falhou, "));
    const std::vector<std::vector<QString>> esperado{
        {"Juazeiro", "concluída", "14", "312", "900", "41,2"},
        {"Crato", "falhou", "0", "0", "0", "3,1"},
        {"São Pedro", "não alcançada", "–", "–", "–", "–"},
        {"CD", "não marcada", "", "", "", ""},
    };
    EXPECT_EQ(celulas(*form->resumo->tabela), esperado);
    EXPECT_EQ(form->resumo->tabela->item(1, 1)->toolTip(), QStringLiteral("Tabela 'beleza.cadprod' não existe (Crato)"));

    // The next command's report replaces it whole.
    replication::Relatorio fornecedores;
    fornecedores.comando = "fornecedores";
    fornecedores.resultado = "concluido";
    fornecedores.filiais = {{"crato", "Crato", "concluido", 1.5, "", {}}};
    fornecedores.filiais[0].tabela("cadfornec") = {53, 0, 53, 0};
    form->limparRelatorio();
    form->mostrarRelatorio(fornecedores);
    EXPECT_EQ(celulas(*form->resumo->tabela),
              (std::vector<std::vector<QString>>{{"Crato", "concluída", "0", "0", "0", "1,5"}}));
}

TEST_F(Window, ARowDoubleClickedOrTheButtonOpensTheFullReport)
{
    form->mostrarRelatorio(umaNoite());
    QTableWidget* resumo = form->resumo->tabela;
    EXPECT_EQ(form->resumo->relatorioCompleto(), nullptr);
    const QPoint ponto = resumo->visualItemRect(resumo->item(1, 0)).center();
    // A double click as the platform delivers it: a click, then the second press.
    QTest::mouseClick(resumo->viewport(), Qt::LeftButton, {}, ponto);
    QTest::mouseDClick(resumo->viewport(), Qt::LeftButton, {}, ponto);
    QPointer<RelatorioCompleto> completo = form->resumo->relatorioCompleto();
    ASSERT_NE(completo, nullptr);
    EXPECT_TRUE(completo->isVisible());
    EXPECT_EQ(completo->windowTitle(), QStringLiteral("Relatório da execução"));
    const QString cabecalho = completo->cabecalho->text();
    EXPECT_TRUE(cabecalho.contains(QStringLiteral("Comando: atualizar"))) << cabecalho.toStdString();
    EXPECT_TRUE(cabecalho.contains(QStringLiteral("Resultado: falhou (saída 1)"))) << cabecalho.toStdString();
    EXPECT_TRUE(cabecalho.contains(QStringLiteral("Opções: --sem-precos"))) << cabecalho.toStdString();
    EXPECT_TRUE(cabecalho.contains(QStringLiteral("Erro: Tabela 'beleza.cadprod' não existe (Crato)")));

    const std::vector<std::vector<QString>> esperado{
        {"Juazeiro", "concluída", "41,2", "cadprod", "14", "312", "0", "0", ""},
        {"Juazeiro", "", "", "codbarras", "650", "0", "641", "0", ""},
        {"Juazeiro", "", "", "tabprecositens", "900", "0", "0", "2", ""},
        {"Crato", "falhou", "3,1", "", "", "", "", "", "Tabela 'beleza.cadprod' não existe (Crato)"},
        {"São Pedro", "não alcançada", "", "", "", "", "", "", ""},
        {"CD", "não marcada", "", "", "", "", "", "", ""},
    };
    EXPECT_EQ(celulas(*completo->tabela), esperado);
    EXPECT_EQ(completo->tabela->currentRow(), 3);  // where Crato, the row clicked, starts

    // Enter on the summary and its button open it again, one at a time.
    completo->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(completo, nullptr);
    form->resumo->btnDetalhes->click();
    ASSERT_NE(form->resumo->relatorioCompleto(), nullptr);
    completo = form->resumo->relatorioCompleto();
    QTest::keyClick(resumo, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(completo, nullptr);
    EXPECT_EQ(form->resumo->findChildren<RelatorioCompleto*>().size(), 1);

    // The next command's start clears both.
    completo = form->resumo->relatorioCompleto();
    form->limparRelatorio();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(completo, nullptr);
    EXPECT_TRUE(form->resumo->isHidden());
    EXPECT_EQ(form->resumo->tabela->rowCount(), 0);
    form->resumo->btnDetalhes->click();  // nothing to show
    EXPECT_EQ(form->resumo->relatorioCompleto(), nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// A command started by a button, and a pump point inside it where the
// operator clicks every command button (the status line says where).
struct CliqueDuranteComando {
    const char* nome;
    QPushButton* TForm1::*botao;
    const char* statusNoClique;  // the pump whose status starts with this; "" for the first pump
};

}  // namespace

TEST_F(Window, NoCommandStartsWhileAnotherRunsWhateverIsClicked)
{
    const std::vector<CliqueDuranteComando> casos{
        {"produtos", &TForm1::btnAtualizar, "PRODUTOS "},
        {"grades", &TForm1::btnAtualizar, "GRADES DE "},
        {"tabelas", &TForm1::btnAtualizar, "TABELA DE PREÇOS "},
        {"itens da atualização", &TForm1::btnAtualizar, "TABELA PREÇO ITENS "},
        {"fornecedores", &TForm1::btnFornecedore, "ATUALIZANDO FORNECEDORE EM "},
        {"marcas", &TForm1::btnMarca, "ATUALIZANDO MARCAS EM "},
        {"itens em lote", &TForm1::Button1, ""},
    };
    form->mostrarManutencao();
    for (const CliqueDuranteComando& caso : casos) {
        SCOPED_TRACE(caso.nome);
        emptyAll();
        exec("central", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom', 'N'), (2, 'Pente', 'N')");
        exec("central", "insert into cadsecao (codsecao, secao) values ('1', 'Perfumaria')");
        exec("central", "insert into cadtabprecos (codtab, descricao) values (1, 'Varejo')");
        exec("central", "insert into tabprecositens (codprod, codtab, preco) values (1, 1, 9.9), (2, 1, 4.5)");
        exec("central", "insert into cadfornec (codfornec) values (1)");
        exec("central", "insert into cadmarca (codmarca, marca) values ('1', 'Lumiara')");
        boxes.clear();

        int cliques = 0;
        bool clicou = false;
        form->setAoProcessarMensagens([&] {
            if (clicou || !form->lblStatus->text().startsWith(QString::fromUtf8(caso.statusNoClique)))
                return;
            clicou = true;
            for (QPushButton* b : {form->btnAtualizar, form->Button1, form->btnFornecedore, form->btnMarca}) {
                EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
                QTest::mouseClick(b, Qt::LeftButton);
                b->click();
                ++cliques;
            }
            // And a click that gets through by another way.
            form->btnAtualizarClick();
            form->btnFornecedoreClick();
            form->btnMarcaClick();
            form->Button1Click();
        });
        (form.get()->*caso.botao)->click();
        form->setAoProcessarMensagens({});

        EXPECT_TRUE(clicou);
        EXPECT_EQ(cliques, 4);
        // Only the first command's own boxes: its question (or none) and its results.
        int perguntas = 0;
        for (const Box& b : boxes) {
            perguntas += b.buttons == Botoes::SimNao;
            EXPECT_NE(b.icon, Icone::Erro) << b.text;
        }
        EXPECT_EQ(perguntas, caso.botao == &TForm1::Button1 ? 0 : 1);
        const bool atualizacao = caso.botao == &TForm1::btnAtualizar;
        for (const std::string& g : filiais) {
            SCOPED_TRACE(g);
            // Each branch ends as the first command alone leaves it.
            EXPECT_EQ(count(g, "cadprod"), atualizacao ? 2 : 0);
            EXPECT_EQ(count(g, "cadfornec"), caso.botao == &TForm1::btnFornecedore && g != "cd" ? 1 : 0);
            EXPECT_EQ(count(g, "cadmarca"), caso.botao == &TForm1::btnMarca && g != "cd" ? 1 : 0);
            EXPECT_EQ(count(g, "tabprecositens"), atualizacao || (caso.botao == &TForm1::Button1 && g != "cd") ? 2 : 0);
        }
        for (QPushButton* b : {form->btnAtualizar, form->Button1, form->btnFornecedore, form->btnMarca})
            EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        EXPECT_FALSE(form->running());
    }
}

// A store that cut a value: after the success text, one warning box says
// how many, where, and the first ones; the summary marks the store.
TEST_F(Window, WarningsOfAStoreComeInOneBoxAfterTheSuccessText)
{
    struct Estreita {
        Estreita() { exec("juazeiro", "alter table cadprod modify descricao varchar(3) null default null"); }
        ~Estreita() { exec("juazeiro", "alter table cadprod modify descricao varchar(120) null default null"); }
    } estreita;
    exec("central", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom', 'N'), (2, 'Pé', 'N')");
    form->btnAtualizar->click();
    ASSERT_EQ(form->lblStatus->text(), QStringLiteral("CONCLUÍDO COM SUCESSO..."));
    ASSERT_EQ(boxes.size(), 2u);  // the question, then the warnings
    EXPECT_EQ(boxes[1].caption, "Atenção");
    EXPECT_EQ(boxes[1].icon, Icone::Aviso);
    EXPECT_EQ(boxes[1].buttons, Botoes::Ok);
    EXPECT_NE(boxes[1].text.find("Uma filial gravou 1 valor diferente"), std::string::npos) << boxes[1].text;
    EXPECT_NE(boxes[1].text.find("Juazeiro: 1 (cadprod 1)"), std::string::npos) << boxes[1].text;
    EXPECT_NE(boxes[1].text.find("'descricao'"), std::string::npos) << boxes[1].text;
    EXPECT_EQ(form->resumo->tabela->item(0, 1)->text(), QStringLiteral("com avisos"));
    EXPECT_EQ(form->resumo->tabela->item(1, 1)->text(), QStringLiteral("concluída"));

    // Without warnings, no box after the question.
    exec("central", "update cadprod set descricao = 'Bat' where codprod = 1");
    boxes.clear();
    form->btnAtualizar->click();
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(Window, ARealRunLeavesItsSummaryUntilTheNextCommandStarts)
{
    exec("central", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom', 'N'), (2, 'Pente', 'N')");
    form->caixaDaLoja("cd")->setChecked(false);
    form->btnAtualizar->click();
    ASSERT_EQ(form->lblStatus->text(), QStringLiteral("CONCLUÍDO COM SUCESSO..."));
    ASSERT_TRUE(form->resumo->isVisible());
    QTableWidget* t = form->resumo->tabela;
    ASSERT_EQ(t->rowCount(), 4);
    // A branch per row, in the chain's order: the three served concluded with
    // their two new products, CD not checked.
    for (int linha = 0; linha < 3; ++linha) {
        EXPECT_EQ(t->item(linha, 1)->text(), QStringLiteral("concluída")) << linha;
        EXPECT_EQ(t->item(linha, 2)->text(), QStringLiteral("2")) << linha;
    }
    EXPECT_EQ(t->item(3, 1)->text(), QStringLiteral("não marcada"));

    // The next command clears it as it starts: here one the operator says No to.
    answer = Resposta::Nao;
    bool visivelNaPergunta = true;
    onBox = [&] { visivelNaPergunta = form->resumo->isVisible(); };
    form->btnAtualizar->click();
    EXPECT_FALSE(visivelNaPergunta);
}

// The verification's and the preview's gauge moves as the tables are
// compared, and ends full; the window draws it as it goes.
TEST_F(Window, TheVerificationAndThePreviewMoveTheGauge)
{
    exec("central", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom', 'N'), (2, 'Pente', 'N')");
    form->mostrarManutencao();
    form->setGradeHandler([](const QString&, const replication::Grade&, const QString&) {});
    for (QPushButton* botao : {form->btnVerificar, form->btnPrevia}) {
        SCOPED_TRACE(botao->objectName().toStdString());
        form->Gauge1->gauge().setProgress(0);
        std::set<int> vistos;
        form->setAoProcessarMensagens([&] { vistos.insert(form->Gauge1->gauge().percentDone()); });
        botao->click();
        form->setAoProcessarMensagens({});
        ASSERT_FALSE(vistos.empty());
        EXPECT_TRUE(std::any_of(vistos.begin(), vistos.end(), [](int p) { return p > 0 && p < 100; }))
            << "percentagens vistas: " << vistos.size();
        EXPECT_EQ(form->Gauge1->gauge().percentDone(), 100);
    }
}

// The report's start is when the command started, once its question was
// answered, not when the question was asked.
TEST_F(Window, TheReportStartsWhenTheQuestionIsAnswered)
{
    exec("central", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom', 'N')");
    QTemporaryDir pasta;
    const QString historico = pasta.filePath(QStringLiteral("historico.jsonl"));
    form->setAjustes(historico.toStdString(), 0.5);
    QDateTime perguntada, respondida;
    onBox = [&] {
        if (!perguntada.isValid()) {
            perguntada = QDateTime::currentDateTime();
            std::this_thread::sleep_for(std::chrono::milliseconds(2100));
            respondida = QDateTime::currentDateTime();
        }
    };
    form->btnAtualizar->click();
    ASSERT_EQ(form->lblStatus->text(), QStringLiteral("CONCLUÍDO COM SUCESSO..."));
    QFile f(historico);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject linha = QJsonDocument::fromJson(f.readLine()).object();
    const QDateTime inicio = QDateTime::fromString(linha.value(QLatin1String("inicio")).toString(), Qt::ISODate);
    ASSERT_TRUE(inicio.isValid()) << f.fileName().toStdString();
    // The start is written to the second.
    EXPECT_GE(inicio.toSecsSinceEpoch(), respondida.toSecsSinceEpoch());
    EXPECT_GT(inicio.toSecsSinceEpoch(), perguntada.toSecsSinceEpoch() + 1);
    // The duration is still the command's own, the question's time left out.
    EXPECT_LT(linha.value(QLatin1String("segundos")).toDouble(), 60.0);
}

// The window keeps its size; where a window manager imposes a larger one,
// the stores' column keeps to the right edge, the status line and the gauge
// to the bottom across the whole width, the summary fills the middle, and
// every caption and name stays as it was.
TEST_F(Window, TheWidgetsFollowAResize)
{
    form->mostrarRelatorio(umaNoite());
    const QSize proprio = form->size();
    std::map<QString, std::pair<QRect, QString>> antes;
    for (QAbstractButton* b : form->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (!b->objectName().isEmpty())
            antes[b->objectName()] = {b->geometry(), b->text()};
    const QRect resumo = form->resumo->geometry();

    form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    form->resize(proprio + QSize(200, 120));
    QCoreApplication::processEvents();
    ASSERT_EQ(form->size(), proprio + QSize(200, 120));
    EXPECT_EQ(form->Gauge1->geometry(), QRect(0, form->height() - 21, form->width(), 21));
    EXPECT_EQ(form->lblStatus->geometry(), QRect(0, form->height() - 34, form->width(), 13));
    EXPECT_EQ(form->resumo->geometry(), resumo.adjusted(0, 0, 200, 120));
    for (const auto& [nome, lugar] : antes) {
        auto* b = form->findChild<QAbstractButton*>(nome, Qt::FindDirectChildrenOnly);
        ASSERT_NE(b, nullptr) << nome.toStdString();
        EXPECT_EQ(b->text(), lugar.second);
        const bool aDireita = lugar.first.x() >= 430;
        EXPECT_EQ(b->geometry(), lugar.first.translated(aDireita ? 200 : 0, 0)) << nome.toStdString();
        if (b->isVisible() && lugar.first.x() >= 0) {
            EXPECT_FALSE(form->resumo->geometry().intersects(b->geometry())) << nome.toStdString();
        }
    }

    // Back to its own size, everything is where it was.
    form->resize(proprio);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->Gauge1->geometry(), QRect(0, proprio.height() - 21, proprio.width(), 21));
    EXPECT_EQ(form->resumo->geometry(), resumo);
    for (const auto& [nome, lugar] : antes)
        EXPECT_EQ(form->findChild<QAbstractButton*>(nome, Qt::FindDirectChildrenOnly)->geometry(), lugar.first)
            << nome.toStdString();
}

// The window has no control of its own for it: Atualizar sends only what
// differs when the settings say so (diferencas = sim), and its report says
// so; the summary then has room for the products found equal.
TEST_F(Window, AtualizarFollowsTheSettingOfHowTheRunSends)
{
    exec("central", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom', 'N'), (2, 'Pente', 'N')");
    for (const bool soDiferencas : {true, false}) {
        SCOPED_TRACE(soDiferencas);
        form->setAjustes(std::nullopt, 0.5, false, soDiferencas);
        form->btnAtualizar->click();
        ASSERT_EQ(form->lblStatus->text(), QStringLiteral("CONCLUÍDO COM SUCESSO..."));
        QTableWidget* t = form->resumo->tabela;
        QStringList cabecalhos;
        for (int c = 0; c < t->columnCount(); ++c)
            cabecalhos << t->horizontalHeaderItem(c)->text();
        EXPECT_EQ(cabecalhos.contains(QStringLiteral("Produtos\niguais")), soDiferencas) << cabecalhos.join('|').toStdString();
        EXPECT_EQ(cabecalhos.last(), QStringLiteral("Tempo\n(s)"));
        QCoreApplication::processEvents();
        EXPECT_EQ(t->horizontalScrollBar()->maximum(), 0);
        form->resumo->btnDetalhes->click();
        ASSERT_NE(form->resumo->relatorioCompleto(), nullptr);
        RelatorioCompleto* completo = form->resumo->relatorioCompleto();
        EXPECT_EQ(completo->cabecalho->text().contains(QStringLiteral("--so-diferencas")), soDiferencas)
            << completo->cabecalho->text().toStdString();
        EXPECT_EQ(completo->tabela->horizontalHeaderItem(completo->tabela->columnCount() - 1)->text(),
                  QStringLiteral("Erro"));
        EXPECT_EQ(completo->tabela->columnCount(), soDiferencas ? 13 : 9);
        if (soDiferencas) {
            // Crato's two new products, in the preview's letters.
            QStringList enviadas;
            for (int l = 0; l < completo->tabela->rowCount(); ++l)
                if (completo->tabela->item(l, 3) && completo->tabela->item(l, 3)->text() == QStringLiteral("cadprod") &&
                    completo->tabela->item(l, 11))
                    enviadas << completo->tabela->item(l, 11)->text();
            EXPECT_TRUE(enviadas.contains(QStringLiteral("+2"))) << enviadas.join('|').toStdString();
        }
        completo->close();
        EXPECT_EQ(count("crato", "cadprod"), 2);
    }
}

namespace {

// Whether every product of a store came whole (its two barcodes with it) or
// not at all, and no barcode stayed without its product.
void cadaProdutoInteiroOuAusente(const std::string& g)
{
    EXPECT_EQ(scalar(g, "select count(*) from cadprod p where (select count(*) from codbarras b "
                        "where b.codprod = p.codprod) <> 2"),
              "0")
        << g;
    EXPECT_EQ(scalar(g, "select count(*) from codbarras b where not exists "
                        "(select 1 from cadprod p where p.codprod = b.codprod)"),
              "0")
        << g;
}

// A catalogue large enough to be stopped in the middle: 300 products with
// two barcodes each, two sections, a price table.
void catalogoGrande()
{
    exec("central", "insert into cadprod (codprod, descricao, excluido) "
                    "select seq, concat('Produto ', seq), 'N' from seq_1_to_300");
    exec("central", "insert into codbarras (codprod, codbarras) "
                    "select seq, concat('789', seq) from seq_1_to_300 union all "
                    "select seq, concat('790', seq) from seq_1_to_300");
    exec("central", "insert into cadsecao (codsecao, secao) values ('1', 'Perfumaria'), ('2', 'Cabelos')");
    exec("central", "insert into cadtabprecos (codtab, descricao) values (1, 'Varejo')");
    exec("central", "insert into tabprecositens (codprod, codtab, preco) select seq, 1, seq / 10 from seq_1_to_300");
}

}  // namespace

// A server that stopped answering on a session kept from the last command:
// the window keeps drawing meanwhile, and the server is given up after the
// connect time-out with the connect warning, not after the read time-out.
TEST_F(Window, TheWindowKeepsDrawingWhileAServerDoesNotAnswer)
{
#ifdef _WIN32
    GTEST_SKIP() << "SIGSTOP";
#else
    exec("central", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom', 'N')");
    form->btnAtualizar->click();  // every connection open and kept
    ASSERT_EQ(form->lblStatus->text(), QStringLiteral("CONCLUÍDO COM SUCESSO..."));
    boxes.clear();

    int batidas = 0;
    QString primeiroTexto, textoDaEspera;
    QTimer relogio;
    QObject::connect(&relogio, &QTimer::timeout, [&] {
        if (batidas++ == 0)
            primeiroTexto = form->lblStatus->text();
        if (form->lblStatus->text().contains(QStringLiteral("aguardando Crato há ")))
            textoDaEspera = form->lblStatus->text();
    });
    relogio.start(50);
    bool cancelarHabilitado = false;
    onBox = [&] { cancelarHabilitado = form->btnCancelar->isEnabled(); };
    const auto inicio = std::chrono::steady_clock::now();
    {
        ServidorParado parado("crato");
        form->btnAtualizar->click();
    }
    const double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Não foi possível conectar na Filial Crato");
    EXPECT_TRUE(cancelarHabilitado);
    // No speed target: a hang detector, far below the read time-out.
    EXPECT_LT(segundos, 60.0);
    // The event loop ran all along (one beat every 50 ms for about 15 s).
    EXPECT_GT(batidas, int(segundos * 5)) << segundos << " s";
    EXPECT_NE(form->lblStatus->text(), QStringLiteral("CONCLUÍDO COM SUCESSO..."));
    EXPECT_TRUE(form->btnAtualizar->isEnabled());
    EXPECT_FALSE(form->btnCancelar->isEnabled());
    // The earlier run's success text went when this command started; the
    // line said which store it was waiting for, and for how long.
    EXPECT_TRUE(primeiroTexto.isEmpty()) << primeiroTexto.toStdString();
    EXPECT_TRUE(textoDaEspera.contains(QRegularExpression(QStringLiteral("aguardando Crato há [0-9]+ s"))))
        << textoDaEspera.toStdString();
#endif
}

// Cancelar stops the run at its next pump: what was committed stays, what
// was in flight is rolled back, and the summary says "cancelado".
TEST_F(Window, CancelarStopsTheRunKeepingWhatWasCommittedAndNothingHalfWritten)
{
    struct Caso {
        const char* nome;
        const char* statusNoClique;
        int pulsos;  // pumps with that status before the click
    };
    const std::vector<Caso> casos{
        {"no meio dos produtos", "PRODUTOS ", 150},
        {"depois dos produtos", "GRADES DE ", 1},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        emptyAll();
        catalogoGrande();
        boxes.clear();
        EXPECT_FALSE(form->btnCancelar->isEnabled());
        int pulsos = 0;
        bool clicou = false;
        form->setAoProcessarMensagens([&] {
            if (clicou || !form->lblStatus->text().startsWith(QString::fromUtf8(caso.statusNoClique)))
                return;
            if (++pulsos < caso.pulsos)
                return;
            clicou = true;
            EXPECT_TRUE(form->btnCancelar->isEnabled());
            QTest::mouseClick(form->btnCancelar, Qt::LeftButton);
        });
        form->btnAtualizar->click();
        form->setAoProcessarMensagens({});

        ASSERT_TRUE(clicou);
        ASSERT_EQ(boxes.size(), 1u) << boxes.back().text;  // the question only: no error box
        EXPECT_NE(form->lblStatus->text(), QStringLiteral("CONCLUÍDO COM SUCESSO..."));
        EXPECT_TRUE(form->resumo->titulo->text().startsWith(QStringLiteral("Atualizar: cancelad")))
            << form->resumo->titulo->text().toStdString();
        for (const std::string& g : filiais) {
            cadaProdutoInteiroOuAusente(g);
            // The price items come after the sections: not one was sent.
            EXPECT_EQ(count(g, "tabprecositens"), 0) << g;
            // The sections are reloaded whole or left as they were.
            const long long secoes = count(g, "cadsecao");
            EXPECT_TRUE(secoes == 0 || secoes == 2) << g << " " << secoes;
        }
        if (caso.pulsos == 1) {
            // The products were committed before the stop: they stay.
            for (const std::string& g : filiais)
                EXPECT_EQ(count(g, "cadprod"), 300) << g;
        } else {
            EXPECT_LT(count("juazeiro", "cadprod"), 300);
        }
        // The window is ready for the next command.
        EXPECT_TRUE(form->btnAtualizar->isEnabled());
        EXPECT_FALSE(form->btnCancelar->isEnabled());
        EXPECT_FALSE(form->running());
    }
    // And the next run, not stopped, completes the catalogue.
    boxes.clear();
    form->btnAtualizar->click();
    EXPECT_EQ(form->lblStatus->text(), QStringLiteral("CONCLUÍDO COM SUCESSO..."));
    for (const std::string& g : filiais)
        EXPECT_EQ(count(g, "cadprod"), 300) << g;
}

// Cancelar takes effect within a few seconds while a store has stopped
// answering (SIGSTOP), mid-run or while the stores are connected: the run
// ends cancelled, not failed, and the summary says what each store holds.
// No speed target: a bound far below the five minutes of the read time-out.
TEST_F(Window, CancelarTakesEffectWhileAStoreDoesNotAnswer)
{
#ifdef _WIN32
    GTEST_SKIP() << "SIGSTOP";
#else
    for (const bool aoConectar : {false, true}) {
        SCOPED_TRACE(aoConectar ? "while connecting" : "mid-run");
        emptyAll();
        exec("central", "insert into cadprod (codprod, descricao, excluido) "
                        "select seq, concat('Produto ', seq), 'N' from seq_1_to_30000");
        boxes.clear();
        std::optional<ServidorParado> parado;
        std::optional<std::chrono::steady_clock::time_point> clique;
        auto cancelar = [&] {
            clique = std::chrono::steady_clock::now();
            QTest::mouseClick(form->btnCancelar, Qt::LeftButton);
        };
        int pulsos = 0;
        if (aoConectar) {
            parado.emplace("crato");
            QTimer::singleShot(1500, form.get(), cancelar);
        } else {
            form->setAoProcessarMensagens([&] {
                if (parado || ++pulsos % 50 != 0 || count("crato", "cadprod") < 1000)
                    return;
                parado.emplace("crato");
                QTimer::singleShot(500, form.get(), cancelar);
            });
        }
        form->btnAtualizar->click();
        form->setAoProcessarMensagens({});
        const auto fim = std::chrono::steady_clock::now();
        parado.reset();
        ASSERT_TRUE(clique.has_value());
        EXPECT_LT(fim - *clique, std::chrono::seconds(30));
        if (aoConectar) {
            EXPECT_LT(fim - *clique, std::chrono::seconds(10)) << "the connect held Cancelar back until its time-out";
        }
        ASSERT_EQ(boxes.size(), 1u) << boxes.back().text;  // the question only: no error, no connect warning
        EXPECT_TRUE(form->resumo->titulo->text().startsWith(QStringLiteral("Atualizar: cancelad")))
            << form->resumo->titulo->text().toStdString();
        EXPECT_FALSE(form->running());
        EXPECT_TRUE(form->btnAtualizar->isEnabled());
        if (aoConectar) {
            for (const std::string& g : filiais)
                EXPECT_EQ(count(g, "cadprod"), 0) << g;
            continue;
        }
        // The stores that answered hold products of this run, and the summary says so.
        QString linhas;
        for (int i = 0; i < form->resumo->tabela->rowCount(); ++i)
            for (int j = 0; j < form->resumo->tabela->columnCount(); ++j)
                if (QTableWidgetItem* item = form->resumo->tabela->item(i, j))
                    linhas += item->text() + QLatin1Char(j + 1 < form->resumo->tabela->columnCount() ? '|' : '\n');
        EXPECT_GE(linhas.count(QStringLiteral("incompleta")) + linhas.count(QStringLiteral("desconhecida")), 3)
            << linhas.toStdString();
        EXPECT_FALSE(linhas.contains(QStringLiteral("não alcançada"))) << linhas.toStdString();
    }
#endif
}

// After a failure the status line keeps the step where the run stopped, or,
// for a run that failed before its first step, says it did not complete: it
// never goes on showing the last run's success.
TEST_F(Window, AfterAFailureTheStatusLineSaysNoSuccess)
{
    exec("central", "insert into cadprod (codprod, descricao, excluido) values (1, 'Batom', 'N')");
    form->btnAtualizar->click();
    ASSERT_EQ(form->lblStatus->text(), QStringLiteral("CONCLUÍDO COM SUCESSO..."));

    // Failing in the products step: that step stays on the line.
    exec("central", "rename table codbarras to codbarras_fora");
    boxes.clear();
    form->btnAtualizar->click();
    exec("central", "rename table codbarras_fora to codbarras");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].icon, Icone::Erro);
    EXPECT_TRUE(form->lblStatus->text().startsWith(QStringLiteral("PRODUTOS"))) << form->lblStatus->text().toStdString();

    // Failing before the first step (another run holds the chain): the line says so.
    form->btnAtualizar->click();
    ASSERT_EQ(form->lblStatus->text(), QStringLiteral("CONCLUÍDO COM SUCESSO..."));
    form->gauge().setMinValue(0);
    form->gauge().setMaxValue(10);
    form->gauge().setProgress(10);
    ASSERT_EQ(form->gauge().percentDone(), 100);
    {
        replication::TravaDaRede outra(db::EndpointSettings{settingsFile(), "central"});
        ASSERT_TRUE(outra.tomar());
        boxes.clear();
        form->btnAtualizar->click();
    }
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(form->lblStatus->text().startsWith(QStringLiteral("NÃO CONCLUÍDO: "))) << form->lblStatus->text().toStdString();
    EXPECT_EQ(form->gauge().percentDone(), 0);
}

// A store the settings add gets its box below CD, checked like the others;
// the window grows when the boxes would reach the status line.
TEST(JanelaComLojas, EachStoreOfTheSettingsHasItsBoxBelowCDAndTheWindowGrowsToFit)
{
    {
        SettingsVariant v("[replicador]\nlojas = iguatu\nnome-iguatu = Iguatu da Serra\n", "janela-lojas");
        rede::Rede rede(v.path());
        TForm1 form(rede);
        EXPECT_EQ(form.size(), QSize(571, 263));
        QCheckBox* cb = form.caixaDaLoja("iguatu");
        ASSERT_NE(cb, nullptr);
        EXPECT_EQ(cb, form.findChild<QCheckBox*>(QStringLiteral("cbIguatu")));
        EXPECT_EQ(cb->geometry(), QRect(488, 68, 81, 17));
        EXPECT_EQ(cb->text(), QStringLiteral("IGUATU DA SERRA"));
        EXPECT_TRUE(cb->isChecked());
        EXPECT_EQ(form.pedido().filiais,
                  (std::set<std::string, std::less<>>{"juazeiro", "crato", "saopedro", "cd", "iguatu"}));
        cb->setChecked(false);
        EXPECT_FALSE(form.pedido().marcada("iguatu"));
        EXPECT_TRUE(form.pedido().marcada("cd"));
        form.setLojaEnabled("iguatu", false);
        EXPECT_FALSE(cb->isEnabled());
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        EXPECT_EQ(tabCycle(form), (std::vector<QString>{"cbJuazeiro", "cbCrato", "cbSaoPedro", "cbPreco",
                                                        "cbProdutos", "cbCD", "btnAtualizar"}));
        form.setLojaEnabled("iguatu", true);
        EXPECT_EQ(tabCycle(form), (std::vector<QString>{"cbJuazeiro", "cbCrato", "cbSaoPedro", "cbPreco",
                                                        "cbProdutos", "cbCD", "cbIguatu", "btnAtualizar"}));
    }
    {
        std::string lojas;
        for (int i = 1; i <= 14; ++i)
            lojas += (i > 1 ? "," : "") + std::string("loja") + std::to_string(i);
        SettingsVariant v("[replicador]\nlojas = " + lojas + "\n", "janela-lojas");
        rede::Rede rede(v.path());
        TForm1 form(rede);
        QCheckBox* ultima = form.caixaDaLoja("loja14");
        ASSERT_NE(ultima, nullptr);
        EXPECT_EQ(ultima->geometry(), QRect(488, 8 + 15 * 17, 81, 17));
        EXPECT_GT(form.height(), 263);
        EXPECT_EQ(form.minimumSize(), form.maximumSize());
        // The status line and the gauge stay along the bottom, below the last box.
        EXPECT_GT(form.lblStatus->y(), ultima->geometry().bottom());
        EXPECT_EQ(form.Gauge1->geometry().bottom(), form.height() - 1);
        EXPECT_EQ(form.lblStatus->geometry().bottom() + 1, form.Gauge1->y());
    }
}
