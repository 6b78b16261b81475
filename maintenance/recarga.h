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

namespace maintenance {

using replication::Controle;

// What tells one reload from another; the story is the same for all.
struct Recarga {
    replication::Comando comando;                // its question, its rails, its step's name
    db::Query& origem;                           // head-office rows
    std::string_view esvaziar;                   // empties the branch's table
    std::span<const replication::Coluna> insert; // the insert, line by line
    std::string_view atualizando;                // status text, followed by the branch
    std::string_view concluida;                  // closing status text
    Controle botao;                              // the command's own button
};

// Ask, lock, read the head office, compose the insert, reload Juazeiro,
// Crato and São Pedro (each checked one), unlock, report.
Desfecho recarregar(db::Componentes& componentes, Tela& tela, const Pedido& pedido, const Recarga& recarga);

// Checks the settings of the head office and of every checked branch (main
// or second set), then connects them all, before anything is written. A
// server that cannot be reached raises db::ConnectError.
void prepararServidores(db::Componentes& componentes, const Pedido& pedido, bool segundoConjunto);

// Before the first write: the checks of db::verificarAntesDeEscrever on the
// head office and on the checked ones of `filiais` (their main-set
// connection, or their second-set one), for the one table the command
// reloads. Throws db::SafetyError.
void verificarServidores(db::Componentes& componentes, const Pedido& pedido,
                         std::initializer_list<const replication::Filial*> filiais, bool segundoConjunto,
                         const std::string& tabela);

// The controls a maintenance command locks while it runs, in locking order.
std::array<Controle, 7> controlesTravados(Controle botao);
void habilitar(Tela& tela, std::span<const Controle> controles, bool enabled);

// Gives the locked controls back when the command leaves, at its end
// (`agora`) or on an error's way out.
class Destravar {
public:
    Destravar(Tela& tela, std::span<const Controle> controles) : tela_(tela), controles_(controles) {}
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
    std::span<const Controle> controles_;
    bool feito_ = false;
};

}  // namespace maintenance
