// Times the verification, the preview and the safety rails on the servers
// of a settings file, and prints the grids: the companion of run.sh for
// "how long does it take to check four stores".
//
//     verificacao --config FILE [--filiais juazeiro,crato,...]
//
// Prints "tempo verificacao S", "tempo previa S", "tempo travas S" on
// standard error and, on POSIX systems, the peak resident memory.

#include "replication/conferencia/previa.h"
#include "replication/relatorio/saida.h"
#include "replication/travas/travas.h"
#include "replication/conferencia/verificacao.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

class TelaMuda : public replication::Tela {
public:
    bool checked(replication::Controle) const override { return true; }
    void setEnabled(replication::Controle, bool) override {}
    void setLojaEnabled(const std::string&, bool) override {}
    // Reports how long each step took (a step is the status text without
    // its trailing count).
    void setStatus(const std::string& texto) override
    {
        const std::string passo = texto.substr(0, texto.find_last_not_of("0123456789 ") + 1);
        const auto agora = std::chrono::steady_clock::now();
        if (passo != passo_) {
            if (!passo_.empty())
                std::fprintf(stderr, "  %-32s %.3f\n", passo_.c_str(),
                             std::chrono::duration<double>(agora - inicio_).count());
            passo_ = passo;
            inicio_ = agora;
        }
    }
    replication::Gauge& gauge() override { return gauge_; }
    void processMessages() override {}
    replication::Resposta messageBox(const std::string&, const std::string&, replication::Botoes,
                                     replication::Icone, const std::string&) override
    {
        return replication::Resposta::Nao;
    }

private:
    replication::Gauge gauge_;
    std::string passo_;
    std::chrono::steady_clock::time_point inicio_;
};

template <class F>
double cronometrar(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string config;
    std::vector<std::string> filiais;  // every store of the settings' table when none is named
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--config" && i + 1 < argc) {
            config = argv[++i];
        } else if (a == "--filiais" && i + 1 < argc) {
            filiais.clear();
            std::istringstream in(argv[++i]);
            for (std::string f; std::getline(in, f, ',');)
                filiais.push_back(f);
        } else {
            std::cerr << "uso: verificacao --config ARQUIVO [--filiais juazeiro,crato,...]\n";
            return 2;
        }
    }
    if (config.empty()) {
        std::cerr << "uso: verificacao --config ARQUIVO [--filiais juazeiro,crato,...]\n";
        return 2;
    }
    try {
        rede::Rede c(config);
        if (filiais.empty())
            filiais = c.lojas().ids();
        TelaMuda tela;
        std::vector<replication::Violacao> travas;
        const double tTravas = cronometrar(
            [&] { travas = replication::verificarTravas(c, replication::Comando::Atualizar, filiais, true); });
        replication::ResultadoVerificacao v;
        const double tVerificacao = cronometrar([&] { v = replication::verificar(c, filiais, tela); });
        replication::ResultadoPrevia p;
        const double tPrevia = cronometrar([&] { p = replication::prever(c, filiais, true, true, tela); });

        std::cout << replication::textoDaGrade(replication::gradeDe(v)) << '\n'
                  << replication::textoDaGrade(replication::gradeDe(p)) << replication::textoDoResumo(p);
        for (const auto& t : travas)
            std::cout << t.texto << '\n';
        std::fprintf(stderr, "tempo travas %.3f\ntempo verificacao %.3f\ntempo previa %.3f\n", tTravas, tVerificacao,
                     tPrevia);
#ifndef _WIN32
        rusage uso{};
        getrusage(RUSAGE_SELF, &uso);
        std::fprintf(stderr, "pico de memoria %.1f MiB\n", double(uso.ru_maxrss) / 1024.0);
#endif
        return v.igual() ? 0 : 9;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 4;
    }
}
