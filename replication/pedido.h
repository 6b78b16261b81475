#pragma once

#include "tela.h"

namespace replication {

// What a command is asked to do: which branches, which options, and the
// answers given in advance. The window fills it from its check boxes when a
// button is clicked; the command line from its options.
struct Pedido {
    bool juazeiro = true;
    bool crato = true;
    bool saoPedro = true;
    bool cd = true;
    bool produtos = true;     // copy the product catalogue (cbProdutos)
    bool precos = true;       // copy the price tables (cbPreco)
    bool confirmado = false;  // the command's question was answered Yes beforehand (--sim)
    bool forcar = false;      // go on past the safety rails without asking (--forcar)
    bool estrito = false;     // a value a store's column cannot hold fails its product or table (--estrito)
    double limiteDeEncolhimento = 0.5;  // the share of a branch's rows a reload may take away unasked

    // Whether the branch of this check box is served.
    bool marcada(Controle checkBox) const
    {
        switch (checkBox) {
        case Controle::cbJuazeiro: return juazeiro;
        case Controle::cbCrato: return crato;
        case Controle::cbSaoPedro: return saoPedro;
        case Controle::cbCD: return cd;
        default: return false;
        }
    }
};

}  // namespace replication
