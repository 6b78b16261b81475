#pragma once

#include "replication/fases/atualizacao.h"

namespace maintenance {

using replication::Desfecho;
using replication::Pedido;
using replication::Tela;

// The three whole-table refreshes of the branches.
Desfecho btnFornecedoreClick(rede::Rede& rede, Tela& tela, const Pedido& pedido);
Desfecho btnMarcaClick(rede::Rede& rede, Tela& tela, const Pedido& pedido);
Desfecho Button1Click(rede::Rede& rede, Tela& tela, const Pedido& pedido);

}  // namespace maintenance
