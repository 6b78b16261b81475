#include "terminal.h"

#include "db/error.h"
#include "maintenance/manutencao.h"
#include "replication/atualizacao.h"

#include <algorithm>
#include <cctype>

#ifdef _WIN32
#include <io.h>
#define LUMIARA_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define LUMIARA_ISATTY(f) isatty(fileno(f))
#endif

using replication::Botoes;
using replication::Controle;
using replication::Desfecho;
using replication::Icone;
using replication::Resposta;

bool ehTerminal(std::FILE* f)
{
    return LUMIARA_ISATTY(f) != 0;
}

TelaDeTerminal::TelaDeTerminal(Opcoes opcoes, std::FILE* saida, std::FILE* erros, std::FILE* entrada)
    : opcoes_(std::move(opcoes)), saida_(saida), erros_(erros), entrada_(entrada)
{
    if (opcoes_.terminalNaSaida)
        gauge_.onRedraw = [this] { desenharBarra(); };
}

TelaDeTerminal::~TelaDeTerminal()
{
    terminarLinha();
    if (opcoes_.tempos)
        relatarTempos();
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
        if (etapa != "fim")
            std::fprintf(erros_, "tempo %s %.3f\n", etapa.c_str(), segundos);
    std::fflush(erros_);
}

bool TelaDeTerminal::checked(Controle c) const
{
    auto it = opcoes_.marcado.find(c);
    return it != opcoes_.marcado.end() && it->second;
}

void TelaDeTerminal::terminarLinha()
{
    if (barraAberta_) {
        std::fputc('\n', saida_);
        std::fflush(saida_);
        barraAberta_ = false;
    }
}

void TelaDeTerminal::desenharBarra()
{
    constexpr int largura = 30;
    const int percent = gauge_.percentDone();
    const int cheio = percent * largura / 100;
    std::string barra(std::size_t(cheio), '#');
    barra.append(std::size_t(largura - cheio), '.');
    std::string texto = status_;
    if (texto.size() > 44)
        texto.resize(44);
    std::fprintf(saida_, "\r%-44s [%s] %3d%%", texto.c_str(), barra.c_str(), percent);
    std::fflush(saida_);
    barraAberta_ = true;
}

void TelaDeTerminal::setStatus(const std::string& text)
{
    if (opcoes_.tempos)
        marcarEtapa(text);
    status_ = text;
    if (opcoes_.terminalNaSaida) {
        desenharBarra();
        return;
    }
    std::fprintf(saida_, "%s\n", text.c_str());
    std::fflush(saida_);
}

Resposta TelaDeTerminal::messageBox(const std::string& text, const std::string&, Botoes buttons, Icone icon,
                                    const std::string& detail)
{
    terminarLinha();
    if (buttons == Botoes::SimNao) {
        if (opcoes_.sim)
            return Resposta::Sim;
        if (!opcoes_.terminalNaEntrada) {
            std::fprintf(erros_, "%s\nSem terminal para responder: use --sim para confirmar.\n", text.c_str());
            recusou_ = true;
            return Resposta::Nao;
        }
        std::fprintf(erros_, "%s [s/N] ", text.c_str());
        std::fflush(erros_);
        char linha[64] = {};
        if (!std::fgets(linha, sizeof linha, entrada_))
            return Resposta::Nao;
        char c = char(std::tolower(static_cast<unsigned char>(linha[0])));
        return c == 's' || c == 'y' ? Resposta::Sim : Resposta::Nao;
    }
    std::FILE* destino = icon == Icone::Aviso || icon == Icone::Erro ? erros_ : saida_;
    std::fprintf(destino, "%s\n", text.c_str());
    if (!detail.empty())
        std::fprintf(erros_, "  (%s)\n", detail.c_str());
    std::fflush(destino);
    return Resposta::Ok;
}

namespace {

// A client-side failure to reach or log into a server.
bool falhaDeConexao(const db::DbError& e)
{
    return dynamic_cast<const db::SettingsError*>(&e) || (e.code() >= 2000 && e.code() < 3000) || e.code() == 1045
           || e.code() == 1044 || e.code() == 1049;
}

}  // namespace

int executarSemJanela(ComandoHeadless comando, db::Componentes& componentes, TelaDeTerminal& tela)
{
    Desfecho desfecho = Desfecho::Cancelado;
    try {
        switch (comando) {
        case ComandoHeadless::Atualizar:
            desfecho = replication::btnAtualizarClick(componentes, tela);
            break;
        case ComandoHeadless::Fornecedores:
            desfecho = maintenance::btnFornecedoreClick(componentes, tela);
            break;
        case ComandoHeadless::Marcas:
            desfecho = maintenance::btnMarcaClick(componentes, tela);
            break;
        case ComandoHeadless::Itens:
            desfecho = maintenance::Button1Click(componentes, tela);
            break;
        }
    } catch (const std::exception& e) {
        tela.terminarLinha();
        std::string texto = replication::textoDoErro(e.what());
        if (unsigned code = replication::codigoDoErro(e))
            texto += " (erro " + std::to_string(code) + ")";
        tela.messageBox(texto, "", Botoes::Ok, Icone::Erro);
        auto* db = dynamic_cast<const db::DbError*>(&e);
        return db && falhaDeConexao(*db) ? saidaSemConexao : saidaErro;
    }
    tela.terminarLinha();
    switch (desfecho) {
    case Desfecho::Concluido: return saidaSucesso;
    case Desfecho::SemConexao: return saidaSemConexao;
    case Desfecho::Cancelado: return saidaCancelado;
    }
    return saidaErro;
}
