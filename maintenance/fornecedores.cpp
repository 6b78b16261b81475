/*
 * Reloads the supplier table cadfornec in the checked branches from the head office. The constant
 * table gives the insert one line per entry. The first line has an empty name and Tipo::SemValor,
 * so it binds no parameter. Each further line binds the head-office field of the same name, read
 * as the type it gives: text for most, a date for the two purchase dates, and an integer for
 * codcli and codpais. btnFornecedoreClick only fills a Recarga and leaves the asking, locking,
 * reading and writing to recarregar.
 */
#include "recarga.h"

namespace maintenance {

using replication::Coluna;
using replication::Tipo;

namespace {

// The supplier insert: the head line, then one line per column; head-office
// field, parameter and branch column share one name.
constexpr Coluna insertFornecedor[] = {
    {"insert into cadfornec SET", {}, Tipo::SemValor},
    {"  codfornec=:codfornec", "codfornec", Tipo::Texto},
    {", fornecedor = :fornecedor", "fornecedor", Tipo::Texto},
    {", fantasia = :fantasia", "fantasia", Tipo::Texto},
    {", endereco = :endereco", "endereco", Tipo::Texto},
    {", bairro = :bairro", "bairro", Tipo::Texto},
    {", uf = :uf", "uf", Tipo::Texto},
    {", cidade = :cidade", "cidade", Tipo::Texto},
    {", cep = :cep", "cep", Tipo::Texto},
    {", cgc = :cgc", "cgc", Tipo::Texto},
    {", ie = :ie", "ie", Tipo::Texto},
    {", cpf = :cpf", "cpf", Tipo::Texto},
    {", tel1 = :tel1", "tel1", Tipo::Texto},
    {", tel2 = :tel2", "tel2", Tipo::Texto},
    {", tel3 = :tel3", "tel3", Tipo::Texto},
    {", contato = :contato", "contato", Tipo::Texto},
    {", telcontato = :telcontato", "telcontato", Tipo::Texto},
    {", PrazoEntrega = :PrazoEntrega", "PrazoEntrega", Tipo::Texto},
    {", dtulcompra = :dtulcompra", "dtulcompra", Tipo::Data},
    {", dtultrecebimento = :dtultrecebimento", "dtultrecebimento", Tipo::Data},
    {", ativo = :ativo", "ativo", Tipo::Texto},
    {", fornecgarantia = :fornecgarantia", "fornecgarantia", Tipo::Texto},
    {", codcli = :codcli", "codcli", Tipo::Inteiro},
    {", codpais = :codpais", "codpais", Tipo::Inteiro},
    {", codmunicipio = :codmunicipio", "codmunicipio", Tipo::Texto},
    {", insc_municipal = :insc_municipal", "insc_municipal", Tipo::Texto},
    {", ie_st = :ie_st", "ie_st", Tipo::Texto},
    {", nit = :nit", "nit", Tipo::Texto},
    {", caixapostal = :caixapostal", "caixapostal", Tipo::Texto},
    {", complemento = :complemento", "complemento", Tipo::Texto},
    {", cep_caixapostal = :cep_caixapostal", "cep_caixapostal", Tipo::Texto},
    {", cei = :cei", "cei", Tipo::Texto},
    {", numero = :numero", "numero", Tipo::Texto},
    {", TipoLogradouro = :TipoLogradouro", "TipoLogradouro", Tipo::Texto},
    {", TipoBairro = :TipoBairro", "TipoBairro", Tipo::Texto},
    {", CodContaPrestador = :CodContaPrestador", "CodContaPrestador", Tipo::Texto},
    {", CodContaTomador = :CodContaTomador", "CodContaTomador", Tipo::Texto},
    {", mercadoria = :mercadoria", "mercadoria", Tipo::Texto},
    {", CodPartFortes = :CodPartFortes", "CodPartFortes", Tipo::Texto},
    {", pais = :pais", "pais", Tipo::Texto},
    {", email = :email", "email", Tipo::Texto},
    {", Classificacao = :Classificacao", "Classificacao", Tipo::Texto},
    {", TipoMaterial = :TipoMaterial", "TipoMaterial", Tipo::Texto},
    {", TipoFornec = :TipoFornec", "TipoFornec", Tipo::Texto},
    {", banco = :banco", "banco", Tipo::Texto},
    {", agencia = :agencia", "agencia", Tipo::Texto},
    {", contacorrente = :contacorrente", "contacorrente", Tipo::Texto},
    {", tipoconta1 = :tipoconta1", "tipoconta1", Tipo::Texto},
    {", tipoconta2 = :tipoconta2", "tipoconta2", Tipo::Texto},
    {", banco1 = :banco1", "banco1", Tipo::Texto},
    {", agencia1 = :agencia1", "agencia1", Tipo::Texto},
    {", contacorrente1 = :contacorrente1", "contacorrente1", Tipo::Texto},
    {", titularconta1 = :titularconta1", "titularconta1", Tipo::Texto},
    {", titularconta2 = :titularconta2", "titularconta2", Tipo::Texto},
};

}  // namespace

// Returns what recarregar returns: Cancelado when the question is refused, Ocupado when the
// network lock is held elsewhere, Barrado when the rails stop it, and Concluido after every branch
// is reloaded. Connection and safety errors leave as exceptions.
Desfecho btnFornecedoreClick(rede::Rede& rede, Tela& tela, const Pedido& pedido)
{
    // Each branch's delete and inserts run in one transaction that recarregar commits per branch.
    // A failure keeps that branch's previous suppliers, while branches already done stay reloaded.
    return recarregar(rede, tela, pedido,
                      {.comando = replication::Comando::Fornecedores,
                       .leitura = "select * from cadfornec",
                       // "truncate" would commit at once; a delete stays inside the branch's transaction.
                       .esvaziar = "delete from cadfornec",
                       .insert = insertFornecedor,
                       .atualizando = "ATUALIZANDO FORNECEDORE EM ",
                       .concluida = "ATUALIZAÇÃO DE FORNECEDORES CONCLUÍDA COM SUCESSO",
                       .botao = Controle::btnFornecedore});
}

}  // namespace maintenance
