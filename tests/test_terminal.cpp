// The screen of the program without window: the progress line drawn on a
// terminal fits its width, counts characters rather than bytes, and leaves
// nothing of a longer status behind.

#include "app/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string lerTudo(std::FILE* f)
{
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

// The lines drawn, each from one carriage return to the next.
std::vector<std::string> desenhos(const std::string& saida)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while ((i = saida.find('\r', i)) != std::string::npos) {
        std::size_t fim = saida.find_first_of("\r\n", i + 1);
        out.push_back(saida.substr(i + 1, fim == std::string::npos ? std::string::npos : fim - i - 1));
        i = i + 1;
    }
    return out;
}

TEST(BarraDeProgresso, FitsTheTerminalCountsCharactersAndLeavesNoStaleText)
{
    for (int largura : {80, 60, 132, 24}) {
        SCOPED_TRACE(largura);
        std::FILE* saida = std::tmpfile();
        std::FILE* erros = std::tmpfile();
        {
            TelaDeTerminal::Opcoes o;
            o.terminalNaSaida = true;
            o.largura = largura;
            TelaDeTerminal tela(o, saida, erros, nullptr);
            tela.gauge().setMaxValue(250);
            tela.setStatus("PRODUTOS 1 de 250 E UM TEXTO LONGO O BASTANTE PARA PASSAR DA LARGURA DE QUALQUER TELA");
            tela.gauge().setProgress(125);
            tela.setStatus("ATUALIZANDO GRADES DE SÃO PEDRO ");
            tela.gauge().setProgress(250);
            tela.setStatus("CONCLUÍDO COM SUCESSO...");
        }
        const std::string texto = lerTudo(saida);
        const std::vector<std::string> linhas = desenhos(texto);
        ASSERT_GE(linhas.size(), 4u);
        for (const std::string& l : linhas) {
            // Every drawing takes the same columns, one short of the width:
            // it never wraps, and a shorter status overwrites a longer one.
            EXPECT_EQ(caracteres(l), std::size_t(largura - 1)) << l;
            EXPECT_EQ(l.find("%%"), std::string::npos) << l;
            EXPECT_EQ(l.back(), '%') << l;
        }
        EXPECT_NE(linhas.back().find("100%"), std::string::npos) << linhas.back();
        if (largura >= 60) {  // room enough for the whole status
            EXPECT_NE(linhas.back().find("CONCLUÍDO COM SUCESSO..."), std::string::npos) << linhas.back();
            EXPECT_NE(texto.find("ATUALIZANDO GRADES DE SÃO PEDRO"), std::string::npos);
        } else {
            EXPECT_NE(linhas.back().find("CONCLU"), std::string::npos) << linhas.back();  // cut, never broken
        }
        EXPECT_EQ(texto.back(), '\n');  // the bar's line is ended
        std::fclose(saida);
        std::fclose(erros);
    }
}

TEST(BarraDeProgresso, WithoutATerminalEachStatusIsOneLine)
{
    std::FILE* saida = std::tmpfile();
    std::FILE* erros = std::tmpfile();
    {
        TelaDeTerminal tela(TelaDeTerminal::Opcoes{}, saida, erros, nullptr);
        tela.setStatus("PRODUTOS 1 de 2");
        tela.setStatus("100% certo");
    }
    EXPECT_EQ(lerTudo(saida), "PRODUTOS 1 de 2\n100% certo\n");
    std::fclose(saida);
    std::fclose(erros);
}

TEST(Caracteres, CountsCodePointsNotBytes)
{
    EXPECT_EQ(caracteres("SÃO PEDRO"), 9u);
    EXPECT_EQ(caracteres("CONCLUÍDO"), 9u);
    EXPECT_EQ(caracteres(""), 0u);
}

}  // namespace
