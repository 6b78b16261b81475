#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace replication {

// What a command is asked to do: which stores, which options, and the
// answers given in advance. The window fills it from its check boxes when a
// button is clicked; the command line from its options.
struct Pedido {
    std::set<std::string, std::less<>> filiais;  // the ids of the stores served: "crato", "cd", ...
    bool produtos = true;     // copy the product catalogue (cbProdutos)
    bool precos = true;       // copy the price tables (cbPreco)
    bool confirmado = false;  // the command's question was answered Yes beforehand (--sim)
    bool forcar = false;      // go on past the safety rails without asking (--forcar)
    bool estrito = false;     // a value a store's column cannot hold fails its product or table (--estrito)
    bool soDiferencas = false;  // send only the rows that differ on each store (--so-diferencas)
    // Run the comparison of soDiferencas writing nothing to any store and
    // taking no lock: what it would send is only recorded (--previa).
    bool previa = false;
    double limiteDeEncolhimento = 0.5;  // the share of a branch's rows a reload may take away unasked

    // Whether the store of this id is served.
    bool marcada(std::string_view id) const { return filiais.find(id) != filiais.end(); }
};

}  // namespace replication
