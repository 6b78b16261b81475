/*
 * Overloads of the three maintenance commands that take db::Componentes and a Tela, ignore both
 * and return Desfecho::Cancelado.
 */
#include "manutencao.h"

namespace maintenance {

Desfecho btnFornecedoreClick(db::Componentes&, Tela&) { return Desfecho::Cancelado; }
Desfecho btnMarcaClick(db::Componentes&, Tela&) { return Desfecho::Cancelado; }
Desfecho Button1Click(db::Componentes&, Tela&) { return Desfecho::Cancelado; }

}  // namespace maintenance
