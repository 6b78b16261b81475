#include "app/arquivos.h"
#include "app/console.h"
#include "app/historico.h"
#include "app/linha_de_comando.h"
#include "app/terminal.h"
#include "db/endpoints.h"
#include "rede/rede.h"
#include "db/error.h"
#include "db/sessao.h"
#include "db/settings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "replication/tela.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#if LUMIARA_JANELA
#include "app/tform1.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <optional>
#include <vector>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

void instalarTraducao(QCoreApplication& app, QTranslator& t)
{
    if (t.load(QLocale(QStringLiteral("pt_BR")), QStringLiteral("qtbase"), QStringLiteral("_"),
               QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&t);
}

// What goes to standard error is an error unless told otherwise; under the
// journal each line carries that priority.
void escrever(std::FILE* f, const QString& texto, Gravidade g = Gravidade::Erro)
{
    const std::string linhas = texto.toStdString();
    std::fputs(f == stderr ? comPrioridade(linhas, g, ehODiario(stderr)).c_str() : linhas.c_str(), f);
    std::fflush(f);
}

#if LUMIARA_JANELA
// Whether a window can be shown at all. On X11 and Wayland desktops the
// toolkit aborts without a display; say so in words instead.
bool haTela()
{
#if defined(_WIN32) || defined(__APPLE__)
    return true;
#else
    const QByteArray plataforma = qgetenv("QT_QPA_PLATFORM");
    if (!plataforma.isEmpty() && !plataforma.startsWith("xcb") && !plataforma.startsWith("wayland"))
        return true;  // offscreen, vnc, eglfs, ...
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}
#endif

// SIGINT and SIGTERM (Ctrl+C, Ctrl+Break and closing the console on
// Windows) stop the command as the window's Cancelar does, and say so at
// once; a server that does not answer is given up a moment later. A second
// one gives up every wait at once; the report, the JSON and the history are
// written all the same. A third ends the program.
std::string avisoDeCancelamento;  // composed before the handler is installed; only read there

#ifdef _WIN32
BOOL WINAPI aoControleDoConsole(DWORD evento)
{
    if (evento != CTRL_C_EVENT && evento != CTRL_BREAK_EVENT && evento != CTRL_CLOSE_EVENT)
        return FALSE;
    if (!replication::pedidoDeCancelamento.exchange(true)) {
        std::fputs(avisoDeCancelamento.c_str(), stderr);
        std::fflush(stderr);
        return TRUE;
    }
    if (!replication::paradaImediata.exchange(true))
        return TRUE;
    return FALSE;  // the third: the system's own handling
}

void cancelarNosSinais()
{
    avisoDeCancelamento = comPrioridade("Cancelando…\n", Gravidade::Aviso, ehODiario(stderr));
    SetConsoleCtrlHandler(aoControleDoConsole, TRUE);
}
#else
extern "C" void aoSinal(int sinal)
{
    if (!replication::pedidoDeCancelamento.exchange(true)) {
        const ssize_t escrito = ::write(STDERR_FILENO, avisoDeCancelamento.data(), avisoDeCancelamento.size());
        (void)escrito;
        return;
    }
    replication::paradaImediata.store(true);
    // The next one ends the program.
    struct sigaction padrao {};
    padrao.sa_handler = SIG_DFL;
    sigemptyset(&padrao.sa_mask);
    sigaction(sinal, &padrao, nullptr);
}

void cancelarNosSinais()
{
    avisoDeCancelamento = comPrioridade("Cancelando…\n", Gravidade::Aviso, ehODiario(stderr));
    struct sigaction sa {};
    sa.sa_handler = aoSinal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
#endif

// The --log file, open for appending while the command runs.
class ArquivoDeLog {
public:
    ArquivoDeLog() = default;
    ~ArquivoDeLog()
    {
        std::string erro;
        fechar(erro);
    }
    ArquivoDeLog(const ArquivoDeLog&) = delete;
    ArquivoDeLog& operator=(const ArquivoDeLog&) = delete;
    void abrir(const std::string& caminho, std::string& erro) { f_ = abrirParaAcrescentar(caminho, erro); }
    explicit operator bool() const { return f_ != nullptr; }
    std::FILE* get() const { return f_; }
    // False, with the reason, when what was written last did not reach the file.
    bool fechar(std::string& erro)
    {
        if (!f_)
            return true;
        bool ok = std::fflush(f_) == 0 || (erro = std::strerror(errno), false);
        if (std::fclose(f_) != 0 && ok) {
            erro = std::strerror(errno);
            ok = false;
        }
        f_ = nullptr;
        return ok;
    }

private:
    std::FILE* f_ = nullptr;
};

// --mostrar-config: every group's server as the program will use it, never a password.
int mostrarConfiguracao(const Invocacao& inv)
{
    const std::string arquivo = db::locateSettingsFile(inv.config);
    std::string texto;
    try {
        texto = db::formatEndpoints(arquivo, rede::descreverRede(arquivo));
    } catch (const db::SettingsError& e) {
        escrever(stderr, QString::fromStdString(e.what()) + QLatin1Char('\n'));
        return saidaConfiguracao;
    }
    const Ajustes ajustes = lerAjustes(arquivo);
    if (!ajustes.erro.empty()) {
        escrever(stderr, QString::fromStdString(ajustes.erro) + QLatin1Char('\n'));
        return saidaConfiguracao;
    }
    escrever(stdout, QString::fromStdString(texto + descreverAjustes(ajustes)));
    return saidaSucesso;
}

// --historico [N]: the last runs, newest first.
int mostrarHistorico(const Invocacao& inv)
{
    // The history is where the settings say: settings that cannot be read
    // end here as they end every command.
    const std::string arquivo = db::locateSettingsFile(inv.config);
    try {
        if (arquivo.empty())
            db::checkSettings(db::EndpointSettings{arquivo, "central"});  // says that none was found
        db::readOptionFile(arquivo);
    } catch (const db::SettingsError& e) {
        escrever(stderr, QString::fromStdString(e.what()) + QLatin1Char('\n'));
        return saidaConfiguracao;
    }
    const Ajustes ajustes = lerAjustes(arquivo);
    if (!ajustes.erro.empty()) {
        escrever(stderr, QString::fromStdString(ajustes.erro) + QLatin1Char('\n'));
        return saidaConfiguracao;
    }
    const QString caminho = caminhoDoHistorico(ajustes.historico);
    const UltimasExecucoes u = lerUltimasExecucoes(caminho, inv.historico);
    if (!u.erro.empty()) {
        escrever(stderr, QString::fromStdString(u.erro) + QLatin1Char('\n'));
        return saidaErro;
    }
    if (u.linhas.empty())
        escrever(stdout, QString::fromUtf8("Nenhuma execução registrada em %1.\n").arg(caminho));
    else
        escrever(stdout, QString::fromStdString(cabecalhoDoHistorico()) + QLatin1Char('\n'));
    for (const std::string& l : u.linhas)
        escrever(stdout, QString::fromStdString(l) + QLatin1Char('\n'));
    if (u.ilegiveis > 0)
        escrever(stderr, QString::fromUtf8("%1 linha(s) ilegível(is) de %2 foram puladas.\n").arg(u.ilegiveis).arg(caminho),
                 Gravidade::Aviso);
    return saidaSucesso;
}

int semJanela(int argc, char* argv[], const Invocacao& inv)
{
    QCoreApplication app(argc, argv);
    QTranslator qtTexts;
    instalarTraducao(app, qtTexts);

    TelaDeTerminal::Opcoes t;
    t.tempos = inv.tempos;
    t.terminalNaEntrada = ehTerminal(stdin);
    t.terminalNaSaida = ehTerminal(stdout);
    t.terminalNosErros = ehTerminal(stderr);
    t.diario = ehODiario(stderr);
    if (t.terminalNaSaida)
        t.largura = larguraDoTerminal(stdout);
    t.detalhe = inv.silencioso  ? TelaDeTerminal::Detalhe::Silencioso
                : inv.detalhado ? TelaDeTerminal::Detalhe::Detalhado
                                : TelaDeTerminal::Detalhe::Etapas;
    // The files the command writes are checked before any server is contacted.
    ArquivoDeLog log;
    bool logRecusado = false;
    if (inv.log) {
        std::string erro;
        log.abrir(*inv.log, erro);
        if (!log) {
            escrever(stderr, QString::fromUtf8("Não foi possível abrir o arquivo de log %1 para acrescentar: %2.\n")
                                 .arg(QString::fromStdString(*inv.log), QString::fromStdString(erro)));
            // A pipe or a device: the run goes on without its log, and its status says so.
            if (!naoEhArquivoComum(*inv.log))
                return saidaUso;
            logRecusado = true;
        } else {
            t.log = log.get();
            t.nomeDoLog = *inv.log;
        }
    }
    if (inv.relatorio) {
        if (const std::string motivo = motivoParaNaoGravar(*inv.relatorio); !motivo.empty()) {
            escrever(stderr, QString::fromStdString(motivo) + QLatin1Char('\n'));
            return saidaUso;
        }
    }

    const std::string arquivo = db::locateSettingsFile(inv.config);
    const Ajustes ajustes = lerAjustes(arquivo);
    if (!ajustes.erro.empty()) {
        escrever(stderr, QString::fromStdString(ajustes.erro) + QLatin1Char('\n'));
        return saidaConfiguracao;
    }
    // The stores are those of the settings file; --filiais is checked against them.
    std::optional<rede::Rede> rede;
    try {
        rede.emplace(arquivo);
    } catch (const db::SettingsError& e) {
        escrever(stderr, QString::fromStdString(e.what()) + QLatin1Char('\n'));
        return saidaConfiguracao;
    }
    Invocacao completa = inv;
    if (const std::string erro = completarFiliais(completa, rede->lojas()); !erro.empty()) {
        escrever(stderr, QString::fromStdString(erro) + QStringLiteral("\nUse --help para ver as opções.\n"));
        return saidaUso;
    }
    cancelarNosSinais();
    int saida;
    bool logFalhou;
    {
        TelaDeTerminal tela(t);
        saida = executarSemJanela(completa, *rede, tela, ajustes);
        logFalhou = tela.logFalhou();  // said on standard error when it happened
    }
    if (logFalhou || logRecusado)
        saida = std::max(saida, int(saidaAvisos));
    // A log that lost its last lines is said too, and never ends in 0.
    if (std::string erro; !log.fechar(erro) && !logFalhou) {
        escrever(stderr, QString::fromUtf8("Não foi possível gravar no arquivo de log %1: %2.\n")
                             .arg(QString::fromStdString(*inv.log), QString::fromStdString(erro)));
        saida = std::max(saida, int(saidaAvisos));
    }
    return saida;
}

#if LUMIARA_JANELA
int comJanela(int argc, char* argv[], const Invocacao& inv)
{
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("replicador-lumiara"));
    QTranslator qtTexts;
    instalarTraducao(app, qtTexts);

    const std::string arquivo = db::locateSettingsFile(inv.config);
    const Ajustes ajustes = lerAjustes(arquivo);
    // A table of stores that does not read is told with the other settings
    // problems; the window then shows the chain's own four.
    rede::Lojas lojas = rede::Lojas::padrao();
    std::string erroDasLojas;
    try {
        lojas = rede::Lojas::lerDe(arquivo);
    } catch (const db::SettingsError& e) {
        erroDasLojas = e.what();
    }
    rede::Rede rede(arquivo, std::move(lojas));
    TForm1 Form1(rede);
    Form1.setAjustes(ajustes.historico, ajustes.limiteDeEncolhimento, ajustes.estrito, ajustes.diferencas);
    if (inv.manutencao)
        Form1.mostrarManutencao();
    if (const QScreen* tela = QGuiApplication::primaryScreen())
        Form1.move(tela->availableGeometry().center() - Form1.rect().center());
    Form1.show();

    // A settings problem is told at once; the window stays usable.
    QTimer::singleShot(0, &Form1, [&] {
        try {
            db::checkSettings(rede.central().settings());
            if (!ajustes.erro.empty())
                throw db::SettingsError(ajustes.erro);
            if (!erroDasLojas.empty())
                throw db::SettingsError(erroDasLojas);
        } catch (const db::SettingsError& e) {
            Form1.messageBox(e.what(), replication::tituloAtencao, replication::Botoes::Ok,
                             replication::Icone::Aviso);
        }
    });
    return app.exec();
}
#endif

}  // namespace

int main(int argc, char* argv[])
{
    // The passwords the process holds stay out of crash dumps.
    db::desativarDespejoDeMemoria();
    // On Windows the program starts without a console: what it prints and
    // asks goes to the one it was started from.
    prepararConsole();
    // The whole command line is read before anything else is done.
    const Analise analise = analisarLinhaDeComando(argumentosDoPrograma(argc, argv));
    if (!analise.invocacao) {
        escrever(stderr, QString::fromStdString(analise.erro)
                             + QStringLiteral("\nUse --help para ver as opções.\n"));
        return analise.saida;
    }
    const Invocacao& inv = *analise.invocacao;
    // The core's commands run without window; the front end does the rest itself.
    const Proprio* proprio = std::get_if<Proprio>(&inv.comando);
    if (!proprio)
        return semJanela(argc, argv, inv);
    switch (*proprio) {
    case Proprio::Ajuda:
        escrever(stdout, textoDeAjuda());
        return saidaSucesso;
    case Proprio::Versao:
        escrever(stdout, textoDeVersao() + QLatin1Char('\n'));
        return saidaSucesso;
    case Proprio::MostrarConfig:
        return mostrarConfiguracao(inv);
    case Proprio::Historico:
        return mostrarHistorico(inv);
    case Proprio::Janela:
#if LUMIARA_JANELA
        if (!haTela()) {
            escrever(stderr, QString::fromUtf8("Não há tela para abrir a janela (DISPLAY não está definido).\n"
                                               "Sem janela, use um comando: --atualizar, --fornecedores, "
                                               "--marcas ou --itens (veja --help).\n"));
            return saidaUso;
        }
        return comJanela(argc, argv, inv);
#else
        escrever(stderr, QString::fromUtf8("Este programa foi construído sem janela: use um comando "
                                           "(--atualizar, --fornecedores, --marcas ou --itens; veja --help).\n"));
        return saidaUso;
#endif
    }
    return saidaUso;
}
