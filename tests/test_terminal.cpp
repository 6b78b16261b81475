// The screen of the program without window: the progress line drawn on a
// terminal fits its width, counts characters rather than bytes, and leaves
// nothing of a longer status behind.

#include "app/terminal.h"
#include "db/connection.h"
#include "replication/comandos.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <regex>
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

// A run as the scheduler sees it: a step of 1000 products, a step of one
// line, a warning, the end.
std::string rodarComo(TelaDeTerminal::Detalhe detalhe, std::string* erros = nullptr, std::string* log = nullptr)
{
    std::FILE* saida = std::tmpfile();
    std::FILE* e = std::tmpfile();
    std::FILE* l = std::tmpfile();
    {
        TelaDeTerminal::Opcoes o;
        o.detalhe = detalhe;
        o.log = l;
        TelaDeTerminal tela(o, saida, e, nullptr);
        tela.setStatus("PRODUTOS");
        tela.gauge().setMaxValue(1000);
        for (int i = 1; i <= 1000; ++i) {
            tela.setStatus("PRODUTOS " + std::to_string(i) + " de 1000");
            tela.gauge().setProgress(i);
        }
        tela.setStatus("GRADES DE CRATO ");
        tela.messageBox("Uma filial avisou", "Atenção", replication::Botoes::Ok, replication::Icone::Aviso);
        tela.setStatus("CONCLUÍDO COM SUCESSO...");
        tela.relatorio("Relatório: atualizar\n");
    }
    if (erros)
        *erros = lerTudo(e);
    if (log)
        *log = lerTudo(l);
    std::string out = lerTudo(saida);
    std::fclose(saida);
    std::fclose(e);
    std::fclose(l);
    return out;
}

std::vector<std::string> linhasDe(const std::string& texto)
{
    std::vector<std::string> out;
    std::size_t i = 0, fim;
    while ((fim = texto.find('\n', i)) != std::string::npos) {
        out.push_back(texto.substr(i, fim - i));
        i = fim + 1;
    }
    return out;
}

bool comHora(const std::string& linha)
{
    static const std::regex hora(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d .+)");
    return std::regex_match(linha, hora);
}

TEST(SaidaParaAgendador, OneTimedLinePerStepStartTenthAndEndNeverOnePerProduct)
{
    std::string erros, log;
    const std::string out = rodarComo(TelaDeTerminal::Detalhe::Etapas, &erros, &log);
    const std::vector<std::string> linhas = linhasDe(out);
    ASSERT_GE(linhas.size(), 4u);
    int produtos = 0;
    for (std::size_t i = 0; i + 1 < linhas.size(); ++i) {  // the last line is the report
        EXPECT_TRUE(comHora(linhas[i])) << linhas[i];
        produtos += linhas[i].find(" PRODUTOS") != std::string::npos;
    }
    // "PRODUTOS" starts the step (its counted lines are the same step), a
    // line at each tenth, and the step's last line when it ends.
    EXPECT_EQ(produtos, 1 + 9 + 1) << out;
    EXPECT_NE(out.find(" PRODUTOS 101 de 1000 (10%)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" PRODUTOS 901 de 1000 (90%)\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" PRODUTOS 1000 de 1000 (100%, fim da etapa, "), std::string::npos) << out;
    EXPECT_NE(out.find(" GRADES DE CRATO \n"), std::string::npos) << out;
    EXPECT_NE(out.find(" CONCLUÍDO COM SUCESSO...\n"), std::string::npos) << out;
    EXPECT_EQ(linhas.back(), "Relatório: atualizar");
    // Warnings on standard error, timed; the log has the same lines and the warning.
    EXPECT_TRUE(comHora(linhasDe(erros).at(0))) << erros;
    EXPECT_NE(erros.find(" Uma filial avisou\n"), std::string::npos);
    for (std::size_t i = 0; i + 1 < linhas.size(); ++i)
        EXPECT_NE(log.find(linhas[i].substr(26)), std::string::npos) << linhas[i];
    EXPECT_NE(log.find(" Uma filial avisou\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Relatório: atualizar\n"), std::string::npos) << log;
}

TEST(SaidaParaAgendador, DetailedGivesEveryStatusQuietOnlyTheReport)
{
    const std::vector<std::string> detalhado = linhasDe(rodarComo(TelaDeTerminal::Detalhe::Detalhado));
    EXPECT_EQ(detalhado.size(), 1u + 1000u + 1u + 1u + 1u);
    EXPECT_TRUE(comHora(detalhado.at(500)));

    std::string erros;
    EXPECT_EQ(rodarComo(TelaDeTerminal::Detalhe::Silencioso, &erros), "Relatório: atualizar\n");
    EXPECT_NE(erros.find(" Uma filial avisou\n"), std::string::npos);
}

// What a screen on a terminal of 80 columns draws while `roteiro` runs on it.
std::string naBarra(const std::function<void(TelaDeTerminal&)>& roteiro)
{
    std::FILE* saida = std::tmpfile();
    std::FILE* erros = std::tmpfile();
    {
        TelaDeTerminal::Opcoes o;
        o.terminalNaSaida = true;
        TelaDeTerminal tela(o, saida, erros, nullptr);
        roteiro(tela);
    }
    const std::string texto = lerTudo(saida);
    std::fclose(saida);
    std::fclose(erros);
    return texto;
}

// Each step left on the terminal ends at 100 %, whatever the gauge says when
// the next one begins; a step that has not moved the gauge is at 0 %; a step
// an error stopped is left where it was.
TEST(BarraDeProgresso, AFinishedStepShowsAHundredPercent)
{
    const std::string texto = naBarra([](TelaDeTerminal& tela) {
        tela.setStatus("PRODUTOS");
        tela.gauge().setMaxValue(10);
        tela.gauge().setProgress(9);  // the last product's count lags behind
        tela.setStatus("GRADES DE CRATO ");  // a step that never touches the gauge
        tela.setStatus("TABELA Varejo");
        tela.gauge().setMaxValue(4);
        tela.gauge().setProgress(2);
        tela.messageBox("Crato, precos: falhou", "Erro", replication::Botoes::Ok, replication::Icone::Erro);
    });
    std::vector<std::string> linhas;  // each line as it was left, after its last drawing
    for (std::size_t i = 0, fim; (fim = texto.find('\n', i)) != std::string::npos; i = fim + 1) {
        const std::string linha = texto.substr(i, fim - i);
        linhas.push_back(linha.substr(linha.rfind('\r') + 1));
    }
    ASSERT_EQ(linhas.size(), 3u) << texto;
    EXPECT_EQ(linhas[0].rfind("PRODUTOS", 0), 0u) << linhas[0];
    EXPECT_EQ(linhas[0].substr(linhas[0].size() - 4), "100%") << linhas[0];
    EXPECT_EQ(linhas[1].rfind("GRADES DE CRATO", 0), 0u) << linhas[1];
    EXPECT_EQ(linhas[1].substr(linhas[1].size() - 4), "100%") << linhas[1];
    EXPECT_EQ(linhas[2].rfind("TABELA Varejo", 0), 0u) << linhas[2];
    EXPECT_EQ(linhas[2].substr(linhas[2].size() - 4), " 50%") << linhas[2];
    // While a step has not moved the gauge, it is shown at 0 %, not at the step before's.
    EXPECT_NE(texto.find("GRADES DE CRATO"), std::string::npos);
    const std::size_t grades = texto.find("\rGRADES DE CRATO");
    ASSERT_NE(grades, std::string::npos);
    EXPECT_EQ(texto.substr(texto.find_first_of("\r\n", grades + 1) - 4, 4), "  0%") << texto;
}

// A server that keeps the command waiting (a statement the head office
// takes seconds to answer): after two seconds the bar names it and counts,
// and the next status is drawn as usual.
TEST(BarraDeProgresso, AServerThatKeepsTheCommandWaitingIsNamed)
{
    db::Connection crato("Crato", db::EndpointSettings{teste::settingsFile(), "crato"});
    crato.connect();
    const std::string texto = naBarra([&](TelaDeTerminal& tela) {
        tela.setStatus("GRADES DE CRATO ");
        crato.run("SELECT SLEEP(3.6)");
        tela.setStatus("CONCLUÍDO COM SUCESSO...");
    });
    EXPECT_NE(texto.find("\rGRADES DE CRATO  (aguardando Crato há 2 s)"), std::string::npos) << texto;
    EXPECT_NE(texto.find("\rGRADES DE CRATO  (aguardando Crato há 3 s)"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("há 1 s"), std::string::npos) << texto;
    const std::vector<std::string> linhas = desenhos(texto);
    for (const std::string& l : linhas)
        EXPECT_EQ(caracteres(l), 79u) << l;
    EXPECT_EQ(linhas.back().rfind("CONCLUÍDO COM SUCESSO...", 0), 0u) << linhas.back();
}

// Under the journal every line on standard error carries its priority:
// errors <3>, warnings <4>, each line of a longer text its own; standard
// output stays as it is. Elsewhere nothing changes.
TEST(Diario, EveryLineOnStandardErrorCarriesItsPriority)
{
    EXPECT_EQ(comPrioridade("um\ndois\n", Gravidade::Erro, true), "<3>um\n<3>dois\n");
    EXPECT_EQ(comPrioridade("só uma", Gravidade::Aviso, true), "<4>só uma");
    EXPECT_EQ(comPrioridade("um\ndois\n", Gravidade::Erro, false), "um\ndois\n");

    for (bool diario : {true, false}) {
        SCOPED_TRACE(diario);
        std::FILE* saida = std::tmpfile();
        std::FILE* erros = std::tmpfile();
        {
            TelaDeTerminal::Opcoes o;
            o.diario = diario;
            TelaDeTerminal tela(o, saida, erros, nullptr);
            tela.setStatus("PRODUTOS");
            tela.messageBox("Uma filial avisou\nem duas linhas", "Atenção", replication::Botoes::Ok,
                            replication::Icone::Aviso);
            tela.messageBox("Crato, produtos: falhou", "Erro", replication::Botoes::Ok, replication::Icone::Erro);
            tela.messageBox("A Central esvaziaria cadprod em Crato.\nDeseja continuar mesmo assim?", "Atenção",
                            replication::Botoes::SimNaoPadraoNao, replication::Icone::Aviso,
                            "A Central esvaziaria cadprod em Crato.\nNada foi gravado. Use --forcar.");
            EXPECT_FALSE(tela.perguntar("Deseja atualizar as filiais?"));
        }
        const std::vector<std::string> linhas = linhasDe(lerTudo(erros));
        const std::vector<std::string> esperadas{"<4>", "<4>", "<3>", "<3>", "<3>", "<3>"};
        ASSERT_EQ(linhas.size(), esperadas.size()) << lerTudo(erros);
        for (std::size_t i = 0; i < linhas.size(); ++i) {
            EXPECT_EQ(linhas[i].substr(0, 3) == esperadas[i], diario) << linhas[i];
            EXPECT_EQ(linhas[i].find("<3>", 3), std::string::npos) << linhas[i];
        }
        // No one is asked what no one can answer; the way on is said.
        const std::string texto = lerTudo(erros);
        EXPECT_EQ(texto.find("Deseja continuar"), std::string::npos) << texto;
        EXPECT_NE(texto.find("--forcar"), std::string::npos) << texto;
        EXPECT_NE(texto.find("--sim"), std::string::npos) << texto;
        const std::string out = lerTudo(saida);
        EXPECT_EQ(out.find('<'), std::string::npos) << out;
        std::fclose(saida);
        std::fclose(erros);
    }
}

// A command's question defaults as the window's box does: Enter alone is
// Yes where the window's default button is Yes ("Deseja atualizar as
// filiais?"), No for the item refresh, which empties every price table. A
// written answer is taken as given, and a closed input does nothing.
TEST(Confirmacao, EnterAnswersAsTheWindowsDefaultButton)
{
    const auto responder = [](const replication::DefinicaoDeComando& d, const char* digitado, std::string& tela) {
        std::FILE* entrada = std::tmpfile();
        std::FILE* erros = std::tmpfile();
        std::fputs(digitado, entrada);
        std::rewind(entrada);
        bool sim;
        {
            TelaDeTerminal::Opcoes o;
            o.terminalNaEntrada = true;
            TelaDeTerminal t(o, std::tmpfile(), erros, entrada);
            // The window asks its commands through the screen; the item
            // refresh is asked by the terminal alone, before it runs.
            if (d.perguntaNaJanela)
                sim = t.messageBox(std::string(d.pergunta), "Atenção", replication::Botoes::SimNao,
                                   replication::Icone::Pergunta) == replication::Resposta::Sim;
            else
                sim = t.perguntar(std::string(d.pergunta), d.simPorPadrao);
        }
        tela = lerTudo(erros);
        std::fclose(entrada);
        std::fclose(erros);
        return sim;
    };
    const std::map<std::string, bool> enterEhSim{
        {"atualizar", true}, {"fornecedores", true}, {"marcas", true}, {"itens", false}};
    int perguntas = 0;
    for (const replication::DefinicaoDeComando& d : replication::tabelaDeComandos()) {
        if (d.pergunta.empty())
            continue;
        ++perguntas;
        SCOPED_TRACE(std::string(d.nome));
        ASSERT_EQ(enterEhSim.count(std::string(d.nome)), 1u);
        const bool sim = enterEhSim.at(std::string(d.nome));
        EXPECT_EQ(replication::simPorPadrao(d.pergunta, replication::Botoes::SimNao), sim);
        std::string tela;
        EXPECT_EQ(responder(d, "\n", tela), sim);
        EXPECT_NE(tela.find(std::string(d.pergunta) + (sim ? " [S/n]" : " [s/N]")), std::string::npos) << tela;
        EXPECT_EQ(responder(d, "  \r\n", tela), sim);
        EXPECT_FALSE(responder(d, "n\n", tela));
        EXPECT_FALSE(responder(d, "Não\n", tela));
        EXPECT_TRUE(responder(d, "s\n", tela));
        EXPECT_TRUE(responder(d, "Sim\n", tela));
        EXPECT_FALSE(responder(d, "", tela));
    }
    EXPECT_EQ(perguntas, 4);
    // A question whose safe answer is No never defaults to Yes.
    EXPECT_FALSE(replication::simPorPadrao("Deseja continuar mesmo assim?", replication::Botoes::SimNaoPadraoNao));
}

TEST(Caracteres, CountsCodePointsNotBytes)
{
    EXPECT_EQ(caracteres("SÃO PEDRO"), 9u);
    EXPECT_EQ(caracteres("CONCLUÍDO"), 9u);
    EXPECT_EQ(caracteres(""), 0u);
}

}  // namespace
