#include "recarga.h"

#include "db/error.h"

namespace maintenance {

using replication::Botoes;
using replication::Coluna;
using replication::Filial;
using replication::Icone;
using replication::Resposta;

namespace {

// A branch as these commands serve it; the status line spells it in capitals
// and without accents.
struct Servida {
    const Filial& filial;
    std::string_view nomeNoStatus;
};

// Composed once in qryJuazeiro and copied whole into the other two, whether
// or not any branch is checked.
void comporInsert(db::Componentes& c, std::span<const Coluna> linhas)
{
    c.qryJuazeiro.close();
    c.qryJuazeiro.clear();
    replication::adicionarLinhas(c.qryJuazeiro, linhas);
    for (db::Query* q : {&c.qryCrato, &c.qrySaoPedro}) {
        q->close();
        q->setText(c.qryJuazeiro.text());
    }
}

// Empties the branch's table and inserts every head-office row again, in one
// transaction: a failure half-way leaves the branch's table as it was.
void recarregarFilial(const Filial& filial, db::Query& qryLimpar, const Recarga& r, replication::Gauge& gauge)
{
    db::Transaction transacao(filial.conexao);

    qryLimpar.close();
    qryLimpar.setConnection(filial.query.connection());
    qryLimpar.clear();
    qryLimpar.add(r.esvaziar);
    qryLimpar.execSQL();

    for (r.origem.first(); !r.origem.eof();) {
        replication::vincular(filial.query, r.origem, r.insert);
        filial.query.execSQL();
        r.origem.next();
        gauge.setProgress(r.origem.recNo());
    }
    transacao.commit();
}

}  // namespace

std::array<Controle, 7> controlesTravados(Controle botao)
{
    return {Controle::cbJuazeiro, Controle::cbCrato,      Controle::cbSaoPedro, Controle::cbPreco,
            Controle::cbProdutos, Controle::btnAtualizar, botao};
}

void habilitar(Tela& tela, std::span<const Controle> controles, bool enabled)
{
    for (Controle c : controles)
        tela.setEnabled(c, enabled);
}

Desfecho recarregar(db::Componentes& c, Tela& tela, const Recarga& r)
{
    if (tela.messageBox(std::string(r.pergunta), replication::tituloAtencao, Botoes::SimNao, Icone::Pergunta)
        != Resposta::Sim)
        return Desfecho::Cancelado;

    const auto travados = controlesTravados(r.botao);
    habilitar(tela, travados, false);

    replication::Filiais f(c);
    // The connections open on first use; one whose server has gone since the
    // last command is closed first, so that it opens afresh.
    for (db::Connection* conexao : {&c.Origem, &f.juazeiro.conexao, &f.crato.conexao, &f.saoPedro.conexao})
        conexao->dropIfDead();

    db::naEtapa(r.etapa, [&] {
        // Read afresh, so that a second refresh sends what the head office holds now.
        r.origem.close();
        r.origem.open();
        {
            db::Query qryLimpar;
            comporInsert(c, r.insert);
            tela.gauge().setMaxValue(r.origem.recordCount());

            // The distribution centre is not served by these commands.
            for (const Servida& s : {Servida{f.juazeiro, "JUAZEIRO"}, Servida{f.crato, "CRATO"},
                                     Servida{f.saoPedro, "SAO PEDRO"}}) {
                if (!tela.checked(s.filial.checkBox))
                    continue;
                tela.setStatus(std::string(r.atualizando) + std::string(s.nomeNoStatus));
                tela.processMessages();
                recarregarFilial(s.filial, qryLimpar, r, tela.gauge());
            }
        }
    });

    habilitar(tela, travados, true);
    tela.setStatus(std::string(r.concluida));
    tela.processMessages();
    return Desfecho::Concluido;
}

}  // namespace maintenance
