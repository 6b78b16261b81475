#pragma once

// The whole-table reload that the supplier and brand refreshes share, and the
// locking common to the three maintenance commands.

#include "manutencao.h"
#include "replication/colunas.h"

#include <array>
#include <span>
#include <string_view>

namespace maintenance {

using replication::Controle;

// What tells one reload from another; the story is the same for all.
struct Recarga {
    std::string_view pergunta;                   // the confirmation question
    db::Query& origem;                           // head-office rows
    std::string_view esvaziar;                   // empties the branch's table
    std::span<const replication::Coluna> insert; // the insert, line by line
    std::string_view atualizando;                // status text, followed by the branch
    std::string_view concluida;                  // closing status text
    Controle botao;                              // the command's own button
    std::string_view etapa;                      // the step named by its errors: "fornecedores", "marcas"
};

// Ask, lock, read the head office, compose the insert, reload Juazeiro,
// Crato and São Pedro (each checked one), unlock, report.
Desfecho recarregar(db::Componentes& componentes, Tela& tela, const Recarga& recarga);

// The controls a maintenance command locks while it runs, in locking order.
std::array<Controle, 7> controlesTravados(Controle botao);
void habilitar(Tela& tela, std::span<const Controle> controles, bool enabled);

}  // namespace maintenance
