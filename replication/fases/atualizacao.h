#pragma once

#include "db/query.h"
#include "registro.h"
#include "replication/filiais.h"
#include "rede/rede.h"
#include "replication/pedido.h"
#include "replication/tabelas.h"
#include "replication/tela.h"

namespace replication {

// How a command ended, short of an error (errors are thrown).
enum class Desfecho {
    Concluido,       // ran to its end and wrote its success text
    Cancelado,       // the operator said No
    SemConexao,      // a server could not be reached; its warning was shown
    Ocupado,         // another command holds the chain; it was told
    Barrado,         // a safety rail stopped it before writing, and no one said to go on
};

// The head office's products as the run reads them: in the order of their
// codes when only what differs is sent (it walks them a block at a time).
inline std::string leituraDosProdutos(const Pedido& p)
{
    const TabelaDaCorrida& cadprod = tabelaEscrita("cadprod");
    const std::string leitura(cadprod.consulta[0]);
    return p.soDiferencas ? leitura + " order by " + std::string(cadprod.chave[0]) : leitura;
}

// The state of one update run, shared by its phases.
struct Corrida {
    Corrida(rede::Rede& r, Tela& t, Pedido p)
        : rede(r), tela(t), pedido(std::move(p)), filiais(r), produtos(&r.central(), {leituraDosProdutos(pedido)}),
          registro(pedido.previa)
    {
        produtos.setFluxo(true);
    }

    rede::Rede& rede;
    Tela& tela;
    Pedido pedido;
    Filiais filiais;
    db::Query produtos;   // the head office's products, streamed once the servers are checked
    int QtRegistros = 0;  // row count shown in the counted status texts
    Registro registro;    // what it sends each store (a preview: what it would send)

    bool marcada(const Filial& f) const { return pedido.marcada(f.loja.id); }
    // The checked stores, in the order of `fase`.
    std::vector<Filial*> marcadas(rede::Fase fase)
    {
        std::vector<Filial*> out;
        for (Filial* f : filiais.emOrdem(fase))
            if (marcada(*f))
                out.push_back(f);
        return out;
    }
};

// The command behind "Atualizar": confirm, connect, lock, run the product,
// section-and-grade and price-table phases, unlock, report.
Desfecho btnAtualizarClick(rede::Rede& rede, Tela& tela, const Pedido& pedido);

// The phases, in the order the run calls them.
void replicarProdutos(Corrida& run);
void replicarSecoesEGrades(Corrida& run);
void replicarTabelasDePreco(Corrida& run);

// "PRODUTOS 3 de 250"
std::string textoContado(const std::string& rotulo, int numero, int total);

}  // namespace replication
