#pragma once

#include "db/endpoints.h"
#include "tela.h"

#include <string>

namespace replication {

// A branch and its objects. Each command keeps its own order of branches as
// a short list of these records.
struct Filial {
    std::string nome;            // as the messages spell it: "Juazeiro", "São Pedro", ...
    Controle checkBox;           // cbJuazeiro, ...
    db::Connection& conexao;     // main set
    db::Query& query;            // qryJuazeiro, ...
    db::Connection* segundoConjunto;  // ConJUAZEIRO, ...; none for CD
    bool existe = false;         // exists flag of the current upsert (TJuazeiro, ...)
};

// The four branches of a command.
struct Filiais {
    explicit Filiais(db::Componentes& c)
        : juazeiro{"Juazeiro", Controle::cbJuazeiro, c.Juazeiro, c.qryJuazeiro, &c.ConJUAZEIRO},
          crato{"Crato", Controle::cbCrato, c.Crato, c.qryCrato, &c.ConCRATO},
          saoPedro{"São Pedro", Controle::cbSaoPedro, c.SaoPedro, c.qrySaoPedro, &c.ConSAOPEDRO},
          cd{"CD", Controle::cbCD, c.CD, c.qryCD, nullptr}
    {
    }

    Filial juazeiro;
    Filial crato;
    Filial saoPedro;
    Filial cd;
};

}  // namespace replication
