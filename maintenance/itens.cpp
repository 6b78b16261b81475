#include "recarga.h"
#include "replication/fases/confirmacao.h"
#include "replication/fases/lote.h"
#include "replication/travas/trava.h"
#include "replication/travas/travas.h"
#include "replication/tabelas.h"
#include "db/error.h"

namespace maintenance {

using replication::Botoes;
using replication::Coluna;
using replication::Icone;
using replication::Tipo;

namespace {

// The item insert of the second set: six columns, `id` left to the branch.
constexpr Coluna insertItem[] = {
    {"insert into tabprecositens set ", {}, Tipo::SemValor},
    {" codprod=:codprod", "codprod", Tipo::Inteiro},
    {" , preco = :preco", "preco", Tipo::Numero},
    {" , menorpreco = :menorpreco", "menorpreco", Tipo::Numero},
    {" , CodTab = :CodTab", "CodTab", Tipo::Inteiro},
    {" , PercVariacao = :PercVariacao", "PercVariacao", Tipo::Numero},
    {" , Promocao = :Promocao", "Promocao", Tipo::Texto},
};

// Fills element `i` of every parameter from the current head-office row.
void preencherElemento(db::BatchQuery& comando, std::size_t i, const db::Query& origem)
{
    for (const Coluna& c : insertItem)
        if (!c.nome.empty())
            replication::preencher(comando.paramByName(c.nome), i, origem.fieldByName(c.nome), c.tipo);
}

// Deletes the branch's items and sends every head-office item as one batch,
// in one transaction: a failure half-way leaves the branch's items as they were.
void recarregarItens(db::Query& itens, Tela& tela, db::Connection& segundoConjunto)
{
    db::BatchQuery comando;
    comando.setConnection(&segundoConjunto);
    db::Transaction transacao(segundoConjunto);

    comando.clear();
    comando.add("delete from tabprecositens");
    comando.execSQL();

    comando.close();
    comando.clear();
    for (const Coluna& linha : insertItem)
        comando.add(linha.linha);

    const std::size_t n = std::size_t(itens.recordCount());
    comando.setArraySize(n);
    itens.first();
    for (std::size_t i = 0; i < n; ++i) {
        preencherElemento(comando, i, itens);
        itens.next();
        tela.gauge().setProgress(itens.recNo());
        tela.processMessages();
    }
    if (n > 0) {
        replication::CursorDeEspera espera(tela);
        comando.execute(n, 0);
    }
    replication::confirmarRecarga(transacao, "tabprecositens");
}

}  // namespace

Desfecho Button1Click(rede::Rede& rede, Tela& tela, const Pedido& pedido)
{
    // The stores with a second set: the distribution centre has none.
    const replication::DefinicaoDeComando& comando = replication::definicao(replication::Comando::Itens);
    const std::vector<rede::Ponto*> lojas = servidas(rede, pedido, comando.ordem, comando.atende);
    // Nothing is written, nor locked, before every server is connected and checked.
    prepararServidores(rede, lojas, true);
    replication::TravaDaRede trava(rede);
    if (!replication::tomarOuAvisar(trava, tela))
        return Desfecho::Ocupado;
    verificarServidores(rede, lojas, true, comando.recarrega.front());
    if (!replication::passarPelasTravas(rede, tela, pedido, comando.id))
        return Desfecho::Barrado;

    // Locked like the other refreshes: the pump after every row must not let
    // another command start inside this one.
    const Travados travados = controlesTravados(rede.lojas(), comando.atende, Controle::Button1);
    habilitar(tela, travados, false);
    Destravar aoSair(tela, travados);

    db::naEtapa("itens das tabelas de preço", [&] {
        db::Query itens(&rede.central(), replication::leituraDe(replication::tabelaEscrita("tabprecositens")));
        itens.open();
        tela.gauge().setMaxValue(itens.recordCount());

        for (rede::Ponto* p : lojas) {
            trava.confirmar();
            recarregarItens(itens, tela, *p->segundoConjunto);
            tela.messageBox(p->loja.nome + " atualizado", replication::tituloAtencao, Botoes::Ok, Icone::Exclamacao);
        }
    });

    aoSair.agora();
    return Desfecho::Concluido;
}

}  // namespace maintenance
