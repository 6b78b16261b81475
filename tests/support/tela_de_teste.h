#pragma once

// A screen for tests: check boxes and answers set by the test, every status
// text, box, lock and pump recorded in order.

#include "rede/rede.h"
#include "maintenance/execucao.h"
#include "maintenance/manutencao.h"
#include "replication/fases/atualizacao.h"
#include "replication/tela.h"

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace teste {

using replication::Botoes;
using replication::Controle;
using replication::Icone;
using replication::Resposta;

struct Caixa {
    std::string texto, titulo;
    Botoes botoes;
    Icone icone;
    std::string detalhe;
};

class TelaDeTeste : public replication::Tela {
public:
    TelaDeTeste();

    bool checked(Controle c) const { return marcado.at(c); }
    // What the check boxes ask for, as the window would pass it on.
    replication::Pedido pedido() const;
    void setEnabled(Controle c, bool enabled) override;
    void setLojaEnabled(const std::string& id, bool enabled) override;
    void setStatus(const std::string& text) override;
    replication::Gauge& gauge() override { return gauge_; }
    void processMessages() override;
    Resposta messageBox(const std::string& text, const std::string& caption, Botoes buttons, Icone icon,
                        const std::string& detail = {}) override;
    void comparados(const std::string& loja, std::string_view tabela, const replication::Comparados& c) override;

    // Both options checked, as the window starts.
    std::map<Controle, bool> marcado;
    std::map<Controle, bool> habilitado;
    // The stores' boxes checked: the chain's four, as the window starts.
    std::set<std::string> marcadas{"juazeiro", "crato", "saopedro", "cd"};
    std::map<std::string, bool> lojaHabilitada;
    // Answers to question boxes, in order; Sim when the queue is empty.
    std::deque<Resposta> respostas;

    std::vector<std::string> status;
    std::vector<Caixa> caixas;
    std::vector<std::pair<Controle, bool>> habilitacoes;  // every setEnabled, in order
    std::vector<std::pair<std::string, bool>> habilitacoesDeLojas;  // every setLojaEnabled, in order
    int bombeamentos = 0;
    std::vector<int> progressos;  // gauge progress seen at each pump
    // What a run that sends only what differs found, per store and table, summed.
    std::map<std::pair<std::string, std::string>, replication::ContagemDaTabela> comparacoes;
    // Called at each pump, e.g. to change data at Central while a run goes on.
    std::function<void()> aoBombear;

    void marcarSo(std::initializer_list<std::string> filiais);  // only these store boxes checked

private:
    replication::Gauge gauge_;
};

// The main-set connections of the program's network for these groups, in
// their order ("central" for the head office's).
std::vector<db::Connection*> conexoes(rede::Rede& c, const std::vector<std::string>& grupos);

}  // namespace teste

// The commands as a click starts them: with what the test screen's boxes ask
// for, through the one way in of both front ends (so every store's answers
// are read and counted, as in a real run).
namespace teste {
inline replication::Desfecho clicar(replication::Comando comando, rede::Rede& c, TelaDeTeste& t)
{
    replication::Relatorio relatorio;
    return maintenance::executar(comando, c, t, t.pedido(), relatorio);
}
}  // namespace teste

namespace replication {
inline Desfecho btnAtualizarClick(rede::Rede& c, teste::TelaDeTeste& t)
{
    return teste::clicar(replication::Comando::Atualizar, c, t);
}
}  // namespace replication

namespace maintenance {
inline Desfecho btnFornecedoreClick(rede::Rede& c, teste::TelaDeTeste& t)
{
    return teste::clicar(Comando::Fornecedores, c, t);
}
inline Desfecho btnMarcaClick(rede::Rede& c, teste::TelaDeTeste& t) { return teste::clicar(Comando::Marcas, c, t); }
inline Desfecho Button1Click(rede::Rede& c, teste::TelaDeTeste& t) { return teste::clicar(Comando::Itens, c, t); }
}  // namespace maintenance
