/*
 * Runs a whole-table reload from the head office into each checked branch, with the connecting,
 * checking and control-locking steps the item refresh also uses. recarregar fixes the order:
 * question, choosing branches, reconnecting, network lock, safety checks, rails, disabling
 * controls, one read of the head office, then recarregarFilial for each branch in its own
 * transaction. Destravar re-enables the controls whether the body ends or throws.
 */
#include "recarga.h"

#include "db/error.h"
#include "replication/explicacao.h"
#include "replication/fases/confirmacao.h"
#include "replication/travas/trava.h"
#include "replication/travas/travas.h"

#include "db/verificacao.h"

#include <vector>

namespace maintenance {

using replication::Botoes;
using replication::Coluna;
using replication::Icone;
using replication::Resposta;

namespace {

// Empties the branch's table and inserts every head-office row again, in one
// transaction: a failure half-way leaves the branch's table as it was.
void recarregarFilial(db::Connection& conexao, db::Query& origem, const Recarga& r, replication::Gauge& gauge)
{
    // Opened first, so the delete below falls inside it and no emptied table is committed without
    // its rows.
    db::Transaction transacao(conexao);

    db::Query qryLimpar(&conexao);
    qryLimpar.add(r.esvaziar);
    qryLimpar.execSQL();

    db::Query insert(&conexao);
    replication::adicionarLinhas(insert, r.insert);
    // Every branch reads the same head-office cursor, so it is rewound here and the gauge climbs
    // again from the start for each branch.
    for (origem.first(); !origem.eof();) {
        replication::vincular(insert, origem, r.insert);
        insert.execSQL();
        origem.next();
        gauge.setProgress(origem.recNo());
    }
    replication::confirmarRecarga(transacao, replication::definicao(r.comando).recarrega.front());
}

}  // namespace

// Keeps the order emOrdem gives for the phase and drops the stores the request leaves unchecked;
// with none checked the list is empty.
std::vector<rede::Ponto*> servidas(rede::Rede& rede, const Pedido& pedido, rede::Fase fase,
                                   rede::Atendidas atendidas)
{
    std::vector<rede::Ponto*> out;
    for (rede::Ponto* p : rede.emOrdem(fase, atendidas))
        if (pedido.marcada(p->loja.id))
            out.push_back(p);
    return out;
}

namespace {

db::Connection* conexaoDe(rede::Ponto& p, bool segundoConjunto)
{
    return segundoConjunto ? p.segundoConjunto.get() : &p.conexao;
}

}  // namespace

void prepararServidores(rede::Rede& rede, const std::vector<rede::Ponto*>& lojas, bool segundoConjunto)
{
    std::vector<db::Connection*> servidores{&rede.central()};
    for (rede::Ponto* p : lojas)
        servidores.push_back(conexaoDe(*p, segundoConjunto));
    // All settings are checked before any connection is tried, so a bad setting stops the command
    // before anything reaches the network.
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
            // Lists every checked store not on the failed connection; when the head office fails,
            // that is every checked store.
            std::vector<std::string> outras;
            for (rede::Ponto* p : lojas)
                if (conexaoDe(*p, segundoConjunto) != s)
                    outras.push_back(p->loja.id);
            db::ConnectError falha(
                replication::semConexao(*s, std::current_exception(), s != &rede.central(), outras), e.code());
            falha.setServidor(s->name());
            throw falha;
        }
    }
}

void verificarServidores(rede::Rede& rede, const std::vector<rede::Ponto*>& lojas, bool segundoConjunto,
                         const std::string& tabela)
{
    std::vector<db::Connection*> escritas;
    for (rede::Ponto* p : lojas)
        escritas.push_back(conexaoDe(*p, segundoConjunto));
    db::verificarAntesDeEscrever(rede.central(), escritas, {tabela});
}

Travados controlesTravados(const rede::Lojas& lojas, rede::Atendidas atendidas, Controle botao)
{
    // The store boxes come from every store serving atendidas, whether checked or not.
    return {lojas.ids(atendidas), {Controle::cbPreco, Controle::cbProdutos, Controle::btnAtualizar, botao}};
}

void habilitar(Tela& tela, const Travados& travados, bool enabled)
{
    for (const std::string& id : travados.lojas)
        tela.setLojaEnabled(id, enabled);
    for (Controle c : travados.controles)
        tela.setEnabled(c, enabled);
}

Desfecho recarregar(rede::Rede& rede, Tela& tela, const Pedido& pedido, const Recarga& r)
{
    const replication::DefinicaoDeComando& comando = replication::definicao(r.comando);
    if (!pedido.confirmado
        && tela.messageBox(std::string(comando.pergunta), replication::tituloAtencao, Botoes::SimNao,
                           Icone::Pergunta)
               != Resposta::Sim)
        return Desfecho::Cancelado;

    // The distribution centre is not served by these commands.
    const std::vector<rede::Ponto*> lojas = servidas(rede, pedido, comando.ordem, comando.atende);
    prepararServidores(rede, lojas, false);
    // Taken only once every server is connected, so an Ocupado return leaves nothing written.
    replication::TravaDaRede trava(rede);
    if (!replication::tomarOuAvisar(trava, tela))
        return Desfecho::Ocupado;
    verificarServidores(rede, lojas, false, comando.recarrega.front());
    if (!replication::passarPelasTravas(rede, tela, pedido, r.comando))
        return Desfecho::Barrado;

    const Travados travados = controlesTravados(rede.lojas(), comando.atende, r.botao);
    habilitar(tela, travados, false);
    // On an error the controls are given back as at the end; the status line
    // keeps the branch where the command stopped.
    Destravar aoSair(tela, travados);

    db::naEtapa(comando.nome, [&] {
        // Read afresh, so that a second refresh sends what the head office holds now.
        db::Query origem(&rede.central(), {std::string(r.leitura)});
        origem.open();
        // The gauge range is the head-office row count, which each branch's pass reuses.
        tela.gauge().setMaxValue(origem.recordCount());

        for (rede::Ponto* p : lojas) {
            tela.setStatus(std::string(r.atualizando) + p->loja.nomeNaRecarga);
            tela.processMessages();
            trava.confirmar();
            recarregarFilial(p->conexao, origem, r, tela.gauge());
        }
    });

    // The controls return before the closing status is shown, and the destructor then does nothing
    // more.
    aoSair.agora();
    tela.setStatus(std::string(r.concluida));
    tela.processMessages();
    return Desfecho::Concluido;
}

}  // namespace maintenance
