#pragma once

// A screen for tests: check boxes and answers set by the test, every status
// text, box, lock and pump recorded in order.

#include "replication/tela.h"

#include <deque>
#include <functional>
#include <map>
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

    bool checked(Controle c) const override { return marcado.at(c); }
    void setEnabled(Controle c, bool enabled) override;
    void setStatus(const std::string& text) override;
    replication::Gauge& gauge() override { return gauge_; }
    void processMessages() override;
    Resposta messageBox(const std::string& text, const std::string& caption, Botoes buttons, Icone icon,
                        const std::string& detail = {}) override;

    // Every branch box checked, both options checked, as the window starts.
    std::map<Controle, bool> marcado;
    std::map<Controle, bool> habilitado;
    // Answers to question boxes, in order; Sim when the queue is empty.
    std::deque<Resposta> respostas;

    std::vector<std::string> status;
    std::vector<Caixa> caixas;
    std::vector<std::pair<Controle, bool>> habilitacoes;  // every setEnabled, in order
    int bombeamentos = 0;
    std::vector<int> progressos;  // gauge progress seen at each pump
    // Called at each pump, e.g. to change data at Central while a run goes on.
    std::function<void()> aoBombear;

    void marcarSo(std::initializer_list<Controle> filiais);  // only these branch boxes checked

private:
    replication::Gauge gauge_;
};

}  // namespace teste
