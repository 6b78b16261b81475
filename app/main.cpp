#include "db/endpoints.h"
#include "db/error.h"
#include "tform1.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>

#include <optional>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QStringLiteral("pt_BR")), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Replica o cadastro da Central para as filiais."));
    parser.addHelpOption();
    QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Arquivo de configuração (servidores e contas)."),
                              QStringLiteral("ARQUIVO"));
    QCommandLineOption manutencao(QStringLiteral("manutencao"),
                                  QStringLiteral("Mostra os botões de manutenção (fornecedores, marcas, itens)."));
    parser.addOption(config);
    parser.addOption(manutencao);
    parser.process(app);

    std::optional<std::string> explicitConfig;
    if (parser.isSet(config))
        explicitConfig = parser.value(config).toStdString();
    db::Componentes componentes(db::locateSettingsFile(explicitConfig));

    TForm1 Form1(componentes);
    if (parser.isSet(manutencao))
        Form1.mostrarManutencao();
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
