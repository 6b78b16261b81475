#include "recarga.h"
#include "replication/lote.h"
#include "replication/trava.h"
#include "replication/travas.h"
#include "db/error.h"

namespace maintenance {

using replication::Botoes;
using replication::Coluna;
using replication::Filial;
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
void recarregarItens(db::Componentes& c, Tela& tela, const Filial& filial)
{
    db::BatchQuery& comando = c.qryComando;
    db::Query& itens = c.qryTabelaItens;

    comando.close();
    comando.setConnection(filial.segundoConjunto);
    db::Transaction transacao(*filial.segundoConjunto);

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
    transacao.commit();
}

}  // namespace

Desfecho Button1Click(db::Componentes& c, Tela& tela, const Pedido& pedido)
{
    // Nothing is written, nor locked, before every server is connected and checked.
    prepararServidores(c, pedido, true);
    replication::TravaDaRede trava(c);
    if (!replication::tomarOuAvisar(trava, tela))
        return Desfecho::Ocupado;
    {
        replication::Filiais f(c);
        verificarServidores(c, pedido, {&f.saoPedro, &f.juazeiro, &f.crato}, true,
                            replication::definicao(replication::Comando::Itens).recarrega.front());
    }
    if (!replication::passarPelasTravas(c, tela, pedido, replication::Comando::Itens))
        return Desfecho::Barrado;

    // Locked like the other refreshes: the pump after every row must not let
    // another command start inside this one.
    const auto travados = controlesTravados(Controle::Button1);
    habilitar(tela, travados, false);
    Destravar aoSair(tela, travados);

    // The distribution centre has no connection in the second set.
    replication::Filiais f(c);
    db::naEtapa("itens das tabelas de preço", [&] {
        c.qryTabelaItens.close();
        c.qryTabelaItens.open();
        tela.gauge().setMaxValue(c.qryTabelaItens.recordCount());

        for (const Filial* filial : {&f.saoPedro, &f.juazeiro, &f.crato}) {
            if (!pedido.marcada(filial->checkBox))
                continue;
            trava.confirmar();
            recarregarItens(c, tela, *filial);
            tela.messageBox(filial->nome + " atualizado", replication::tituloAtencao, Botoes::Ok, Icone::Exclamacao);
        }
    });

    aoSair.agora();
    return Desfecho::Concluido;
}

}  // namespace maintenance
