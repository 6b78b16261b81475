// The run history: a line appended per run, in a folder made on the way; a
// file that cannot be written is a warning text, never an exception; the last
// runs read back newest first from the end of a long file, lines that do not
// read skipped and counted, accents kept. The end of every command keeps it:
// its steps and their order are tested here too.

#include "app/encerramento.h"
#include "app/historico.h"
#include "maintenance/execucao.h"
#include "replication/relatorio/relatorio.h"
#include "support/tela_de_teste.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

using replication::Relatorio;
using replication::RelatorioDaFilial;

namespace {

// A moment given in the machine's local time, whatever its zone.
std::chrono::system_clock::time_point horaLocal(int ano, int mes, int dia, int hora, int minuto)
{
    std::tm t{};
    t.tm_year = ano - 1900;
    t.tm_mon = mes - 1;
    t.tm_mday = dia;
    t.tm_hour = hora;
    t.tm_min = minuto;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// A night's run: Juazeiro concluded, Crato failed, São Pedro not reached, CD not checked.
Relatorio umaNoite(double segundos = 72.4, const std::string& comando = "atualizar")
{
    Relatorio r;
    r.comando = comando;
    const auto inicio = horaLocal(2026, 12, 13, 2, 30);
    r.inicio = replication::horaIso(inicio);
    r.fim = replication::horaIso(inicio + std::chrono::seconds(72));
    r.segundos = segundos;
    r.resultado = "concluido";
    r.opcoes = {"--filiais=juazeiro,crato,saopedro"};
    RelatorioDaFilial juazeiro{"juazeiro", "Juazeiro", "concluido", 41.2, "", {}};
    juazeiro.tabela("cadprod") = {14, 312, 0, 0};
    juazeiro.tabela("tabprecositens") = {900, 0, 0, 0};
    RelatorioDaFilial crato{"crato", "Crato", "falhou", 3.1, "Tabela 'beleza.cadprod' não existe em Crato", {}};
    RelatorioDaFilial saoPedro{"saopedro", "São Pedro", "nao_alcancada", 0, "", {}};
    RelatorioDaFilial cd{"cd", "CD", "nao_marcada", 0, "", {}};
    r.filiais = {juazeiro, crato, saoPedro, cd};
    return r;
}

// A run in 80 columns: its first line, then its branches below, each
// branch's words kept together.
const std::string linhaDaNoite =
    "2026-12-13 02:30  atualizar     concluída      72 s\n"
    "                  Juazeiro concluída, Crato falhou, São Pedro não alcançada,\n"
    "                  CD não marcada";

// The duration a printed run shows, in whole seconds: the end of its first line.
std::string duracao(const std::string& linha)
{
    const std::size_t fim = linha.find(" s\n");
    if (fim == std::string::npos)
        return "sem duração: " + linha;
    const std::size_t inicio = linha.rfind(' ', fim - 1);
    return linha.substr(inicio + 1, fim - inicio - 1);
}

QByteArray conteudo(const QString& caminho)
{
    QFile f(caminho);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << caminho.toStdString();
    return f.readAll();
}

void escrever(const QString& caminho, const QByteArray& dados)
{
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << caminho.toStdString();
    ASSERT_EQ(f.write(dados), dados.size());
}

class Historico : public ::testing::Test {
protected:
    QTemporaryDir pasta;
    QString caminho(const QString& relativo) const { return pasta.filePath(relativo); }
};

// The steps of a command's end as a front end is told them, in order.
class FrenteAnotada : public FrenteDoComando {
public:
    void falhou(const std::exception& e) override { passos.push_back(std::string("falhou: ") + e.what()); }
    void relatorio(const Relatorio& r) override { passos.push_back("relatorio: " + r.comando); }
    // A warning by its first words.
    void aviso(const std::string& texto) override
    {
        std::size_t fim = 0;
        for (int palavras = 0; palavras < 4 && fim != std::string::npos; ++palavras)
            fim = texto.find(' ', fim + 1);
        passos.push_back("aviso: " + texto.substr(0, fim));
    }
    std::vector<std::string> passos;
};

TEST_F(Historico, EveryCommandEndsTellingItsErrorThenItsReportThenKeepingItThenItsWarnings)
{
    escrever(caminho(QStringLiteral("um-arquivo")), "não é pasta\n");
    const std::string gravavel = caminho(QStringLiteral("historico.jsonl")).toStdString();
    const std::string impossivel = caminho(QStringLiteral("um-arquivo/historico.jsonl")).toStdString();
    Relatorio comAvisos = umaNoite();
    comAvisos.filiais[0].tabela("cadprod").avisos = 2;
    comAvisos.saida = 5;
    Relatorio falhou = umaNoite();
    falhou.saida = 4;
    struct Caso {
        const char* nome;
        Relatorio relatorio;
        bool comErro;
        std::string historico;
        std::vector<std::string> passos;
        int saida;
        bool guardado;
    };
    const std::vector<Caso> casos{
        {"a run that ended", umaNoite(), false, gravavel, {"relatorio: atualizar"}, 0, true},
        {"the stores' warnings come after the report", comAvisos, false, gravavel,
         {"relatorio: atualizar", "aviso: As filiais gravaram 2"}, 5, true},
        {"an error comes before the report; a history not written is a warning and status 5", falhou, true,
         impossivel, {"falhou: Crato caiu", "relatorio: atualizar", "aviso: O histórico de execuções"}, 5, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QFile::remove(QString::fromStdString(gravavel));
        FrenteAnotada frente;
        const std::exception_ptr erro =
            c.comErro ? std::make_exception_ptr(std::runtime_error("Crato caiu")) : std::exception_ptr();
        EXPECT_EQ(encerrarComando(c.relatorio, erro, c.historico, frente), c.saida);
        EXPECT_EQ(frente.passos, c.passos);
        EXPECT_EQ(QFile::exists(QString::fromStdString(gravavel)), c.guardado);
    }
}

TEST_F(Historico, TheFirstRunCreatesTheFolderAndReadsBackAsOneLine)
{
    const QString arquivo = caminho(QStringLiteral("dados/replicador-lumiara/historico.jsonl"));
    ASSERT_FALSE(QDir(caminho(QStringLiteral("dados"))).exists());

    std::string erro = "de antes";
    const Relatorio r = umaNoite();
    ASSERT_TRUE(acrescentarAoHistorico(arquivo, r.linhaDeHistorico(), erro)) << erro;
    EXPECT_EQ(erro, "");
    EXPECT_EQ(conteudo(arquivo), QByteArray::fromStdString(r.linhaDeHistorico() + "\n"));

    // The branches come in the chain's order, whatever order the line keeps them in.
    EXPECT_EQ(ultimasExecucoes(arquivo), std::vector<std::string>{linhaDaNoite});
}

TEST_F(Historico, AHistoryThatCannotBeWrittenIsAWarningNamingTheFile)
{
    escrever(caminho(QStringLiteral("um-arquivo")), "não é pasta\n");
    QDir().mkpath(caminho(QStringLiteral("uma-pasta.jsonl")));
    struct Caso {
        const char* nome;
        QString caminho;
        std::string citado;  // what the warning names
    };
    const std::vector<Caso> casos{
        {"a folder under a file", caminho(QStringLiteral("um-arquivo/historico.jsonl")),
         QDir::toNativeSeparators(caminho(QStringLiteral("um-arquivo"))).toStdString()},
        {"a folder where the file should be", caminho(QStringLiteral("uma-pasta.jsonl")),
         QDir::toNativeSeparators(caminho(QStringLiteral("uma-pasta.jsonl"))).toStdString()},
        {"no data folder at all", QString(), "configurações"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string erro;
        bool gravou = true;
        EXPECT_NO_THROW(gravou = acrescentarAoHistorico(c.caminho, umaNoite().linhaDeHistorico(), erro));
        EXPECT_FALSE(gravou);
        EXPECT_NE(erro.find("histórico"), std::string::npos) << erro;
        EXPECT_NE(erro.find(c.citado), std::string::npos) << erro;
    }
    EXPECT_EQ(conteudo(caminho(QStringLiteral("um-arquivo"))), "não é pasta\n");
}

#ifndef _WIN32
// The history lives in the user's data folder, often beside other users':
// its folder and file are the owner's only, and a link planted in the
// file's place is refused, never followed.
TEST_F(Historico, TheHistoryIsItsOwnersOnlyAndNeverFollowsALink)
{
    const QString arquivo = caminho(QStringLiteral("dados/replicador-lumiara/historico.jsonl"));
    std::string erro;
    ASSERT_TRUE(acrescentarAoHistorico(arquivo, umaNoite().linhaDeHistorico(), erro)) << erro;
    EXPECT_EQ(QFile::permissions(arquivo) & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    for (const char* pasta : {"dados", "dados/replicador-lumiara"})
        EXPECT_EQ(QFile::permissions(caminho(QString::fromLatin1(pasta))) & 0x0077, QFileDevice::Permissions()) << pasta;

    const QString alheio = caminho(QStringLiteral("de-outro-usuario"));
    escrever(alheio, "intacto\n");
    const QString plantado = caminho(QStringLiteral("plantado.jsonl"));
    ASSERT_TRUE(QFile::link(alheio, plantado));
    EXPECT_FALSE(acrescentarAoHistorico(plantado, umaNoite().linhaDeHistorico(), erro));
    EXPECT_NE(erro.find("link simbólico"), std::string::npos) << erro;
    EXPECT_NE(erro.find(plantado.toStdString()), std::string::npos) << erro;
    EXPECT_EQ(conteudo(alheio), "intacto\n");
}
#endif

TEST_F(Historico, TheLastRunsComeNewestFirstAsManyAsAsked)
{
    const QString arquivo = caminho(QStringLiteral("historico.jsonl"));
    for (int i = 1; i <= 15; ++i) {
        std::string erro;
        ASSERT_TRUE(acrescentarAoHistorico(arquivo, umaNoite(i, i % 2 ? "marcas" : "fornecedores").linhaDeHistorico(),
                                           erro))
            << erro;
    }
    auto duracoes = [&](int n) {
        std::vector<std::string> d;
        for (const std::string& l : ultimasExecucoes(arquivo, n)) {
            EXPECT_EQ(l.substr(0, 18), "2026-12-13 02:30  ") << l;
            d.push_back(l.substr(18, 14) + "|" + duracao(l));
        }
        return d;
    };
    EXPECT_EQ(duracoes(3), (std::vector<std::string>{"marcas        |15", "fornecedores  |14",
                                                     "marcas        |13"}));
    EXPECT_EQ(ultimasExecucoes(arquivo).size(), 10u);
    EXPECT_EQ(duracoes(10).back(), "fornecedores  |6");
    EXPECT_EQ(duracoes(100).size(), 15u);
    EXPECT_EQ(duracoes(100).back(), "marcas        |1");
    EXPECT_TRUE(ultimasExecucoes(arquivo, 0).empty());
    EXPECT_TRUE(ultimasExecucoes(caminho(QStringLiteral("ainda-nao-existe.jsonl"))).empty());
}

TEST_F(Historico, LinesThatDoNotReadAreSkippedAndCounted)
{
    const QString arquivo = caminho(QStringLiteral("historico.jsonl"));
    auto linha = [](double s) { return QByteArray::fromStdString(umaNoite(s).linhaDeHistorico()); };
    // By hand, a crash, another program: not JSON, JSON that is not a run,
    // blank lines, Windows line ends, and a last line cut short.
    escrever(arquivo, linha(1) + "\n{\"comando\": \"atualizar\", \n" + linha(2) + "\r\n\n  \nnão é JSON\n" +
                          linha(3) + "\n[1, 2]\n{\"resultado\": \"concluido\"}\n{\"comando\":\"atual");

    const UltimasExecucoes u = lerUltimasExecucoes(arquivo, 10);
    EXPECT_EQ(u.erro, "");
    ASSERT_EQ(u.linhas.size(), 3u);
    EXPECT_EQ(duracao(u.linhas[0]), "3");
    EXPECT_EQ(duracao(u.linhas[1]), "2");
    EXPECT_EQ(duracao(u.linhas[2]), "1");
    EXPECT_EQ(u.ilegiveis, 5);

    // Only what was read to find the runs asked for is counted.
    const UltimasExecucoes uma = lerUltimasExecucoes(arquivo, 1);
    EXPECT_EQ(uma.linhas.size(), 1u);
    EXPECT_EQ(uma.ilegiveis, 3);

    // The next run's line does not join the cut one.
    std::string erro;
    ASSERT_TRUE(acrescentarAoHistorico(arquivo, umaNoite(4).linhaDeHistorico(), erro)) << erro;
    const UltimasExecucoes depois = lerUltimasExecucoes(arquivo, 2);
    ASSERT_EQ(depois.linhas.size(), 2u);
    EXPECT_EQ(duracao(depois.linhas[0]), "4");
    EXPECT_EQ(duracao(depois.linhas[1]), "3");
    EXPECT_TRUE(conteudo(arquivo).endsWith("{\"comando\":\"atual\n" + linha(4) + "\n"));
}

// Years of nights: the last ten come from the end of the file, each whole,
// across the blocks it is read back in.
TEST_F(Historico, AHundredThousandRunsGiveTheirLastTen)
{
    const QString arquivo = caminho(QStringLiteral("historico.jsonl"));
    {
        QFile f(arquivo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        Relatorio r = umaNoite();
        for (int i = 1; i <= 100000; ++i) {
            r.segundos = i;
            r.filiais[0].tabela("cadprod").inseridas = static_cast<std::uint64_t>(i) * 1000003;  // lines of every length
            ASSERT_GT(f.write(QByteArray::fromStdString(r.linhaDeHistorico() + "\n")), 0);
        }
    }
    ASSERT_GT(QFileInfo(arquivo).size(), 64 * 1024 * 100);

    const UltimasExecucoes u = lerUltimasExecucoes(arquivo, 10);
    EXPECT_EQ(u.ilegiveis, 0);
    EXPECT_EQ(u.erro, "");
    ASSERT_EQ(u.linhas.size(), 10u);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(duracao(u.linhas[k]), std::to_string(100000 - k)) << u.linhas[k];
    for (const std::string& l : u.linhas)
        EXPECT_EQ(l.substr(l.find(" s\n")), linhaDaNoite.substr(linhaDaNoite.find(" s\n")));
}

TEST_F(Historico, AccentsSurviveTheFileAndTheReading)
{
    const QString arquivo = caminho(QStringLiteral("Documentos da Operação/histórico.jsonl"));
    const Relatorio r = umaNoite();
    std::string erro;
    ASSERT_TRUE(acrescentarAoHistorico(arquivo, r.linhaDeHistorico(), erro)) << erro;

    const QByteArray bruto = conteudo(arquivo);
    EXPECT_TRUE(bruto.contains("não existe em Crato")) << bruto.toStdString();
    const std::vector<std::string> linhas = ultimasExecucoes(arquivo);
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0], linhaDaNoite);

    // A name the line carries itself is the one shown.
    EXPECT_NE(linhaDaExecucao(R"j({"comando": "itens", "inicio": "", "resultado": "avisos", "segundos": 5,
                                 "filiais": {"saopedro": {"nome": "São Pedro (itens)", "resultado": "avisos"}}})j")
                  .find("itens         com avisos      5 s\n                  São Pedro (itens) com avisos"),
              std::string::npos);
}

// Every line --historico prints fits 80 columns (characters, not bytes),
// the heading included, however many branches and however long their words.
TEST(LinhasDoHistorico, EveryLineFitsEightyColumns)
{
    Relatorio r = umaNoite();
    r.filiais[0].resultado = "intocada";
    r.filiais[1].resultado = "cancelado";
    r.filiais.push_back({"iguatu", "Iguatu", "nao_alcancada", 0, "", {}});
    std::vector<std::string> linhas;
    for (const std::string& texto : {cabecalhoDoHistorico(), linhaDaExecucao(r.linhaDeHistorico()),
                                     linhaDaExecucao(umaNoite().linhaDeHistorico())})
        for (std::size_t i = 0, fim = 0; fim != std::string::npos; i = fim + 1) {
            fim = texto.find('\n', i);
            linhas.push_back(texto.substr(i, fim == std::string::npos ? std::string::npos : fim - i));
        }
    ASSERT_GE(linhas.size(), 7u);
    for (const std::string& l : linhas)
        EXPECT_LE(QString::fromStdString(l).size(), 80) << l;
    const std::string todas = linhaDaExecucao(r.linhaDeHistorico());
    EXPECT_NE(todas.find("Juazeiro contatada, nada gravado,"), std::string::npos) << todas;
    // A store the settings add is named as its report names it.
    EXPECT_NE(todas.find("Iguatu não alcançada"), std::string::npos) << todas;
    // The heading names the columns where the runs have them.
    const std::string cabecalho = cabecalhoDoHistorico();
    EXPECT_EQ(QString::fromStdString(cabecalho).indexOf(QStringLiteral("Comando")),
              QString::fromStdString(linhaDaNoite).indexOf(QStringLiteral("atualizar")))
        << cabecalho;
    EXPECT_NE(cabecalho.find("\n                  Filiais"), std::string::npos) << cabecalho;
}

// The counts of each table, as the JSON report writes them.
std::map<std::string, QJsonObject> tabelasNoJson(const std::string& json, const char* filial)
{
    const QJsonObject tabelas = QJsonDocument::fromJson(QByteArray::fromStdString(json))
                                    .object()[QLatin1String("filiais")][QLatin1String(filial)][QLatin1String("tabelas")]
                                    .toObject();
    std::map<std::string, QJsonObject> out;
    for (auto it = tabelas.begin(); it != tabelas.end(); ++it)
        out[it.key().toStdString()] = it.value().toObject();
    return out;
}

// What a run that sends only what differs found equal on a store reaches the
// report through the screen the command is given (and the front end's
// screen after it), adds up per store and table, and is written per table
// only in such a run's report: a full run's report keeps the keys it always
// had. The table for the terminal says it in 80 columns; the history still
// reads the line.
TEST(Comparados, WhatARunFoundEqualReachesTheReportOfThatRunOnly)
{
    Relatorio r = umaNoite();
    teste::TelaDeTeste frente;
    maintenance::TelaQueLembra tela(frente, r);
    tela.comparados("juazeiro", "cadprod", {1200, 40, 2});
    tela.comparados("juazeiro", "cadprod", {300, 10, 1});
    tela.comparados("juazeiro", "cadsecao", {30, 1, 0});
    // What the run decided to send (registro.h), told apart.
    tela.comparados("juazeiro", "cadprod", {0, 0, 0, {3, 2, 0, 4}});
    tela.comparados("juazeiro", "cadsecao", {0, 0, 0, {30, 0, 31, 0}});
    tela.comparados("recife", "cadprod", {5, 5, 5});  // no store of this run

    EXPECT_EQ(frente.comparacoes.size(), 3u);
    EXPECT_EQ((frente.comparacoes[{"juazeiro", "cadprod"}].blocosIguais), 50u);
    EXPECT_EQ((frente.comparacoes[{"recife", "cadprod"}].iguais), 5u);
    const RelatorioDaFilial& juazeiro = r.filiais[0];
    ASSERT_NE(juazeiro.tabela("cadsecao"), nullptr);
    EXPECT_FALSE(juazeiro.tabela("cadsecao")->vazia());  // only equal rows: still told
    EXPECT_EQ(std::as_const(r.filiais[1]).tabela("cadprod"), nullptr);

    const std::set<QString> contagens{"inseridas", "atualizadas", "apagadas", "avisos"};
    std::set<QString> comIguais = contagens;
    comIguais.insert({"iguais", "blocos_iguais", "blocos_enviados", "plano"});
    auto chaves = [](const QJsonObject& o) {
        std::set<QString> k;
        for (const QString& c : o.keys())
            k.insert(c);
        return k;
    };
    // A full run: the same keys as ever, whatever was counted.
    for (const auto& [nome, t] : tabelasNoJson(r.json(), "juazeiro"))
        EXPECT_EQ(chaves(t), contagens) << nome;
    EXPECT_EQ(r.tabela().find("iguais"), std::string::npos) << r.tabela();

    r.soDiferencas = true;
    for (const std::string& json : {r.json(), r.linhaDeHistorico()}) {
        const std::map<std::string, QJsonObject> t = tabelasNoJson(json, "juazeiro");
        ASSERT_EQ(t.size(), 3u) << json;
        for (const auto& [nome, contagem] : t)
            EXPECT_EQ(chaves(contagem), comIguais) << nome;
        EXPECT_EQ(t.at("cadprod")[QLatin1String("inseridas")].toInteger(), 14);
        EXPECT_EQ(t.at("cadprod")[QLatin1String("iguais")].toInteger(), 1500);
        EXPECT_EQ(t.at("cadprod")[QLatin1String("blocos_iguais")].toInteger(), 50);
        EXPECT_EQ(t.at("cadprod")[QLatin1String("blocos_enviados")].toInteger(), 3);
        EXPECT_EQ(t.at("cadsecao")[QLatin1String("iguais")].toInteger(), 30);
        EXPECT_EQ(t.at("tabprecositens")[QLatin1String("iguais")].toInteger(-1), 0);
        const QJsonObject plano = t.at("cadprod")[QLatin1String("plano")].toObject();
        EXPECT_EQ(plano[QLatin1String("inserir")].toInteger(), 3);
        EXPECT_EQ(plano[QLatin1String("atualizar")].toInteger(), 2);
        EXPECT_EQ(plano[QLatin1String("excluir")].toInteger(-1), 0);
        EXPECT_EQ(plano[QLatin1String("sem_mudanca")].toInteger(), 4);
        EXPECT_EQ(t.at("cadsecao")[QLatin1String("plano")].toObject()[QLatin1String("excluir")].toInteger(), 31);
    }
    const std::string tabela = r.tabela();
    EXPECT_NE(QString::fromStdString(tabela).simplified().indexOf(QStringLiteral(
                  "iguais: cadprod 1500 (blocos iguais 50, enviados 3), cadsecao 30 (blocos iguais 1, enviados 0)")),
              -1)
        << tabela;
    EXPECT_NE(QString::fromStdString(tabela).simplified().indexOf(
                  QStringLiteral("enviadas: cadprod +3 ~2 *4, cadsecao +30 -31")),
              -1)
        << tabela;
    for (std::size_t i = 0, fim = 0; fim != std::string::npos; i = fim + 1) {
        fim = tabela.find('\n', i);
        EXPECT_LE(QString::fromStdString(tabela.substr(i, fim == std::string::npos ? fim : fim - i)).size(), 80);
    }
    // The history tells such a run from a full one.
    const std::string linha = linhaDaExecucao(r.linhaDeHistorico());
    EXPECT_EQ(linha.substr(0, linha.find('\n')), "2026-12-13 02:30  atualizar     concluída      72 s  só diferenças");
    EXPECT_EQ(linha.substr(linha.find('\n')), linhaDaNoite.substr(linhaDaNoite.find('\n')));
}

// --historico tells which runs sent only what differs and why a run failed:
// the error that ended it, else each failed store's own; a run that did not
// fail carries no error line.
TEST(LinhasDoHistorico, ARunThatFailedSaysWhyAndAPartialRunSaysSo)
{
    struct Caso {
        const char* nome;
        std::function<void(Relatorio&)> mudar;
        bool soDiferencas;
        std::vector<std::string> erros;
    };
    const std::string falhouCrato = "erro: Crato: Tabela 'beleza.cadprod' não existe em Crato";
    const Caso casos[] = {
        {"concluída", [](Relatorio&) {}, false, {}},
        {"só diferenças, pela opção",
         [](Relatorio& r) { r.opcoes.push_back("--so-diferencas"); }, true, {}},
        {"falhou loja a loja",
         [](Relatorio& r) { r.resultado = "falhou"; }, false, {falhouCrato}},
        {"falhou com o erro do comando",
         [](Relatorio& r) {
             r.resultado = "falhou";
             r.erro = "CD parou de responder durante produtos (cd.lumiara.local:3306, grupo [cd]). Sirva as "
                      "outras com --filiais juazeiro,crato,saopedro";
         },
         false,
         {"erro: CD parou de responder durante produtos (cd.lumiara.local:3306, grupo [cd]).",
          "Sirva as outras com --filiais juazeiro,crato,saopedro"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Relatorio r = umaNoite();
        c.mudar(r);
        const std::string texto = linhaDaExecucao(r.linhaDeHistorico());
        std::vector<std::string> linhas;
        for (std::size_t i = 0, fim = 0; fim != std::string::npos; i = fim + 1) {
            fim = texto.find('\n', i);
            linhas.push_back(texto.substr(i, fim == std::string::npos ? std::string::npos : fim - i));
        }
        ASSERT_GE(linhas.size(), 3u) << texto;
        EXPECT_EQ(linhas[0].find("só diferenças") != std::string::npos, c.soDiferencas) << texto;
        // After the two lines of branches, the error's, each within 80 columns.
        std::vector<std::string> erros;
        for (std::size_t i = 3; i < linhas.size(); ++i) {
            EXPECT_LE(QString::fromStdString(linhas[i]).size(), 80) << linhas[i];
            const std::size_t inicio = linhas[i].find_first_not_of(' ');
            erros.push_back(linhas[i].substr(inicio));
        }
        std::string junto, esperado;
        for (const std::string& e : erros)
            junto += (junto.empty() ? "" : " ") + e;
        for (const std::string& e : c.erros)
            esperado += (esperado.empty() ? "" : " ") + e;
        EXPECT_EQ(junto, esperado) << texto;
        if (!erros.empty()) {
            EXPECT_EQ(linhas[3].rfind("                  erro: ", 0), 0u) << texto;
        }
    }
}

TEST(CaminhoDoHistorico, TheSettingsNameTheFileElseTheUsersDataFolder)
{
    EXPECT_EQ(caminhoDoHistorico(std::string("/srv/lumiara/execuções.jsonl")), "/srv/lumiara/execuções.jsonl");
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    QTemporaryDir dados;
    const QByteArray antes = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dados.path().toUtf8());
    EXPECT_EQ(caminhoDoHistorico(std::nullopt), dados.path() + "/replicador-lumiara/historico.jsonl");
    EXPECT_EQ(caminhoDoHistorico(std::string()), dados.path() + "/replicador-lumiara/historico.jsonl");
    if (antes.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", antes);
#else
    EXPECT_TRUE(caminhoDoHistorico(std::nullopt).endsWith("/replicador-lumiara/historico.jsonl"));
#endif
}

}  // namespace
