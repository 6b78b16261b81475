#pragma once

// The preview: what an update run that sends only what differs would send
// each branch. It is that run (replication/fases/atualizacao.h,
// preverCorrida), with the same reads, digests and decisions, writing
// nothing to any store and taking no lock; a run that follows with nothing
// changed in between sends what it shows.

#include "comparacao.h"

#include <functional>

namespace replication {

// One table of one branch, as the run counts it (Planejados): the rows it
// would insert, update and delete, and those it would send unchanged
// because their stored form cannot be predicted. A table reloaded whole
// deletes the branch's rows and inserts the head office's.
struct Mudancas {
    std::string tabela;
    long long inserir = 0;
    long long atualizar = 0;
    long long excluir = 0;
    long long semMudanca = 0;

    bool nenhuma() const { return inserir == 0 && atualizar == 0 && excluir == 0 && semMudanca == 0; }
};

struct PreviaDaFilial {
    std::string id;
    std::string nome;
    std::vector<Mudancas> tabelas;  // the tables the run would write, in its order
};

struct ResultadoPrevia {
    std::vector<PreviaDaFilial> filiais;
    bool nenhuma() const;
};

// The run that sends only what differs (`pedido.soDiferencas` and
// `pedido.previa` are set here), connected, compared and decided as the run
// does it, writing nothing to any store and taking no lock: what it would
// send goes to `tela.comparados` per store and table (Comparados::plano).
// A server not reached raises db::DbError with the run's warning. Defined
// with the run's phases (replication/fases/atualizacao.cpp).
// `etapa(feitas, total)` is told as each of its phases starts and at the end.
void preverCorrida(rede::Rede& rede, Tela& tela, Pedido pedido,
                   const std::function<void(int, int)>& etapa = {});

// `filiais`: store ids. The run's status lines, then "PRÉVIA CONCLUÍDA".
// The barcodes travel with their product: a product sent counts in cadprod,
// and the preview has no row of codbarras.
ResultadoPrevia prever(rede::Rede& rede, const std::vector<std::string>& filiais, bool produtos,
                       bool precos, Tela& tela);

}  // namespace replication
