#pragma once

#include "atualizacao.h"

namespace replication {

// The product column-list builders, one per branch. Each expects its branch
// query to hold only "update cadprod set " or "insert into cadprod set " and
// qryProduto to stand on the product; it appends the product's column lines
// and binds them from that row. The caller adds the key line and executes.
void PreencharSQLCrato(Corrida& run);
void PreencharSQLSaoPedro(Corrida& run);
void PreencherSQLJuazeiro(Corrida& run);
void PreencherSQLCD(Corrida& run);

}  // namespace replication
