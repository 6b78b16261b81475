#pragma once

// The tables the update run writes, one entry each, in the order the run
// writes them: the table's name, the columns that pair a head-office row
// with a store's, the lines of its statement and how each value is bound,
// how it is copied, the head office's select and the options that bring it
// into a run. The phases, the preview, the verification and the reports all
// read this table: a table the run writes is added here, with its phase
// code when it is copied in a new way.

#include "colunas.h"

#include <stdexcept>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace replication {

// How the run copies a table to a store.
enum class ModoDeCopia {
    PorChave,        // each head-office row updated where the store has its key, inserted where not;
                     // rows only the store has stay
    ComOProduto,     // a product's rows replaced whenever its product is sent (the barcodes)
    RecargaInteira,  // the store's rows deleted and the head office's inserted, in one transaction
    RecargaPorId,    // reloaded whole by the full run; the run that sends only what differs
                     // rewrites it by blocks of the head office's ids
};

// The option of a request that brings a table into a run.
enum class Opcao {
    Produtos,  // products and their barcodes
    Precos,    // price tables and their items
    Sempre,    // the sections and grades go in every run
};

struct TabelaDaCorrida {
    std::string_view nome;
    // The columns that pair a head-office row with a store's, in this order
    // (the key of a table copied by key is the first).
    std::span<const std::string_view> chave;
    // The lines of the statement that writes a row, each with the parameter
    // it carries and how it is bound (the barcodes: the columns compared,
    // since they travel whole with their product).
    std::span<const Coluna> colunas;
    ModoDeCopia copia;
    Opcao opcao;
    // The head office's select, line by line (the barcodes: the select of
    // one product's, whose code follows the last line).
    std::span<const std::string_view> consulta;
    // The column a table reloaded by id is numbered by; empty otherwise.
    std::string_view id = {};

    // Whether a run with these options writes it.
    constexpr bool naCorrida(bool produtos, bool precos) const
    {
        return opcao == Opcao::Sempre || (opcao == Opcao::Produtos && produtos) || (opcao == Opcao::Precos && precos);
    }
};

// The product columns the run copies, in the order of the statement. Every
// other cadprod column belongs to the branch: an update leaves it alone, an
// insert leaves it to the branch's default.
inline constexpr Coluna colunasDoProduto[] = {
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

namespace detalhe {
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
}  // namespace detalhe
static_assert(detalhe::linhasAtribuemSeusNomes());

// The barcodes travel whole with their product: these are the columns the
// verification compares; no statement is composed from them.
inline constexpr Coluna colunasDosCodigosDeBarras[] = {
    {{}, "codprod", Tipo::Texto},
    {{}, "codbarras", Tipo::Texto},
};

// The price-table columns the run copies, in the order of the statement.
// The code itself is the key: it goes into the text, after these lines.
inline constexpr Coluna colunasDaTabelaDePreco[] = {
    {"descricao=:descricao", "descricao", Tipo::Texto},
    {",percvariacao=:percvariacao", "percvariacao", Tipo::Numero},
    {",ativo=:ativo", "ativo", Tipo::Texto},
    {",codfilial =:codfilial", "codfilial", Tipo::Texto},
    {",padrao =:padrao", "padrao", Tipo::Texto},
    {", EnviaTablet =:EnviaTablet", "EnviaTablet", Tipo::Texto},
    {",PrecoSite =:PrecoSite", "PrecoSite", Tipo::Texto},
    {",MaxDesc =:MaxDesc", "MaxDesc", Tipo::Texto},
    {",ValorMinimo =:ValorMinimo", "ValorMinimo", Tipo::Texto},
    {",ordem =:ordem", "ordem", Tipo::Texto},
    {",abreviatura =:abreviatura", "abreviatura", Tipo::Texto},
    {",Tipo =:Tipo", "Tipo", Tipo::Texto},
    {",PrecoPorItem =:PrecoPorItem", "PrecoPorItem", Tipo::Texto},
    {",minVolume =:minVolume", "minVolume", Tipo::Texto},
    {",AcescPrVenda =:AcescPrVenda", "AcescPrVenda", Tipo::Texto},
};

// One item as the branches receive it; the id comes along, so every store
// keeps the head office's numbering.
inline constexpr Coluna insercaoDoItemDePreco[] = {
    {"insert into tabprecositens set ", {}, Tipo::SemValor},
    {"codprod=:codprod", "codprod", Tipo::Texto},
    {",preco=:preco", "preco", Tipo::Numero},
    {",menorpreco=:menorpreco", "menorpreco", Tipo::Numero},
    {",codtab=:codtab", "codtab", Tipo::Texto},
    {",percvariacao=:percvariacao", "percvariacao", Tipo::Numero},
    {",promocao=:promocao", "promocao", Tipo::Texto},
    {",id=:id", "id", Tipo::Texto},
};

inline constexpr Coluna insercaoCadsecao[] = {
    {"insert into cadsecao set ", {}, Tipo::SemValor},
    {"codsecao=:codsecao", "codsecao", Tipo::Texto},
    {", secao=:secao", "secao", Tipo::Texto},
    {", coddepto=:coddepto", "coddepto", Tipo::Texto},
    {", OrdemTabela=:OrdemTabela", "OrdemTabela", Tipo::Texto},
    {", EnviaTabela=:EnviaTabela", "EnviaTabela", Tipo::Texto},
    {", DescPedido=:DescPedido", "DescPedido", Tipo::Texto},
    {", CodImpressora=:CodImpressora", "CodImpressora", Tipo::Texto},
    {", PerComissao=:PerComissao", "PerComissao", Tipo::Texto},
};

// The head office's id is not carried over: the branch numbers its own rows
// (the section phase numbers them 1 to n where the branch has the column auto-numbered). Usuario, CodBarras and ReferCor send a NULL as the
// empty text, like every other text column.
inline constexpr Coluna insercaoProdutograde[] = {
    {"insert into produtograde set", {}, Tipo::SemValor},
    {" id=:id", "id", Tipo::SemValor},
    {", codprod=:codprod", "codprod", Tipo::InteiroDoTexto},
    {", codgrade=:codgrade", "codgrade", Tipo::InteiroDoTexto},
    {", codcor=:codcor", "codcor", Tipo::InteiroDoTexto},
    {", dtCadastro=:dtCadastro", "dtCadastro", Tipo::Data},
    {", hrCadastro=:hrCadastro", "hrCadastro", Tipo::Hora},
    {", CodUsur=:CodUsur", "CodUsur", Tipo::InteiroDoTexto},
    {", Usuario=:Usuario", "Usuario", Tipo::Texto},
    {", QtEstoque=:QtEstoque", "QtEstoque", Tipo::NumeroDoTexto},
    {", CodBarras=:CodBarras", "CodBarras", Tipo::Texto},
    {", ReferCor=:ReferCor", "ReferCor", Tipo::Texto},
};

inline constexpr Coluna insercaoCadgrade[] = {
    {"insert into cadgrade set", {}, Tipo::SemValor},
    {" codGrade=:codGrade", "codGrade", Tipo::InteiroDoTexto},
    {", Grade=:Grade", "Grade", Tipo::Texto},
    {", qtGrade=:qtGrade", "qtGrade", Tipo::InteiroDoTexto},
    {", ForaDeLinha=:ForaDeLinha", "ForaDeLinha", Tipo::Texto},
    {", pktemp=:pktemp", "pktemp", Tipo::Texto},
    {", DescrResumida=:DescrResumida", "DescrResumida", Tipo::Texto},
    {", OrdemImp=:OrdemImp", "OrdemImp", Tipo::InteiroDoTexto},
};

inline constexpr Coluna insercaoCadcores[] = {
    {"insert into cadcores set", {}, Tipo::SemValor},
    {" CodCor=:CodCor", "CodCor", Tipo::Texto},
    {", Ref=:Ref", "Ref", Tipo::Texto},
    {", Cor=:Cor", "Cor", Tipo::Texto},
};

inline constexpr Coluna insercaoCadpadroes[] = {
    {"insert into cadpadroes set", {}, Tipo::SemValor},
    {" codPadrao=:codPadrao", "codPadrao", Tipo::Texto},
    {", Padrao=:Padrao", "Padrao", Tipo::Texto},
    {", pktemp=:pktemp", "pktemp", Tipo::Texto},
};

namespace detalhe {
inline constexpr std::string_view chaveDoProduto[] = {"codprod"};
inline constexpr std::string_view chaveDaSecao[] = {"codsecao"};
inline constexpr std::string_view chaveDaGradeDoProduto[] = {"codprod", "codgrade", "codcor"};
inline constexpr std::string_view chaveDaGrade[] = {"codGrade"};
inline constexpr std::string_view chaveDaCor[] = {"CodCor"};
inline constexpr std::string_view chaveDoPadrao[] = {"codPadrao"};
inline constexpr std::string_view chaveDaTabelaDePreco[] = {"codtab"};
inline constexpr std::string_view chaveDoItemDePreco[] = {"codtab", "codprod"};

inline constexpr std::string_view leituraDosProdutos[] = {"select * from cadprod"};
inline constexpr std::string_view leituraDosCodigosDeBarras[] = {"select * from codbarras ", "where codprod ="};
inline constexpr std::string_view leituraDasSecoes[] = {"select * from cadsecao"};
// Two blanks after "from": the grade tables' selects as the run has always sent them.
inline constexpr std::string_view leituraDaGradeDoProduto[] = {"select * from  produtograde"};
inline constexpr std::string_view leituraDasGrades[] = {"select * from  cadgrade"};
inline constexpr std::string_view leituraDasCores[] = {"select * from  cadcores"};
inline constexpr std::string_view leituraDosPadroes[] = {"select * from  cadpadroes"};
inline constexpr std::string_view leituraDasTabelasDePreco[] = {"select * from cadtabprecos"};
// The items of products not marked deleted.
inline constexpr std::string_view leituraDosItensDePreco[] = {"select tabprecositens.* from tabprecositens,cadprod",
                                                              "where tabprecositens.codprod=cadprod.codprod",
                                                              "and cadprod.excluido='N'"};
}  // namespace detalhe

// The tables, in the order the run writes them.
inline constexpr TabelaDaCorrida tabelasEscritas[] = {
    {"cadprod", detalhe::chaveDoProduto, colunasDoProduto, ModoDeCopia::PorChave, Opcao::Produtos,
     detalhe::leituraDosProdutos},
    {"codbarras", detalhe::chaveDoProduto, colunasDosCodigosDeBarras, ModoDeCopia::ComOProduto, Opcao::Produtos,
     detalhe::leituraDosCodigosDeBarras},
    {"cadsecao", detalhe::chaveDaSecao, insercaoCadsecao, ModoDeCopia::RecargaInteira, Opcao::Sempre,
     detalhe::leituraDasSecoes},
    {"produtograde", detalhe::chaveDaGradeDoProduto, insercaoProdutograde, ModoDeCopia::RecargaInteira, Opcao::Sempre,
     detalhe::leituraDaGradeDoProduto},
    {"cadgrade", detalhe::chaveDaGrade, insercaoCadgrade, ModoDeCopia::RecargaInteira, Opcao::Sempre,
     detalhe::leituraDasGrades},
    {"cadcores", detalhe::chaveDaCor, insercaoCadcores, ModoDeCopia::RecargaInteira, Opcao::Sempre,
     detalhe::leituraDasCores},
    {"cadpadroes", detalhe::chaveDoPadrao, insercaoCadpadroes, ModoDeCopia::RecargaInteira, Opcao::Sempre,
     detalhe::leituraDosPadroes},
    {"cadtabprecos", detalhe::chaveDaTabelaDePreco, colunasDaTabelaDePreco, ModoDeCopia::PorChave, Opcao::Precos,
     detalhe::leituraDasTabelasDePreco},
    {"tabprecositens", detalhe::chaveDoItemDePreco, insercaoDoItemDePreco, ModoDeCopia::RecargaPorId, Opcao::Precos,
     detalhe::leituraDosItensDePreco, "id"},
};

// The entry of `nome`; a name that is not in the table does not compile
// where it is constant, and raises std::invalid_argument where it is not.
constexpr const TabelaDaCorrida& tabelaEscrita(std::string_view nome)
{
    for (const TabelaDaCorrida& t : tabelasEscritas)
        if (t.nome == nome)
            return t;
    throw std::invalid_argument("Tabela desconhecida: " + std::string(nome));
}

// Whether the run writes a table of that name.
bool escrita(std::string_view nome);

// The head office's select of `t` as one statement's lines.
std::vector<std::string> leituraDe(const TabelaDaCorrida& t);

// The names of the tables the run writes, in its order.
extern const std::vector<std::string> tabelasDaCorrida;

// The tables a run writes with these options: the sections and grades
// always, the products and barcodes with `produtos`, the price tables and
// items with `precos`.
std::vector<std::string> tabelasDaCorridaCom(bool produtos, bool precos);

// The tables the run reloads (whole, or by id when only what differs is
// sent) that `opcao` brings into it, in the run's order.
std::vector<std::string> recarregadasNaCorrida(Opcao opcao);

}  // namespace replication
