/*
 * Previews an update run for the given stores and returns, per store and table, how many rows it
 * would insert, update, delete or leave unchanged. A wrapper screen forwards everything to the
 * caller's screen except the gauge and the comparison reports, which it keeps as summed counts per
 * store and table. prever drives the caller's gauge from the run's progress callback, then reads
 * the captured counts in comparison order.
 */
#include "previa.h"

#include <map>
#include <utility>

namespace replication {

namespace {

// The caller's screen, keeping what the run would send each store.
class TelaDaPrevia : public Tela {
public:
    explicit TelaDaPrevia(Tela& t) : t_(t) {}
    void setEnabled(Controle c, bool e) override { t_.setEnabled(c, e); }
    void setLojaEnabled(const std::string& id, bool e) override { t_.setLojaEnabled(id, e); }
    void setStatus(const std::string& text) override { t_.setStatus(text); }
    // The phases' own gauge stays here: the screen's moves phase by phase.
    Gauge& gauge() override { return fases_; }
    void processMessages() override { t_.processMessages(); }
    Resposta messageBox(const std::string& text, const std::string& caption, Botoes buttons, Icone icon,
                        const std::string& detail = {}) override
    {
        return t_.messageBox(text, caption, buttons, icon, detail);
    }
    void setWaitCursor(bool on) override { t_.setWaitCursor(on); }
    void esperando() override { t_.esperando(); }
    bool encerrando() const override { return t_.encerrando(); }
    void comparados(const std::string& loja, std::string_view tabela, const Comparados& c) override
    {
        // Reports for the same store and table add up rather than replace each other.
        plano[{loja, std::string(tabela)}].somar(c.plano);
    }

    // Keyed by store id and table name.
    std::map<std::pair<std::string, std::string>, Planejados> plano;

private:
    Tela& t_;
    Gauge fases_;
};

}  // namespace

// True when every table of every store shows no change, and also when there are no stores.
bool ResultadoPrevia::nenhuma() const
{
    for (const PreviaDaFilial& f : filiais)
        for (const Mudancas& m : f.tabelas)
            if (!m.nenhuma())
                return false;
    return true;
}

ResultadoPrevia prever(rede::Rede& rede, const std::vector<std::string>& filiais, bool produtos, bool precos,
                       Tela& tela)
{
    Pedido pedido;
    for (const std::string& id : filiais) {
        rede.ponto(id);  // an unknown id is refused
        pedido.filiais.insert(id);
    }
    pedido.produtos = produtos;
    pedido.precos = precos;
    pedido.confirmado = true;
    TelaDaPrevia capturada(tela);
    Gauge& medidor = tela.gauge();
    medidor.setMinValue(0);
    medidor.setProgress(0);
    // With no stores the run is skipped, but the gauge is still filled and the status still set.
    if (!filiais.empty())
        preverCorrida(rede, capturada, pedido, [&](int feitas, int total) {
            medidor.setMaxValue(total);
            medidor.setProgress(feitas);
            tela.processMessages();
        });
    // Fills the gauge whatever the last callback reported.
    medidor.setProgress(medidor.maxValue());

    ResultadoPrevia r;
    // Stores come in comparison order, and only those marked in the request.
    for (const rede::Loja* l : rede.lojas().emOrdem(rede::Fase::Comparacao)) {
        if (!pedido.marcada(l->id))
            continue;
        PreviaDaFilial p{l->id, l->nome, {}};
        for (const TabelaDaCorrida& t : tabelasEscritas) {
            // Tables outside the run for these flags, and tables copied with the product, get no
            // entry.
            if (!t.naCorrida(produtos, precos) || t.copia == ModoDeCopia::ComOProduto)
                continue;
            const auto it = capturada.plano.find({l->id, std::string(t.nome)});
            // A table nothing was reported for shows all counts as zero.
            const Planejados n = it == capturada.plano.end() ? Planejados{} : it->second;
            p.tabelas.push_back({std::string(t.nome), (long long)n.inserir, (long long)n.atualizar, (long long)n.excluir,
                                 (long long)n.semMudanca});
        }
        r.filiais.push_back(std::move(p));
    }
    tela.setStatus("PRÉVIA CONCLUÍDA");
    tela.processMessages();
    return r;
}

}  // namespace replication
