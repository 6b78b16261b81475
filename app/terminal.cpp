#include "terminal.h"

#include "versao.h"

#include "db/connection.h"
#include "db/error.h"
#include "app/arquivos.h"
#include "app/encerramento.h"
#include "app/historico.h"
#include "maintenance/execucao.h"
#include "maintenance/manutencao.h"
#include "replication/comandos.h"
#include "replication/fases/atualizacao.h"
#include "replication/relatorio/json.h"
#include "replication/conferencia/previa.h"
#include "replication/relatorio/relatorio.h"
#include "replication/relatorio/saida.h"
#include "replication/conferencia/verificacao.h"
#include "replication/explicacao.h"

#include <QSysInfo>

#include <algorithm>
#include <cctype>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define LUMIARA_ISATTY(f) _isatty(_fileno(f))
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#define LUMIARA_ISATTY(f) isatty(fileno(f))
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

using replication::Botoes;
using replication::Desfecho;
using replication::Icone;
using replication::Resposta;

bool ehTerminal(std::FILE* f)
{
    return LUMIARA_ISATTY(f) != 0;
}

int larguraDoTerminal(std::FILE* f)
{
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (GetConsoleScreenBufferInfo(h, &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize w{};
    if (ioctl(fileno(f), TIOCGWINSZ, &w) == 0 && w.ws_col > 0)
        return w.ws_col;
#endif
    if (const char* c = std::getenv("COLUMNS")) {
        const int n = std::atoi(c);
        if (n > 0)
            return n;
    }
    return 80;
}

bool ehODiario(std::FILE* f)
{
#ifdef _WIN32
    (void)f;
    return false;
#else
    const char* fluxo = std::getenv("JOURNAL_STREAM");
    if (!fluxo || !*fluxo)
        return false;
    unsigned long long dispositivo = 0, inode = 0;
    char resto = 0;
    if (std::sscanf(fluxo, "%llu:%llu%c", &dispositivo, &inode, &resto) != 2)
        return false;
    struct stat st {};
    if (fstat(fileno(f), &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == dispositivo
           && static_cast<unsigned long long>(st.st_ino) == inode;
#endif
}

std::string comPrioridade(const std::string& texto, Gravidade g, bool diario)
{
    if (!diario)
        return texto;
    const char* prefixo = g == Gravidade::Erro ? "<3>" : g == Gravidade::Aviso ? "<4>" : "<6>";
    std::string out;
    std::size_t i = 0;
    while (i < texto.size()) {
        const std::size_t fim = texto.find('\n', i);
        out += prefixo;
        if (fim == std::string::npos) {
            out.append(texto, i, std::string::npos);
            break;
        }
        out.append(texto, i, fim - i + 1);
        i = fim + 1;
    }
    return out;
}

std::size_t caracteres(const std::string& utf8)
{
    std::size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

namespace {

// The first `n` characters of a UTF-8 text.
std::string primeiros(const std::string& utf8, std::size_t n)
{
    std::size_t i = 0, vistos = 0;
    for (; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && vistos++ == n)
            break;
    return utf8.substr(0, i);
}

}  // namespace

TelaDeTerminal::TelaDeTerminal(Opcoes opcoes, std::FILE* saida, std::FILE* erros, std::FILE* entrada)
    : opcoes_(std::move(opcoes)), saida_(saida), erros_(erros), entrada_(entrada)
{
    if (opcoes_.terminalNaSaida)
        gauge_.onRedraw = [this] {
            gaugeAndou_ = true;
            desenharBarra();
        };
    if (opcoes_.terminalNaSaida && opcoes_.detalhe == Detalhe::Etapas)
        vigiaDasEsperas_ = std::thread([this] { vigiarEsperas(); });
}

TelaDeTerminal::~TelaDeTerminal()
{
    if (vigiaDasEsperas_.joinable()) {
        {
            const std::lock_guard<std::mutex> l(vigia_);
            parar_ = true;
        }
        acordar_.notify_all();
        vigiaDasEsperas_.join();
    }
    encerrar();
    if (opcoes_.tempos)
        relatarTempos();
}

void TelaDeTerminal::vigiarEsperas()
{
    using namespace std::chrono;
    constexpr auto aPartirDe = seconds(2);
    std::unique_lock<std::mutex> l(vigia_);
    while (!acordar_.wait_for(l, milliseconds(250), [this] { return parar_; })) {
        const std::optional<db::Espera> espera = db::esperaMaisLonga();
        if (!espera)
            continue;
        const auto passou = steady_clock::now() - espera->desde;
        if (passou < aPartirDe)
            continue;
        const std::lock_guard<std::recursive_mutex> d(desenho_);
        if (!barraAberta_)
            continue;  // a message stands on the last line: it stays
        desenharBarra(percentDaBarra_, status_ + " (aguardando " + espera->servidor + " há "
                                           + std::to_string(duration_cast<seconds>(passou).count()) + " s)");
    }
}

void TelaDeTerminal::linhaComHora(std::FILE* f, const std::string& texto, bool comHora, Gravidade g)
{
    const std::lock_guard<std::recursive_mutex> d(desenho_);
    std::string linha = comHora ? replication::horaIso() + " " + texto : texto;
    linha += '\n';
    if (f == erros_)
        linha = comPrioridade(linha, g, opcoes_.diario);
    std::fputs(linha.c_str(), f);
    std::fflush(f);
    if (f == opcoes_.log)
        conferirLog();
}

void TelaDeTerminal::conferirLog()
{
    if (erroDoLog_ || !std::ferror(opcoes_.log))
        return;
    erroDoLog_ = errno ? errno : EIO;
    // Said once, at once, where the operator sees it (never into the log itself).
    terminarLinha();
    linhaComHora(erros_, "Não foi possível gravar no arquivo de log " + opcoes_.nomeDoLog + ": "
                                  + std::strerror(erroDoLog_) + ".",
                 !opcoes_.terminalNosErros, Gravidade::Aviso);
}

namespace {

// The step a status text belongs to: the text before its counters.
std::string rotuloDaEtapa(const std::string& status)
{
    std::string etapa = status.substr(0, status.find_first_of("0123456789"));
    while (!etapa.empty() && etapa.back() == ' ')
        etapa.pop_back();
    return etapa;
}

}  // namespace

void TelaDeTerminal::registrarEtapa(const std::string& status)
{
    if (opcoes_.detalhe == Detalhe::Silencioso)
        return;
    auto escrever = [this](const std::string& linha) {
        if (!opcoes_.terminalNaSaida)
            linhaComHora(saida_, linha, true);
        if (opcoes_.log)
            linhaComHora(opcoes_.log, linha, true);
    };
    if (opcoes_.detalhe == Detalhe::Detalhado) {
        escrever(status);
        return;
    }
    const int decimo = gauge_.percentDone() / 10;
    const std::string etapa = rotuloDaEtapa(status);
    if (etapa != etapaDasLinhas_ || ultimoStatus_.empty()) {
        encerrar();
        etapaDasLinhas_ = etapa;
        decimo_ = decimo;
        ultimoStatus_ = status;
        etapaAndou_ = false;
        inicioDaEtapaDasLinhas_ = std::chrono::steady_clock::now();
        escrever(status);
        return;
    }
    ultimoStatus_ = status;
    etapaAndou_ = true;
    if (decimo > decimo_ && decimo < 10) {
        decimo_ = decimo;
        escrever(status + " (" + std::to_string(decimo * 10) + "%)");
    }
}

void TelaDeTerminal::encerrar()
{
    // The step under way ended: its bar is left at 100 %, unless an error
    // stopped it.
    if (barraAberta_ && !erroNaEtapa_)
        desenharBarra(100);
    terminarLinha();
    // A step of one status line ends where the next begins.
    const bool fecha = !ultimoStatus_.empty() && etapaAndou_ && opcoes_.detalhe == Detalhe::Etapas;
    const std::string ultimo = std::move(ultimoStatus_);
    ultimoStatus_.clear();
    if (!fecha)
        return;
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicioDaEtapaDasLinhas_).count();
    char seg[32];
    std::snprintf(seg, sizeof seg, "%.1f", s);
    for (char* c = seg; *c; ++c)
        if (*c == '.')
            *c = ',';
    const std::string linha = ultimo + (erroNaEtapa_ ? " (" : " (100%, ") + "fim da etapa, " + seg + " s)";
    if (!opcoes_.terminalNaSaida)
        linhaComHora(saida_, linha, true);
    if (opcoes_.log)
        linhaComHora(opcoes_.log, linha, true);
}

void TelaDeTerminal::relatorio(const std::string& tabela)
{
    encerrar();
    std::fputs(tabela.c_str(), saida_);
    std::fflush(saida_);
    if (opcoes_.log) {
        linhaComHora(opcoes_.log, "Relatório", true);
        std::fputs(tabela.c_str(), opcoes_.log);
        std::fflush(opcoes_.log);
        conferirLog();
    }
}

void TelaDeTerminal::aviso(const std::string& texto, Gravidade g)
{
    terminarLinha();
    linhaComHora(erros_, texto, !opcoes_.terminalNosErros, g);
    if (opcoes_.log)
        linhaComHora(opcoes_.log, texto, true);
}

void TelaDeTerminal::marcarEtapa(const std::string& status)
{
    std::string etapa = status.substr(0, status.find_first_of("0123456789"));
    while (!etapa.empty() && etapa.back() == ' ')
        etapa.pop_back();
    for (char& c : etapa)
        if (c == ' ')
            c = '_';
    if (etapa == etapa_)
        return;
    auto agora = std::chrono::steady_clock::now();
    double segundos = std::chrono::duration<double>(agora - inicioEtapa_).count();
    auto it = std::find_if(tempos_.begin(), tempos_.end(), [&](const auto& t) { return t.first == etapa_; });
    if (it == tempos_.end())
        tempos_.emplace_back(etapa_, segundos);
    else
        it->second += segundos;
    etapa_ = etapa;
    inicioEtapa_ = agora;
}

void TelaDeTerminal::relatarTempos()
{
    marcarEtapa("fim");
    for (const auto& [etapa, segundos] : tempos_)
        if (etapa != "fim") {
            char linha[512];
            std::snprintf(linha, sizeof linha, "tempo %s %.3f\n", etapa.c_str(), segundos);
            std::fputs(comPrioridade(linha, Gravidade::Informacao, opcoes_.diario).c_str(), erros_);
        }
    std::fflush(erros_);
}

void TelaDeTerminal::terminarLinha()
{
    const std::lock_guard<std::recursive_mutex> d(desenho_);
    if (barraAberta_) {
        std::fputc('\n', saida_);
        std::fflush(saida_);
        barraAberta_ = false;
    }
}

int TelaDeTerminal::percentDaEtapa() const
{
    // A step that has not moved the gauge yet has done none of its part.
    return gaugeAndou_ ? gauge_.percentDone() : 0;
}

void TelaDeTerminal::desenharBarra()
{
    desenharBarra(percentDaEtapa());
}

void TelaDeTerminal::desenharBarra(int percent)
{
    const std::lock_guard<std::recursive_mutex> d(desenho_);
    desenharBarra(percent, status_);
}

void TelaDeTerminal::desenharBarra(int percent, const std::string& texto)
{
    const std::lock_guard<std::recursive_mutex> d(desenho_);
    percentDaBarra_ = percent;
    // One column short of the terminal's width, so that the line never
    // wraps: the status, padded by characters, then " [###...]  42%".
    const int colunas = std::max(opcoes_.largura - 1, 20);
    const int largura = std::clamp(colunas / 3, 5, 30);
    const std::size_t espacoDoTexto = std::size_t(colunas - largura - 8);
    const int cheio = percent * largura / 100;
    std::string linha = "\r" + primeiros(texto, espacoDoTexto);
    linha.append(espacoDoTexto - caracteres(linha) + 1, ' ');
    linha += " [";
    linha.append(std::size_t(cheio), '#');
    linha.append(std::size_t(largura - cheio), '.');
    char pct[8];
    std::snprintf(pct, sizeof pct, "] %3d%%", percent);
    linha += pct;
    std::fputs(linha.c_str(), saida_);
    std::fflush(saida_);
    barraAberta_ = true;
}

void TelaDeTerminal::setStatus(const std::string& text)
{
    const std::lock_guard<std::recursive_mutex> d(desenho_);
    if (opcoes_.tempos)
        marcarEtapa(text);
    const std::string etapa = rotuloDaEtapa(text);
    const bool novaEtapa = etapa != etapaDaBarra_ || status_.empty();
    // The step before ends here (its last line, its bar at 100 %).
    if (novaEtapa && barraAberta_ && opcoes_.detalhe == Detalhe::Etapas)
        encerrar();
    registrarEtapa(text);
    if (novaEtapa) {
        etapaDaBarra_ = etapa;
        gaugeAndou_ = false;
        erroNaEtapa_ = false;
    }
    status_ = text;
    if (!opcoes_.terminalNaSaida || opcoes_.detalhe == Detalhe::Silencioso)
        return;
    if (opcoes_.detalhe == Detalhe::Detalhado) {
        std::fputs(text.c_str(), saida_);
        std::fputc('\n', saida_);
        std::fflush(saida_);
        return;
    }
    desenharBarra();
}

bool TelaDeTerminal::perguntar(const std::string& pergunta, bool sim)
{
    terminarLinha();
    if (!opcoes_.terminalNaEntrada) {
        // Nobody can answer: what was not done, and how to have it done.
        aviso("Nada foi feito: sem terminal para responder a \"" + pergunta
                  + "\". Para confirmar sem terminal, use --sim.",
              Gravidade::Erro);
        return false;
    }
    std::fprintf(erros_, "%s %s ", pergunta.c_str(), sim ? "[S/n]" : "[s/N]");
    std::fflush(erros_);
    char linha[64] = {};
    // The input closed is no answer: nothing is done.
    if (!std::fgets(linha, sizeof linha, entrada_))
        return false;
    const char* p = linha;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '\n' || *p == '\r' || *p == '\0')
        return sim;
    char c = char(std::tolower(static_cast<unsigned char>(*p)));
    return c == 's' || c == 'y';
}

Resposta TelaDeTerminal::messageBox(const std::string& text, const std::string&, Botoes buttons, Icone icon,
                                    const std::string& detail)
{
    terminarLinha();
    if (buttons == Botoes::SimNao)
        return perguntar(text, replication::simPorPadrao(text, buttons)) ? Resposta::Sim : Resposta::Nao;
    if (buttons == Botoes::SimNaoPadraoNao) {
        // A question whose safe answer is No is never answered Yes here:
        // only a --forcar given beforehand goes past it. The detail says
        // so in place of the question; no one is asked.
        erroNaEtapa_ = true;
        aviso(detail.empty() ? text : detail, Gravidade::Erro);
        return Resposta::Nao;
    }
    if (icon == Icone::Aviso || icon == Icone::Erro) {
        const Gravidade g = icon == Icone::Erro ? Gravidade::Erro : Gravidade::Aviso;
        erroNaEtapa_ = erroNaEtapa_ || icon == Icone::Erro;
        aviso(text, g);
        if (!detail.empty())
            aviso("  (" + detail + ")", g);
        return Resposta::Ok;
    }
    // A command's own news ("São Pedro atualizado"): with the status lines.
    if (opcoes_.detalhe != Detalhe::Silencioso)
        linhaComHora(saida_, text, !opcoes_.terminalNaSaida);
    if (opcoes_.log)
        linhaComHora(opcoes_.log, text, true);
    return Resposta::Ok;
}

namespace {

// A file the command writes could not be written: said on standard error,
// and the exit status is at least that of a run with warnings.
int semOArquivo(TelaDeTerminal& tela, const std::string& motivo, int saida)
{
    tela.aviso(motivo, Gravidade::Aviso);
    return std::max(saida, int(saidaAvisos));
}

// The report, when asked for: written whole or not at all.
int gravarRelatorio(const Invocacao& inv, TelaDeTerminal& tela, const std::string& texto, int saida)
{
    if (!inv.relatorio)
        return saida;
    const std::string motivo = gravarInteiro(*inv.relatorio, texto);
    return motivo.empty() ? saida : semOArquivo(tela, motivo, saida);
}

}  // namespace

namespace {

// The error of a command as standard error shows it: where, what, the
// server's number; a server's failure the library words in English is told
// in Portuguese first, its words and number below it.
void contarErro(TelaDeTerminal& tela, rede::Rede& rede, const std::exception& e)
{
    tela.terminarLinha();
    const replication::ErroExplicado explicado = replication::explicarErro(e, rede);
    if (!explicado.detalhe.empty()) {
        tela.messageBox(explicado.texto, "", Botoes::Ok, Icone::Erro, explicado.detalhe);
        return;
    }
    std::string texto = replication::textoDoErro(e.what());
    if (unsigned code = replication::codigoDoErro(e); code && texto.find("(erro " + std::to_string(code) + ")") == std::string::npos)
        texto += " (erro " + std::to_string(code) + ")";
    const std::string onde = replication::ondeFoiOErro(e);
    if (!onde.empty())
        texto = onde + ": " + texto;
    // On a terminal it fits 80 columns, as the report does.
    if (ehTerminal(stderr))
        texto = replication::quebrar(texto, 80, "  ");
    tela.messageBox(texto, "", Botoes::Ok, Icone::Erro);
}

// Where a report was made: the program's version, the machine, the settings.
void contarOrigem(replication::Json& j, const Ajustes& ajustes)
{
    j.chave("versao").valor(LUMIARA_VERSAO);
    j.chave("maquina").valor(QSysInfo::machineHostName().toStdString());
    if (!ajustes.arquivo.empty())
        j.chave("configuracao").valor(ajustes.arquivo);
}

void listarOpcoes(replication::Json& j, const std::vector<std::string>& opcoes)
{
    j.chave("opcoes").abrirLista();
    for (const std::string& o : opcoes)
        j.valor(o);
    j.fecharLista();
}

// A verification or a preview, done: the grid for standard output, the
// status, and its members for a report.
struct Comparado {
    std::string texto;
    int saida = saidaSucesso;
    std::string resultado;  // concluido, diferencas, falhou
    std::string erro;
    std::optional<replication::ResultadoVerificacao> verificacao;
    std::optional<replication::ResultadoPrevia> previa;

    void escrever(replication::Json& j) const
    {
        if (verificacao)
            replication::escrever(j, *verificacao);
        if (previa)
            replication::escrever(j, *previa);
    }
};

// Writes nothing to any store.
Comparado compararAgora(const Invocacao& inv, rede::Rede& rede, TelaDeTerminal& tela, bool verificacao,
                        const std::vector<std::string>& tabelas)
{
    const std::vector<std::string> filiais = replication::filiaisMarcadas(rede.lojas(), inv.pedido);
    Comparado c;
    try {
        if (verificacao) {
            c.verificacao = replication::verificar(rede, filiais, tela, tabelas);
            c.texto = replication::textoDaGrade(replication::gradeDe(*c.verificacao))
                      + replication::textoDosExemplos(*c.verificacao);
            c.saida = c.verificacao->igual() ? saidaSucesso : saidaDiferencas;
            c.resultado = c.verificacao->igual() ? "concluido" : "diferencas";
        } else {
            c.previa = replication::prever(rede, filiais, inv.pedido.produtos, inv.pedido.precos, tela);
            c.texto = replication::textoDaGrade(replication::gradeDe(*c.previa)) + replication::textoDoResumo(*c.previa);
            c.resultado = "concluido";
        }
    } catch (const std::exception& e) {
        contarErro(tela, rede, e);
        c.saida = maintenance::saidaDoErro(e, false);
        c.resultado = "falhou";
        c.erro = e.what();
    }
    return c;
}

// A verification or a preview: the grid on standard output, the JSON in
// --relatorio.
int comparar(const Invocacao& inv, rede::Rede& rede, TelaDeTerminal& tela, bool verificacao,
             const std::vector<std::string>& tabelas, const Ajustes& ajustes)
{
    const std::string inicio = replication::horaIso();
    const Comparado c = compararAgora(inv, rede, tela, verificacao, tabelas);
    replication::Json j(2);
    j.abrirObjeto();
    j.chave("comando").valor(
        replication::definicao(verificacao ? replication::Comando::Verificar : replication::Comando::Previa).nome);
    contarOrigem(j, ajustes);
    j.chave("inicio").valor(inicio);
    j.chave("fim").valor(replication::horaIso());
    j.chave("resultado").valor(c.resultado);
    j.chave("saida").valor(c.saida);
    if (!c.erro.empty())
        j.chave("erro").valor(c.erro);
    listarOpcoes(j, inv.opcoes);
    c.escrever(j);
    j.fecharObjeto();
    tela.relatorio(c.texto);
    return gravarRelatorio(inv, tela, j.texto() + "\n", c.saida);
}

// The end of a command as the terminal shows it: the error on standard
// error, the report on standard output (and in the log).
class FrenteDoTerminal : public FrenteDoComando {
public:
    FrenteDoTerminal(TelaDeTerminal& tela, rede::Rede& rede) : tela_(tela), rede_(rede) {}
    void falhou(const std::exception& e) override
    {
        // Settings that cannot be used stop the command before any server:
        // on a screen that shows the report too, its "Erro:" line says it once.
        if (dynamic_cast<const db::SettingsError*>(&e) && ehTerminal(stdout) && ehTerminal(stderr))
            return;
        contarErro(tela_, rede_, e);
    }
    void relatorio(const replication::Relatorio& r) override { tela_.relatorio(r.tabela()); }
    void aviso(const std::string& texto) override { tela_.aviso(texto, Gravidade::Aviso); }

private:
    TelaDeTerminal& tela_;
    rede::Rede& rede_;
};

}  // namespace

int executarSemJanela(const Invocacao& inv, rede::Rede& rede, TelaDeTerminal& tela,
                      const Ajustes& ajustes)
{
    const auto* comando = std::get_if<replication::Comando>(&inv.comando);
    if (!comando)
        return saidaUso;
    if (*comando == replication::Comando::Verificar)
        return comparar(inv, rede, tela, true, replication::tabelasDaCorrida, ajustes);
    if (*comando == replication::Comando::Previa)
        return comparar(inv, rede, tela, false, {}, ajustes);
    // A question the window does not ask (the item refresh's): here nothing
    // is written without a Yes, like every other command.
    const replication::DefinicaoDeComando& definicao = replication::definicao(*comando);
    if (!definicao.perguntaNaJanela && !definicao.pergunta.empty() && !inv.pedido.confirmado
        && !tela.perguntar(std::string(definicao.pergunta), definicao.simPorPadrao))
        return saidaCancelado;

    replication::Pedido pedido = inv.pedido;
    pedido.limiteDeEncolhimento = ajustes.limiteDeEncolhimento;
    pedido.estrito = pedido.estrito || ajustes.estrito;
    // The option says how the update run sends; without one, the settings.
    if (*comando == replication::Comando::Atualizar)
        pedido.soDiferencas = inv.pedido.soDiferencas || (ajustes.diferencas && !inv.completa);
    replication::Relatorio relatorio;
    std::exception_ptr erro;
    try {
        maintenance::executar(*comando, rede, tela, pedido, relatorio);
    } catch (...) {
        erro = std::current_exception();
    }
    relatorio.versao = LUMIARA_VERSAO;
    relatorio.maquina = QSysInfo::machineHostName().toStdString();
    relatorio.configuracao = ajustes.arquivo;
    if (!inv.opcoes.empty()) {
        relatorio.opcoes = inv.opcoes;
        // A run that sent only what differs says so, even when the settings chose it.
        if (relatorio.soDiferencas
            && std::find(relatorio.opcoes.begin(), relatorio.opcoes.end(), "--so-diferencas") == relatorio.opcoes.end())
            relatorio.opcoes.push_back("--so-diferencas");
    }
    FrenteDoTerminal frente(tela, rede);
    int saida = encerrarComando(relatorio, erro, ajustes.historico, frente);

    // --atualizar --verificar: the stores against the head office, right
    // after a run that ended; the report holds both.
    std::optional<Comparado> verificacao;
    if (inv.verificarDepois && (relatorio.saida == saidaSucesso || relatorio.saida == saidaAvisos)) {
        verificacao = compararAgora(inv, rede, tela, true,
                                    replication::tabelasDaCorridaCom(inv.pedido.produtos, inv.pedido.precos));
        tela.relatorio(verificacao->texto);
    }
    saida = gravarRelatorio(inv, tela, relatorio.json([&](replication::Json& j) {
        if (!verificacao)
            return;
        verificacao->escrever(j);
        j.chave("verificacao_resultado").valor(verificacao->resultado);
        if (!verificacao->erro.empty())
            j.chave("verificacao_erro").valor(verificacao->erro);
    }), saida);
    if (verificacao && verificacao->saida != saidaSucesso)
        return std::max(verificacao->saida, saida);
    return saida;
}
