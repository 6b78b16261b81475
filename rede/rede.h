#pragma once

// The network of stores: the head office's connection and, for every store
// of the table, its connections. It lives as long as the window (or the
// headless front end) that owns it, so connections stay open from one
// command to the next. Nothing connects here: each connection opens on its
// first use, and a command reconnects the dead ones at its start.

#include "lojas.h"

#include "db/connection.h"
#include "db/endpoints.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rede {

// One store on the network.
struct Ponto {
    Ponto(const Loja& loja, const std::string& arquivo);
    Ponto(const Ponto&) = delete;
    Ponto& operator=(const Ponto&) = delete;

    const Loja& loja;
    db::Connection conexao;                           // its group, [crato]
    std::unique_ptr<db::Connection> segundoConjunto;  // [crato-lote], for the item refresh; none without it
};

class Rede {
public:
    // The stores of the settings file's table (Lojas::lerDe: throws
    // db::SettingsError for a `lojas` that does not read).
    explicit Rede(const std::string& arquivo);
    Rede(const std::string& arquivo, Lojas lojas);
    Rede(const Rede&) = delete;
    Rede& operator=(const Rede&) = delete;

    const std::string& settingsFile() const { return arquivo_; }
    const Lojas& lojas() const { return lojas_; }

    db::Connection& central() { return *central_; }

    // The store of this id; std::invalid_argument, with a text for the
    // operator, for an id the table does not have.
    Ponto& ponto(std::string_view id);
    // The stores `atendidas` selects, in the order of `fase`.
    std::vector<Ponto*> emOrdem(Fase fase, Atendidas atendidas = Atendidas::Todas);
    // Every store's connections, the main ones first.
    std::vector<db::Connection*> conexoesDasLojas();

private:
    std::string arquivo_;
    Lojas lojas_;
    std::unique_ptr<db::Connection> central_;
    std::vector<std::unique_ptr<Ponto>> pontos_;
};


// Every settings group the network uses, as --mostrar-config lists them:
// central, every store's own group, then every second-set group.
std::vector<db::Grupo> gruposDaRede(const Lojas& lojas);

// Those groups as the settings file `arquivo` describes them, its own `lojas`
// included (db::SettingsError for a file that cannot be used).
std::vector<db::EndpointDescription> descreverRede(const std::string& arquivo);

}  // namespace rede
