#pragma once

#include "db/query.h"
#include "rede/rede.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace replication {

// A store as one command serves it: its entry in the table, its connections
// on the network and the statement holder the command writes it with.
struct Filial {
    explicit Filial(rede::Ponto& ponto)
        : loja(ponto.loja), nome(ponto.loja.nome), conexao(ponto.conexao),
          query(&ponto.conexao, {"select * from cadprod"}), segundoConjunto(ponto.segundoConjunto.get())
    {
    }
    Filial(const Filial&) = delete;
    Filial& operator=(const Filial&) = delete;

    const rede::Loja& loja;
    std::string nome;                 // as the messages spell it: "Juazeiro", "São Pedro", ...
    db::Connection& conexao;          // main set
    db::Query query;                  // this command's statements for the store
    db::Connection* segundoConjunto;  // crato-lote, ...; none for CD
    bool existe = false;              // exists flag of the current upsert
};

// Every store of the network, for one command.
class Filiais {
public:
    explicit Filiais(rede::Rede& r);

    // The store of this id; std::invalid_argument, with a text for the
    // operator, for an id the table does not have.
    Filial& porId(std::string_view id);
    // The stores `atendidas` selects, in the order of `fase`.
    std::vector<Filial*> emOrdem(rede::Fase fase, rede::Atendidas atendidas = rede::Atendidas::Todas);

private:
    rede::Rede& rede_;
    std::vector<std::unique_ptr<Filial>> filiais_;
};

}  // namespace replication
