#include "previa.h"

namespace replication {

bool ResultadoPrevia::nenhuma() const
{
    for (const PreviaDaFilial& f : filiais)
        for (const Mudancas& m : f.tabelas)
            if (!m.nenhuma())
                return false;
    return true;
}

std::vector<std::string> tabelasDaCorridaCom(bool produtos, bool precos)
{
    std::vector<std::string> out;
    for (const std::string& t : tabelasDaCorrida) {
        if (!produtos && (t == "cadprod" || t == "codbarras"))
            continue;
        if (!precos && (t == "cadtabprecos" || t == "tabprecositens"))
            continue;
        out.push_back(t);
    }
    return out;
}

ResultadoPrevia prever(rede::Rede& rede, const std::vector<std::string>& filiais, bool produtos, bool precos,
                       Tela& tela)
{
    ResultadoPrevia r;
    // A row missing is one the run inserts, an extra one it deletes, a
    // different one it updates; products and price tables are only ever
    // inserted or updated, so they have no extra rows.
    for (ComparacaoDaFilial& f : comparar(rede, filiais, tabelasDaCorridaCom(produtos, precos), tela, "PRÉVIA ")) {
        PreviaDaFilial p{f.id, f.nome, {}, f.resumo};
        for (Comparacao& t : f.tabelas)
            p.tabelas.push_back({t.tabela, t.faltando, t.diferentes, t.sobrando, std::move(t.exemplos)});
        r.filiais.push_back(std::move(p));
    }
    tela.setStatus("PRÉVIA CONCLUÍDA");
    tela.processMessages();
    return r;
}

}  // namespace replication
