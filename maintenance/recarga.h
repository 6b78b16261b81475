#pragma once

// The whole-table reload that the supplier and brand refreshes share, and the
// locking common to the three maintenance commands.

#include "manutencao.h"
#include "replication/colunas.h"
#include "replication/comandos.h"

#include <array>
#include <initializer_list>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace maintenance {

using replication::Controle;

// What tells one reload from another; the story is the same for all.
struct Recarga {
    replication::Comando comando;                // its question, its stores, its rails, its step's name
    std::string_view leitura;                    // reads the head-office rows
    std::string_view esvaziar;                   // empties the branch's table
    std::span<const replication::Coluna> insert; // the insert, line by line
    std::string_view atualizando;                // status text, followed by the branch
    std::string_view concluida;                  // closing status text
    Controle botao;                              // the command's own button
};

// Ask, lock, read the head office, compose the insert, reload every checked
// store the refreshes serve (Juazeiro, Crato, São Pedro and the stores the
// settings add), unlock, report.
Desfecho recarregar(rede::Rede& rede, Tela& tela, const Pedido& pedido, const Recarga& recarga);

// The checked stores `atendidas` selects, in the order of `fase`.
std::vector<rede::Ponto*> servidas(rede::Rede& rede, const Pedido& pedido, rede::Fase fase,
                                   rede::Atendidas atendidas);

// Checks the settings of the head office and of every checked store the
// command serves (main or second set), then connects them all, before
// anything is written. A server that cannot be reached raises
// db::ConnectError.
void prepararServidores(rede::Rede& rede, const std::vector<rede::Ponto*>& lojas, bool segundoConjunto);

// Before the first write: the checks of db::verificarAntesDeEscrever on the
// head office and on `lojas` (their main-set connection, or their
// second-set one), for the one table the command reloads. Throws
// db::SafetyError.
void verificarServidores(rede::Rede& rede, const std::vector<rede::Ponto*>& lojas, bool segundoConjunto,
                         const std::string& tabela);

// What a maintenance command locks while it runs, in locking order: the
// check boxes of the stores it serves, then the options, "Atualizar" and
// its own button.
struct Travados {
    std::vector<std::string> lojas;
    std::array<Controle, 4> controles;
};
Travados controlesTravados(const rede::Lojas& lojas, rede::Atendidas atendidas, Controle botao);
void habilitar(Tela& tela, const Travados& travados, bool enabled);

// Gives the locked controls back when the command leaves, at its end
// (`agora`) or on an error's way out.
class Destravar {
public:
    Destravar(Tela& tela, const Travados& controles) : tela_(tela), controles_(controles) {}
    ~Destravar() { agora(); }
    Destravar(const Destravar&) = delete;
    Destravar& operator=(const Destravar&) = delete;
    void agora()
    {
        if (!feito_)
            habilitar(tela_, controles_, true);
        feito_ = true;
    }

private:
    Tela& tela_;
    const Travados& controles_;
    bool feito_ = false;
};

}  // namespace maintenance
