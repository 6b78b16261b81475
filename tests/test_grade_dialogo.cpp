// The window's grid of a verification: a cell per table and branch, green
// when equal and red otherwise, with the counts as the text shows them.

#include "app/grade_dialogo.h"

#include <QApplication>
#include <QLabel>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

TEST(GradeDialogo, ShowsEveryCellInGreenOrRed)
{
    replication::ResultadoVerificacao r;
    // Two branches, so the grid gets two columns in this order: Crato, then CD.
    for (const auto& [id, nome] : std::vector<std::pair<std::string, std::string>>{{"crato", "Crato"}, {"cd", "CD"}}) {
        replication::ComparacaoDaFilial f{id, nome, {}};
        // Each of the run's tables starts with zero counts, so its cell reads "igual".
        for (const std::string& t : replication::tabelasDaCorrida)
            f.tabelas.push_back({t, 0, 0, 0, {}});
        r.filiais.push_back(f);
    }
    // Only CD's third table differs: its counts 2 and 1 become the cell text "f2 d1".
    r.filiais[1].tabelas[2] = {"cadsecao", 2, 0, 1, {"7"}};

    GradeDialogo d("Verificação", replication::gradeDe(r));
    QTableWidget* t = d.tabela();
    // One row per table of the run (nine) and one column per branch.
    ASSERT_EQ(t->rowCount(), 9);
    ASSERT_EQ(t->columnCount(), 2);
    EXPECT_EQ(t->horizontalHeaderItem(1)->text(), "CD");
    EXPECT_EQ(t->verticalHeaderItem(2)->text(), "cadsecao");
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 2; ++j) {
            // Every cell but this one must stay green.
            const bool diferente = i == 2 && j == 1;
            EXPECT_EQ(t->item(i, j)->text(), diferente ? "f2 d1" : "igual");
            EXPECT_EQ(t->item(i, j)->background().color(),
                      diferente ? GradeDialogo::corDiferente : GradeDialogo::corIgual);
        }
    EXPECT_EQ(d.windowTitle(), "Verificação");
    EXPECT_FALSE(d.findChildren<QLabel*>().isEmpty());  // the legend
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt widgets need a QApplication before any dialog is built.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
