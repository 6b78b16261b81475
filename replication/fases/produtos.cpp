#include "produtos.h"

#include "replication/colunas.h"
#include "porchave.h"
#include "db/error.h"

#include <iterator>
#include <vector>

namespace replication {

namespace {

// The product columns the run copies, in the order of the statement. Every
// other cadprod column belongs to the branch: an update leaves it alone, an
// insert leaves it to the branch's default.
constexpr Coluna colunasDoProduto[] = {
    {"pcompra=:pcompra", "pcompra", Tipo::Numero},
    {",perccredicms=:perccredicms", "perccredicms", Tipo::Numero},
    {",vlcredicms=:vlcredicms", "vlcredicms", Tipo::Numero},
    {",percipi=:percipi", "percipi", Tipo::Numero},
    {",vlipi=:vlipi", "vlipi", Tipo::Numero},
    {",per_icms_antec=:per_icms_antec", "per_icms_antec", Tipo::Numero},
    {",vl_icms_antec=:vl_icms_antec", "vl_icms_antec", Tipo::Numero},
    {",percfrete=:percfrete", "percfrete", Tipo::Numero},
    {",vlfrete=:vlfrete", "vlfrete", Tipo::Numero},
    {",percredicmsfrete=:percredicmsfrete", "percredicmsfrete", Tipo::Numero},
    {",vlcredicmsfrete=:vlcredicmsfrete", "vlcredicmsfrete", Tipo::Numero},
    {",percsubstituicao=:percsubstituicao", "percsubstituicao", Tipo::Numero},
    {",vlsubstituicao=:vlsubstituicao", "vlsubstituicao", Tipo::Numero},
    {",perccredpiscofins=:perccredpiscofins", "perccredpiscofins", Tipo::Numero},
    {",perccredcofins=:perccredcofins", "perccredcofins", Tipo::Numero},
    {",vlcredpiscofins=:vlcredpiscofins", "vlcredpiscofins", Tipo::Numero},
    {",vlcredcofins=:vlcredcofins", "vlcredcofins", Tipo::Numero},
    {",pcusto=:pcusto", "pcusto", Tipo::Numero},
    {",lucrozero=:lucrozero", "lucrozero", Tipo::Numero},
    {",perlucro=:perlucro", "perlucro", Tipo::Numero},
    {",vllucro=:vllucro", "vllucro", Tipo::Numero},
    {",MarkUp=:MarkUp", "MarkUp", Tipo::Numero},
    {",perclucromenorpreco=:perclucromenorpreco", "perclucromenorpreco", Tipo::Numero},
    {",vllucromenpreco=:vllucromenpreco", "vllucromenpreco", Tipo::Numero},
    {",MarkUpMPreco=:MarkUpMPreco", "MarkUpMPreco", Tipo::Numero},
    {",percdebicms=:percdebicms", "percdebicms", Tipo::Numero},
    {",vldebicms=:vldebicms", "vldebicms", Tipo::Numero},
    {",percofins=:percofins", "percofins", Tipo::Numero},
    {",vlcofins=:vlcofins", "vlcofins", Tipo::Numero},
    {",percdebpiscofins=:percdebpiscofins", "percdebpiscofins", Tipo::Numero},
    {",vldebpiscofins=:vldebpiscofins", "vldebpiscofins", Tipo::Numero},
    {",percdebipi=:percdebipi", "percdebipi", Tipo::Numero},
    {",vldebipi=:vldebipi", "vldebipi", Tipo::Numero},
    {",PerFreteEntrega=:PerFreteEntrega", "PerFreteEntrega", Tipo::Numero},
    {",VlFreteEntrega=:VlFreteEntrega", "VlFreteEntrega", Tipo::Numero},
    {",PercMarketing=:PercMarketing", "PercMarketing", Tipo::Numero},
    {",VlMarketing=:VlMarketing", "VlMarketing", Tipo::Numero},
    {",PercCartao=:PercCartao", "PercCartao", Tipo::Numero},
    {",VlCartao=:VlCartao", "VlCartao", Tipo::Numero},
    {",percustoop=:percustoop", "percustoop", Tipo::Numero},
    {",vlcustooperacional=:vlcustooperacional", "vlcustooperacional", Tipo::Numero},
    {",PercProlabore=:PercProlabore", "PercProlabore", Tipo::Numero},
    {",VlProlabore=:VlProlabore", "VlProlabore", Tipo::Numero},
    {",percomis=:percomis", "percomis", Tipo::Numero},
    {",vlcomissao=:vlcomissao", "vlcomissao", Tipo::Numero},
    {",PerComissExt=:PerComissExt", "PerComissExt", Tipo::Numero},
    {",VlComissExt=:VlComissExt", "VlComissExt", Tipo::Numero},
    {",PercComisGerente=:PercComisGerente", "PercComisGerente", Tipo::Numero},
    {",VlComisGerente=:VlComisGerente", "VlComisGerente", Tipo::Numero},
    {",PercDesconto=:PercDesconto", "PercDesconto", Tipo::Numero},
    {",punit=:punit", "punit", Tipo::Numero},
    {",vlmenorpreco=:vlmenorpreco", "vlmenorpreco", Tipo::Numero},
    {",prconcorrente=:prconcorrente", "prconcorrente", Tipo::Numero},
    {",descricao=:descricao", "descricao", Tipo::Texto},
    {",codsecao=:codsecao", "codsecao", Tipo::Texto},
    {",CodGrupo=:CodGrupo", "CodGrupo", Tipo::Texto},
    {",codfabricante=:codfabricante", "codfabricante", Tipo::Texto},
    {",ean13=:ean13", "ean13", Tipo::Texto},
    {",CodSubSecao=:CodSubSecao", "CodSubSecao", Tipo::Texto},
    {",peso=:peso", "peso", Tipo::Texto},
    {",und=:und", "und", Tipo::Texto},
    {",Referencia=:Referencia", "Referencia", Tipo::Texto},
    {",CodMarca=:CodMarca", "CodMarca", Tipo::Texto},
    {",TipoFracionamento=:TipoFracionamento", "TipoFracionamento", Tipo::Texto},
    {",cubagem=:cubagem", "cubagem", Tipo::Texto},
    {",codfornec=:codfornec", "codfornec", Tipo::Texto},
    {",CodModelo=:CodModelo", "CodModelo", Tipo::Texto},
    {",importado=:importado", "importado", Tipo::Texto},
    {",revenda=:revenda", "revenda", Tipo::Texto},
    {",materiaprima=:materiaprima", "materiaprima", Tipo::Texto},
    {",Excluido=:Excluido", "Excluido", Tipo::Texto},
    {",TabPreco=:TabPreco", "TabPreco", Tipo::Texto},
    {",Calcados=:Calcados", "Calcados", Tipo::Texto},
    {",Lente=:Lente", "Lente", Tipo::Texto},
    {",Separacao=:Separacao", "Separacao", Tipo::Texto},
    {",ImpOS=:ImpOS", "ImpOS", Tipo::Texto},
    {",Veiculo=:Veiculo", "Veiculo", Tipo::Texto},
    {",prodMontado=:prodMontado", "prodMontado", Tipo::Texto},
    {",EnviaTablet=:EnviaTablet", "EnviaTablet", Tipo::Texto},
    {",CotrolIBAMA=:CotrolIBAMA", "CotrolIBAMA", Tipo::Texto},
    {",cst=:cst", "cst", Tipo::Texto},
    {",CSTIPISai=:CSTIPISai", "CSTIPISai", Tipo::Texto},
    {",CSTPisSai=:CSTPisSai", "CSTPisSai", Tipo::Texto},
    {",CSTCofinsSai=:CSTCofinsSai", "CSTCofinsSai", Tipo::Texto},
    {",CFOPEntrada=:CFOPEntrada", "CFOPEntrada", Tipo::Texto},
    {",CFOPVendaPDV=:CFOPVendaPDV", "CFOPVendaPDV", Tipo::Texto},
    {",CFOPVenda=:CFOPVenda", "CFOPVenda", Tipo::Texto},
    {",TributECF=:TributECF", "TributECF", Tipo::Texto},
    {",NomenclaturaMercosul=:NomenclaturaMercosul", "NomenclaturaMercosul", Tipo::Texto},
    {",codgenero=:codgenero", "codgenero", Tipo::Texto},
    {",CEST=:CEST", "CEST", Tipo::Texto},
    {",dtcadastro=:dtcadastro", "dtcadastro", Tipo::DataHora},
    {",foradelinha=:foradelinha", "foradelinha", Tipo::Texto},
    {",UsaGrade=:UsaGrade", "UsaGrade", Tipo::Texto},
};
static_assert(std::size(colunasDoProduto) == 94);

// Each line assigns the parameter of its own name to the column of that name.
constexpr bool linhaAtribuiONome(const Coluna& c, bool primeira)
{
    std::string_view resto = c.linha;
    if (!primeira) {
        if (!resto.starts_with(','))
            return false;
        resto.remove_prefix(1);
    }
    const std::size_t n = c.nome.size();
    return resto.size() == 2 * n + 2 && resto.substr(0, n) == c.nome && resto.substr(n, 2) == "=:"
           && resto.substr(n + 2) == c.nome;
}

constexpr bool linhasAtribuemSeusNomes()
{
    for (std::size_t i = 0; i < std::size(colunasDoProduto); ++i)
        if (!linhaAtribuiONome(colunasDoProduto[i], i == 0))
            return false;
    return true;
}
static_assert(linhasAtribuemSeusNomes());

void preencherSQL(db::Query& filial, const db::Query& produto)
{
    adicionarLinhas(filial, colunasDoProduto);
    vincular(filial, produto, colunasDoProduto);
}

}  // namespace

void PreencherSQL(Corrida& run, Filial& filial)
{
    preencherSQL(filial.query, run.produtos);
}

void replicarProdutos(Corrida& run)
{
    static constexpr PorChave produtos{"cadprod",   "codprod",          "update cadprod set ",
                                       "where codprod=", colunasDoProduto, "PRODUTOS ",
                                       "do produto", "produto", true,             true,
                                       "select * from cadprod"};
    std::vector<DestinoPorChave> ordem;
    for (Filial* f : run.filiais.emOrdem(rede::Fase::Produtos))
        ordem.push_back({*f});
    db::naEtapa("produtos", [&] { copiarPorChave(run, run.produtos, produtos, ordem); });
}

std::span<const Coluna> colunasReplicadasDoProduto()
{
    return colunasDoProduto;
}

}  // namespace replication
