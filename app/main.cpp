#include "db/endpoints.h"
#include "db/error.h"
#include "terminal.h"
#include "tform1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QScreen>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

using replication::Controle;

namespace {

struct Opcoes {
    QCommandLineOption config{QStringLiteral("config"),
                              QStringLiteral("Arquivo de configuração com os servidores e as contas."),
                              QStringLiteral("ARQUIVO")};
    QCommandLineOption manutencao{QStringLiteral("manutencao"),
                                  QStringLiteral("Mostra na janela os botões de manutenção (fornecedores, marcas, "
                                                 "itens das tabelas de preço).")};
    QCommandLineOption atualizar{QStringLiteral("atualizar"),
                                 QStringLiteral("Atualiza as filiais sem abrir a janela (o mesmo que o botão "
                                                "Atualizar).")};
    QCommandLineOption fornecedores{QStringLiteral("fornecedores"),
                                    QStringLiteral("Recarrega os fornecedores em Juazeiro, Crato e São Pedro, sem "
                                                   "janela.")};
    QCommandLineOption marcas{QStringLiteral("marcas"),
                              QStringLiteral("Recarrega as marcas em Juazeiro, Crato e São Pedro, sem janela.")};
    QCommandLineOption itens{QStringLiteral("itens"),
                             QStringLiteral("Recarrega os itens das tabelas de preço em São Pedro, Juazeiro e "
                                            "Crato, em lote, sem janela.")};
    QCommandLineOption sim{QStringLiteral("sim"),
                           QStringLiteral("Responde Sim à confirmação (para agendamentos). Sem ela a pergunta é "
                                          "feita no terminal; sem terminal o comando não roda.")};
    QCommandLineOption filiais{QStringLiteral("filiais"),
                               QStringLiteral("Filiais atendidas, separadas por vírgula: juazeiro,crato,saopedro,cd "
                                              "(padrão: todas)."),
                               QStringLiteral("LISTA")};
    QCommandLineOption semProdutos{QStringLiteral("sem-produtos"),
                                   QStringLiteral("Não copia o cadastro de produtos.")};
    QCommandLineOption semPrecos{QStringLiteral("sem-precos"),
                                 QStringLiteral("Não copia as tabelas de preço.")};
    QCommandLineOption tempos{QStringLiteral("tempos"),
                              QStringLiteral("Ao final, informa na saída de erros o tempo gasto em cada etapa.")};

    void addTo(QCommandLineParser& p)
    {
        for (auto* o : {&config, &manutencao, &atualizar, &fornecedores, &marcas, &itens, &sim, &filiais,
                        &semProdutos, &semPrecos, &tempos})
            p.addOption(*o);
    }
};

const char* const ajudaExtra =
    "\nSaída dos comandos sem janela: 0 concluído; 1 cancelado ou sem resposta; 2 linha de comando inválida;\n"
    "3 servidor inacessível; 4 erro durante a atualização.\n";

bool comandoSemJanela(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        for (const char* o : {"--atualizar", "--fornecedores", "--marcas", "--itens", "--help", "-h", "--help-all",
                              "--version", "-v"})
            if (std::strcmp(argv[i], o) == 0)
                return true;
    return false;
}

std::optional<std::string> configExplicita(const QCommandLineParser& p, const Opcoes& o)
{
    if (p.isSet(o.config))
        return p.value(o.config).toStdString();
    return std::nullopt;
}

void instalarTraducao(QCoreApplication& app, QTranslator& t)
{
    if (t.load(QLocale(QStringLiteral("pt_BR")), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&t);
}

int semJanela(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTranslator qtTexts;
    instalarTraducao(app, qtTexts);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Replica o cadastro da Central para as filiais."));
    parser.addHelpOption();
    Opcoes o;
    o.addTo(parser);
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        return saidaUso;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fputs(ajudaExtra, stdout);
        return saidaSucesso;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "Argumento desconhecido: %s\n", qPrintable(parser.positionalArguments().first()));
        return saidaUso;
    }

    std::vector<std::pair<const QCommandLineOption*, ComandoHeadless>> comandos{
        {&o.atualizar, ComandoHeadless::Atualizar},
        {&o.fornecedores, ComandoHeadless::Fornecedores},
        {&o.marcas, ComandoHeadless::Marcas},
        {&o.itens, ComandoHeadless::Itens}};
    std::optional<ComandoHeadless> comando;
    for (const auto& [opcao, c] : comandos) {
        if (!parser.isSet(*opcao))
            continue;
        if (comando) {
            std::fprintf(stderr, "Escolha um só comando: --atualizar, --fornecedores, --marcas ou --itens.\n");
            return saidaUso;
        }
        comando = c;
    }

    TelaDeTerminal::Opcoes t;
    t.sim = parser.isSet(o.sim);
    t.tempos = parser.isSet(o.tempos);
    t.terminalNaEntrada = ehTerminal(stdin);
    t.terminalNaSaida = ehTerminal(stdout);
    t.marcado = {{Controle::cbJuazeiro, true}, {Controle::cbCrato, true},     {Controle::cbSaoPedro, true},
                 {Controle::cbCD, true},       {Controle::cbPreco, !parser.isSet(o.semPrecos)},
                 {Controle::cbProdutos, !parser.isSet(o.semProdutos)}};
    if (parser.isSet(o.filiais)) {
        const std::map<QString, Controle> nomes{{QStringLiteral("juazeiro"), Controle::cbJuazeiro},
                                                {QStringLiteral("crato"), Controle::cbCrato},
                                                {QStringLiteral("saopedro"), Controle::cbSaoPedro},
                                                {QStringLiteral("cd"), Controle::cbCD}};
        for (auto& [nome, c] : nomes)
            t.marcado[c] = false;
        for (const QString& parte : parser.value(o.filiais).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            auto it = nomes.find(parte.trimmed().toLower());
            if (it == nomes.end()) {
                std::fprintf(stderr, "Filial desconhecida: %s (use juazeiro, crato, saopedro ou cd).\n",
                             qPrintable(parte));
                return saidaUso;
            }
            t.marcado[it->second] = true;
        }
    }

    db::Componentes componentes(db::locateSettingsFile(configExplicita(parser, o)));
    TelaDeTerminal tela(t);
    int status = executarSemJanela(*comando, componentes, tela);
    if (status == saidaCancelado && tela.recusou())
        return saidaCancelado;
    return status;
}

int comJanela(int argc, char* argv[])
{
    QApplication app(argc, argv);

    QTranslator qtTexts;
    instalarTraducao(app, qtTexts);

    QCommandLineParser parser;
    Opcoes o;
    o.addTo(parser);
    parser.process(app);

    db::Componentes componentes(db::locateSettingsFile(configExplicita(parser, o)));
    TForm1 Form1(componentes);
    if (parser.isSet(o.manutencao))
        Form1.mostrarManutencao();
    if (const QScreen* tela = QGuiApplication::primaryScreen())
        Form1.move(tela->availableGeometry().center() - Form1.rect().center());
    Form1.show();

    // A settings problem is told at once; the window stays usable.
    QTimer::singleShot(0, &Form1, [&] {
        try {
            db::checkSettings(componentes.Origem.settings());
        } catch (const db::SettingsError& e) {
            Form1.messageBox(e.what(), replication::tituloAtencao, replication::Botoes::Ok,
                             replication::Icone::Aviso);
        }
    });
    return app.exec();
}

}  // namespace

int main(int argc, char* argv[])
{
    if (comandoSemJanela(argc, argv))
        return semJanela(argc, argv);
    return comJanela(argc, argv);
}
