#pragma once

// The preview: what an update run with the given options would change on
// each branch, found without writing anything anywhere (the branches'
// sessions hold temporary tables only).

#include "comparacao.h"

namespace replication {

// One table of one branch: the rows the run would insert, update (really
// different) and delete.
struct Mudancas {
    std::string tabela;
    long long inserir = 0;
    long long atualizar = 0;
    long long excluir = 0;
    std::vector<std::string> exemplos;  // first keys among them

    bool nenhuma() const { return inserir == 0 && atualizar == 0 && excluir == 0; }
};

struct PreviaDaFilial {
    std::string id;
    std::string nome;
    std::vector<Mudancas> tabelas;  // only the tables the run would write, in its order
    Resumo resumo;                  // in the store's words
};

struct ResultadoPrevia {
    std::vector<PreviaDaFilial> filiais;
    bool nenhuma() const;
};

// The tables a run writes with these options: the sections and grades
// always, the products and barcodes with `produtos`, the price tables and
// items with `precos`.
std::vector<std::string> tabelasDaCorridaCom(bool produtos, bool precos);

// `filiais`: store ids. Status lines "PRÉVIA <tabela> <linhas
// lidas>", then "PRÉVIA CONCLUÍDA".
ResultadoPrevia prever(rede::Rede& rede, const std::vector<std::string>& filiais, bool produtos,
                       bool precos, Tela& tela);

}  // namespace replication
