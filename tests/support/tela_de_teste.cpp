/*
 * Stands in for the window in tests. Each setter both updates the screen's state and appends to a
 * log, so tests can check the final state and the order of calls. Question boxes take their
 * answers from a queue.
 */
#include "tela_de_teste.h"

namespace teste {

TelaDeTeste::TelaDeTeste()
{
    for (Controle c : {Controle::cbPreco, Controle::cbProdutos})
        marcado[c] = true;
    for (Controle c : {Controle::btnAtualizar, Controle::cbPreco, Controle::cbProdutos, Controle::Button1,
                       Controle::btnFornecedore, Controle::btnSecao, Controle::btnMarca})
        habilitado[c] = true;
    // lojaHabilitada starts true only for the stores in marcadas at construction; marcarSo later
    // changes the checked set but not this map.
    for (const std::string& id : marcadas)
        lojaHabilitada[id] = true;
    for (Controle c : {Controle::Button1, Controle::btnFornecedore, Controle::btnSecao, Controle::btnMarca})
        marcado[c] = false;
    marcado[Controle::btnAtualizar] = false;
}

void TelaDeTeste::marcarSo(std::initializer_list<std::string> filiais)
{
    marcadas = filiais;
}

void TelaDeTeste::setEnabled(Controle c, bool enabled)
{
    habilitado[c] = enabled;
    habilitacoes.emplace_back(c, enabled);
}

void TelaDeTeste::setLojaEnabled(const std::string& id, bool enabled)
{
    lojaHabilitada[id] = enabled;
    habilitacoesDeLojas.emplace_back(id, enabled);
}

void TelaDeTeste::setStatus(const std::string& text)
{
    status.push_back(text);
}

void TelaDeTeste::comparados(const std::string& loja, std::string_view tabela, const replication::Comparados& c)
{
    // operator[] creates an empty count the first time a store and table pair is seen; each call
    // then adds to it.
    comparacoes[{loja, std::string(tabela)}].somar(c);
}

void TelaDeTeste::processMessages()
{
    ++bombeamentos;
    // Progress is recorded before aoBombear runs, so anything the hook changes shows at the next
    // pump.
    progressos.push_back(gauge_.progress());
    if (aoBombear)
        aoBombear();
}

Resposta TelaDeTeste::messageBox(const std::string& text, const std::string& caption, Botoes buttons, Icone icon,
                                 const std::string& detail)
{
    caixas.push_back({text, caption, buttons, icon, detail});
    // Ok-only boxes never consume a queued answer.
    if (buttons == Botoes::Ok)
        return Resposta::Ok;
    if (respostas.empty())
        return Resposta::Sim;
    Resposta r = respostas.front();
    respostas.pop_front();
    return r;
}

}  // namespace teste

namespace teste {

replication::Pedido TelaDeTeste::pedido() const
{
    // A box the screen lacks asks for nothing.
    auto checked = [this](Controle c) {
        auto it = marcado.find(c);
        return it != marcado.end() && it->second;
    };
    replication::Pedido p;
    p.filiais.insert(marcadas.begin(), marcadas.end());
    p.produtos = checked(Controle::cbProdutos);
    p.precos = checked(Controle::cbPreco);
    return p;
}

}  // namespace teste

namespace teste {

std::vector<db::Connection*> conexoes(rede::Rede& c, const std::vector<std::string>& grupos)
{
    std::vector<db::Connection*> out;
    for (const std::string& g : grupos)
        out.push_back(g == "central" ? &c.central() : &c.ponto(g).conexao);
    return out;
}

}  // namespace teste
