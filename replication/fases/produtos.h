#pragma once

#include "atualizacao.h"

namespace replication {

// The product column-list builder of a store. It expects the store's query
// to hold only "update cadprod set " or "insert into cadprod set " and the
// run's products to stand on the product; it appends the product's column
// lines and binds them from that row. The caller adds the key line and
// executes.
void PreencherSQL(Corrida& run, Filial& filial);

}  // namespace replication
