#include "endpoints.h"

namespace db {

namespace {
const std::vector<std::string> selectProdutos{"select * from cadprod"};
const std::vector<std::string> selectTabelas{"select * from cadtabprecos"};
}  // namespace

Componentes::Componentes(const std::string& file)
    : settingsFile_(file),
      Origem("Central", {file, "central"}),
      Juazeiro("Juazeiro", {file, "juazeiro"}),
      Crato("Crato", {file, "crato"}),
      SaoPedro("São Pedro", {file, "saopedro"}),
      CD("CD", {file, "cd"}),
      ConCRATO("Crato", {file, "crato-lote"}),
      ConJUAZEIRO("Juazeiro", {file, "juazeiro-lote"}),
      ConSAOPEDRO("São Pedro", {file, "saopedro-lote"}),
      qryProduto(&Origem, selectProdutos),
      qryBarras(&Origem, selectTabelas),
      qrySecao(&Origem, {"select * from cadsecao"}),
      qryTabelas(&Origem, selectTabelas),
      qryTabelaItens(&Origem, {"select tabprecositens.* from tabprecositens,cadprod",
                               "where tabprecositens.codprod=cadprod.codprod",
                               "and cadprod.excluido='N'"}),
      qryFornec(&Origem, {"select * from cadfornec"}),
      qryMarca(&Origem, {"select * from cadmarca"}),
      qryPromocao(&Origem, selectTabelas),
      qryJuazeiro(&Juazeiro, selectProdutos),
      qryCrato(&Crato, selectProdutos),
      qrySaoPedro(&SaoPedro, selectProdutos),
      qryCD(&CD, selectProdutos)
{
    qryComando.setConnection(&ConCRATO);
}

void Componentes::setSettingsFile(const std::string& file)
{
    settingsFile_ = file;
    for (Connection* c : {&Origem, &Juazeiro, &Crato, &SaoPedro, &CD, &ConCRATO, &ConJUAZEIRO, &ConSAOPEDRO})
        c->setSettings({file, c->settings().group});
}

}  // namespace db
