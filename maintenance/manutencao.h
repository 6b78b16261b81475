#pragma once

#include "replication/atualizacao.h"

namespace maintenance {

using replication::Desfecho;
using replication::Pedido;
using replication::Tela;

// The three whole-table refreshes of the branches.
Desfecho btnFornecedoreClick(db::Componentes& componentes, Tela& tela, const Pedido& pedido);
Desfecho btnMarcaClick(db::Componentes& componentes, Tela& tela, const Pedido& pedido);
Desfecho Button1Click(db::Componentes& componentes, Tela& tela, const Pedido& pedido);

}  // namespace maintenance
