#include "recarga.h"

namespace maintenance {

using replication::Coluna;
using replication::Tipo;

namespace {

// The brand insert, every column as text.
constexpr Coluna insertMarca[] = {
    {"insert into cadmarca SET", {}, Tipo::SemValor},
    {" codmarca=:codmarca", "codmarca", Tipo::Texto},
    {",marca = :marca", "marca", Tipo::Texto},
    {" , AlteraPrecoAutoRegiao = :AlteraPrecoAutoRegiao", "AlteraPrecoAutoRegiao", Tipo::Texto},
};

}  // namespace

Desfecho btnMarcaClick(rede::Rede& rede, Tela& tela, const Pedido& pedido)
{
    return recarregar(rede, tela, pedido,
                      {.comando = replication::Comando::Marcas,
                       .leitura = "select * from cadmarca",
                       // "truncate" would commit at once; a delete stays inside the branch's transaction.
                       .esvaziar = "delete from cadmarca",
                       .insert = insertMarca,
                       .atualizando = "ATUALIZANDO MARCAS EM ",
                       .concluida = "ATUALIZAÇÃO DE MARCAS CONCLUÍDA COM SUCESSO",
                       .botao = Controle::btnMarca});
}

}  // namespace maintenance
