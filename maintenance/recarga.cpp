#include "recarga.h"

#include "db/error.h"
#include "replication/trava.h"
#include "replication/travas.h"

#include <vector>
#include "db/verificacao.h"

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

void prepararServidores(db::Componentes& c, const Pedido& pedido, bool segundoConjunto)
{
    replication::Filiais f(c);
    std::vector<db::Connection*> servidores{&c.Origem};
    for (const Filial* filial : {&f.juazeiro, &f.crato, &f.saoPedro})
        if (pedido.marcada(filial->checkBox))
            servidores.push_back(segundoConjunto ? filial->segundoConjunto : &filial->conexao);
    for (db::Connection* s : servidores)
        db::checkSettings(s->settings());
    // A connection whose server has gone since the last command opens afresh.
    for (db::Connection* s : servidores) {
        try {
            s->reconnectIfDead();
        } catch (const db::SettingsError&) {
            throw;
        } catch (const db::SafetyError&) {
            throw;
        } catch (const db::DbError& e) {
            db::ConnectError falha(e.what(), e.code());
            falha.setServidor(s->name());
            throw falha;
        }
    }
}

void verificarServidores(db::Componentes& c, const Pedido& pedido, std::initializer_list<const Filial*> filiais,
                         bool segundoConjunto, const std::string& tabela)
{
    std::vector<db::Connection*> escritas;
    for (const Filial* f : filiais)
        if (pedido.marcada(f->checkBox))
            escritas.push_back(segundoConjunto ? f->segundoConjunto : &f->conexao);
    db::verificarAntesDeEscrever(c.Origem, escritas, {tabela});
}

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

Desfecho recarregar(db::Componentes& c, Tela& tela, const Pedido& pedido, const Recarga& r)
{
    const replication::DefinicaoDeComando& comando = replication::definicao(r.comando);
    if (!pedido.confirmado
        && tela.messageBox(std::string(comando.pergunta), replication::tituloAtencao, Botoes::SimNao,
                           Icone::Pergunta)
               != Resposta::Sim)
        return Desfecho::Cancelado;

    prepararServidores(c, pedido, false);
    replication::TravaDaRede trava(c);
    if (!replication::tomarOuAvisar(trava, tela))
        return Desfecho::Ocupado;
    {
        replication::Filiais f(c);
        verificarServidores(c, pedido, {&f.juazeiro, &f.crato, &f.saoPedro}, false, comando.recarrega.front());
    }
    if (!replication::passarPelasTravas(c, tela, pedido, r.comando))
        return Desfecho::Barrado;

    const auto travados = controlesTravados(r.botao);
    habilitar(tela, travados, false);
    // On an error the controls are given back as at the end; the status line
    // keeps the branch where the command stopped.
    Destravar aoSair(tela, travados);

    db::naEtapa(comando.nome, [&] {
        // Read afresh, so that a second refresh sends what the head office holds now.
        r.origem.close();
        r.origem.open();
        {
            db::Query qryLimpar;
            comporInsert(c, r.insert);
            tela.gauge().setMaxValue(r.origem.recordCount());

            // The distribution centre is not served by these commands.
            replication::Filiais f(c);
            for (const Servida& s : {Servida{f.juazeiro, "JUAZEIRO"}, Servida{f.crato, "CRATO"},
                                     Servida{f.saoPedro, "SAO PEDRO"}}) {
                if (!pedido.marcada(s.filial.checkBox))
                    continue;
                tela.setStatus(std::string(r.atualizando) + std::string(s.nomeNoStatus));
                tela.processMessages();
                trava.confirmar();
                recarregarFilial(s.filial, qryLimpar, r, tela.gauge());
            }
        }
    });

    aoSair.agora();
    tela.setStatus(std::string(r.concluida));
    tela.processMessages();
    return Desfecho::Concluido;
}

}  // namespace maintenance
