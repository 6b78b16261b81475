#pragma once

#include "db/endpoints.h"
#include "filiais.h"
#include "pedido.h"
#include "tela.h"

namespace replication {

// How a command ended, short of an error (errors are thrown).
enum class Desfecho {
    Concluido,       // ran to its end and wrote its success text
    Cancelado,       // the operator said No
    SemConexao,      // a server could not be reached; its warning was shown
    Ocupado,         // another command holds the chain; it was told
    Barrado,         // a safety rail stopped it before writing, and no one said to go on
};

// The state of one update run, shared by its phases.
struct Corrida {
    Corrida(db::Componentes& c, Tela& t, Pedido p) : componentes(c), tela(t), pedido(p), filiais(c) {}

    db::Componentes& componentes;
    Tela& tela;
    Pedido pedido;
    Filiais filiais;
    int QtRegistros = 0;  // row count shown in the counted status texts

    bool marcada(const Filial& f) const { return pedido.marcada(f.checkBox); }
};

// The command behind "Atualizar": confirm, connect, lock, run the product,
// section-and-grade and price-table phases, unlock, report.
Desfecho btnAtualizarClick(db::Componentes& componentes, Tela& tela, const Pedido& pedido);

// The phases, in the order the run calls them.
void replicarProdutos(Corrida& run);
void replicarSecoesEGrades(Corrida& run);
void replicarTabelasDePreco(Corrida& run);

// "PRODUTOS 3 de 250"
std::string textoContado(const std::string& rotulo, int numero, int total);

}  // namespace replication
