#include "produtos.h"

#include "colunas.h"
#include "db/connection.h"

#include <exception>
#include <optional>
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

// A branch as the product phase serves it.
struct FilialDoProduto {
    Filial& filial;
    void (*preencherSQL)(Corrida&);
};

void gravarProduto(Corrida& run, const FilialDoProduto& destino, const std::string& codprod)
{
    db::Query& q = destino.filial.query;
    const bool existe = destino.filial.existe;
    q.setLines({existe ? "update cadprod set " : "insert into cadprod set "});
    destino.preencherSQL(run);
    q.add(existe ? "where codprod=" + codprod : ",codprod=" + codprod);
    q.execSQL();
}

// One insert per head-office row, copies included: the statement is composed
// once and run with each row's values.
void inserirCodigosDeBarras(db::Query& barras, db::Query& filial)
{
    if (barras.eof())
        return;
    filial.setLines({"insert into codbarras  ", "        (codprod, codbarras)", " VALUES (:codprod, :codbarras)"});
    db::Param& codprod = filial.paramByName("codprod");
    db::Param& codbarras = filial.paramByName("codbarras");
    const db::Field codprodDaCentral = barras.fieldByName("codprod");
    const db::Field codbarrasDaCentral = barras.fieldByName("codbarras");
    for (; !barras.eof(); barras.next()) {
        codprod.asString(codprodDaCentral.asString());
        codbarras.asString(codbarrasDaCentral.asString());
        filial.execSQL();
    }
}

// The first error, in branch order, of a round sent to several branches.
// Every answer is awaited even after an error, so no connection is left with
// one pending.
class Falhas {
public:
    template <class F>
    void aguardar(std::size_t indice, F&& f)
    {
        try {
            f();
        } catch (...) {
            if (!erro_ || indice < indice_) {
                erro_ = std::current_exception();
                indice_ = indice;
            }
        }
    }
    bool houve() const { return bool(erro_); }
    std::size_t indice() const { return indice_; }
    [[noreturn]] void relancar() const { std::rethrow_exception(erro_); }

private:
    std::exception_ptr erro_;
    std::size_t indice_ = 0;
};

// What was read ahead for a product: whether each checked branch has it
// (each branch's own existence check, kept in its exists flag) and the head
// office's barcodes of it, one result per branch step.
struct LidoAdiante {
    std::vector<db::ResultHandle> barras;
};

// The product's barcode select, once per checked branch, in one exchange.
void pedirBarras(Corrida& run, std::size_t filiais, const std::string& codprod)
{
    db::Query& barras = run.componentes.qryBarras;
    barras.setLines({"select * from codbarras ", "where codprod =" + codprod});
    const std::string uma = barras.text();
    std::string todas;
    for (std::size_t i = 0; i < filiais; ++i)
        todas += (i ? ";" : "") + uma;
    run.componentes.Origem.startRun(todas);
}

void perguntarSeExiste(Filial& filial, const std::string& codprod)
{
    filial.query.setLines({"select codprod from cadprod where codprod =" + codprod});
    filial.query.startOpen();
}

// Awaits the answers of the existence checks and barcode selects sent for a
// product (see pedirBarras, perguntarSeExiste).
void receberAdiante(Corrida& run, const std::vector<const FilialDoProduto*>& marcadas, bool perguntou,
                    Falhas& falhas, LidoAdiante& lido)
{
    for (std::size_t i = 0; i < marcadas.size(); ++i)
        falhas.aguardar(i, [&] {
            Filial& filial = marcadas[i]->filial;
            if (!perguntou) {
                filial.conexao.finish();
                return;
            }
            filial.query.finishOpen();
            filial.existe = filial.query.recordCount() > 0;
        });
    if (perguntou)
        falhas.aguardar(0, [&] { lido.barras = run.componentes.Origem.finishAll(); });
}

// Before the first product: its existence checks and barcode selects.
LidoAdiante lerPrimeiro(Corrida& run, const std::vector<const FilialDoProduto*>& marcadas, const std::string& codprod)
{
    LidoAdiante lido;
    if (marcadas.empty())
        return lido;
    for (const FilialDoProduto* destino : marcadas)
        perguntarSeExiste(destino->filial, codprod);
    pedirBarras(run, marcadas.size(), codprod);
    Falhas falhas;
    receberAdiante(run, marcadas, true, falhas, lido);
    if (falhas.houve())
        falhas.relancar();
    return lido;
}

// One product on every checked branch. On each branch the statements are
// those of the branch step, in its order, inside one transaction: the
// upsert, the barcode delete and inserts, and the commit; the head office is
// asked for the product's barcodes once per branch step. The existence check
// of the next product follows the writes in the same exchange (it reads
// inside this product's transaction, which writes no other product), and
// the barcodes of the next product are asked for meanwhile; each exchange is
// sent to every server before any answer is awaited, so the servers work
// side by side. The commit goes with the branch's next exchange. A failure
// leaves the product committed on the branches before the failing one and
// as it was on that one and the later ones, as if they had been served one
// after the other.
LidoAdiante replicarProduto(Corrida& run, const std::vector<const FilialDoProduto*>& marcadas,
                            const std::string& codprod, LidoAdiante lido, const std::string* proximo)
{
    LidoAdiante seguinte;
    if (marcadas.empty())
        return seguinte;
    db::Query& barras = run.componentes.qryBarras;

    std::vector<db::Transaction> transacoes;
    transacoes.reserve(marcadas.size());
    for (std::size_t i = 0; i < marcadas.size(); ++i) {
        Filial& filial = marcadas[i]->filial;
        transacoes.emplace_back(filial.conexao);
        gravarProduto(run, *marcadas[i], codprod);
        barras.setLines({"select * from codbarras ", "where codprod =" + codprod});
        barras.adopt(std::move(lido.barras.at(i)));
        filial.query.setLines({"delete from codbarras", "where codprod =" + codprod});
        filial.query.execSQL();
        inserirCodigosDeBarras(barras, filial.query);
        if (proximo)
            perguntarSeExiste(filial, *proximo);
        else
            filial.conexao.startFlush();
    }
    if (proximo)
        pedirBarras(run, marcadas.size(), *proximo);

    Falhas escrita;
    receberAdiante(run, marcadas, proximo != nullptr, escrita, seguinte);
    if (escrita.houve()) {
        // Only the branches served before the failing one keep the product.
        for (std::size_t i = 0; i < escrita.indice() && i < transacoes.size(); ++i)
            transacoes[i].commit();
        escrita.relancar();
    }
    for (db::Transaction& t : transacoes)
        t.commitLater();
    return seguinte;
}

// Sends the commits still waiting on the branches when the phase ends, by
// its end or by an error.
class ConfirmarAoSair {
public:
    explicit ConfirmarAoSair(Filiais& f) : f_(f) {}
    ~ConfirmarAoSair() noexcept(false)
    {
        for (Filial* filial : {&f_.crato, &f_.saoPedro, &f_.juazeiro, &f_.cd}) {
            if (std::uncaught_exceptions() == 0) {
                filial->conexao.flush();
                continue;
            }
            try {
                filial->conexao.flush();
            } catch (const std::exception&) {
                // the error on its way out is the one to show
            }
        }
    }

private:
    Filiais& f_;
};

}  // namespace

void PreencharSQLCrato(Corrida& run)
{
    preencherSQL(run.componentes.qryCrato, run.componentes.qryProduto);
}

void PreencharSQLSaoPedro(Corrida& run)
{
    preencherSQL(run.componentes.qrySaoPedro, run.componentes.qryProduto);
}

void PreencherSQLJuazeiro(Corrida& run)
{
    preencherSQL(run.componentes.qryJuazeiro, run.componentes.qryProduto);
}

void PreencherSQLCD(Corrida& run)
{
    preencherSQL(run.componentes.qryCD, run.componentes.qryProduto);
}

void replicarProdutos(Corrida& run)
{
    db::Query& produto = run.componentes.qryProduto;
    Filiais& f = run.filiais;
    const FilialDoProduto ordem[] = {{f.crato, PreencharSQLCrato},
                                     {f.saoPedro, PreencharSQLSaoPedro},
                                     {f.juazeiro, PreencherSQLJuazeiro},
                                     {f.cd, PreencherSQLCD}};

    std::vector<const FilialDoProduto*> marcadas;
    for (const FilialDoProduto& destino : ordem)
        if (run.marcada(destino.filial))
            marcadas.push_back(&destino);

    ConfirmarAoSair confirmar(f);
    LidoAdiante lido;
    bool primeiro = true;
    while (!produto.eof()) {
        run.tela.setStatus(textoContado("PRODUTOS ", produto.recNo(), run.QtRegistros));
        // The code goes into the statements' text: anything but a whole
        // number stops the run before the product reaches any branch.
        const std::string codprod = db::checkedKey(produto.fieldByName("codprod").asString(), "do produto");
        if (primeiro)
            lido = lerPrimeiro(run, marcadas, codprod);
        primeiro = false;
        // The next product is read ahead only when its code may be sent; a
        // bad one stops the run when its turn comes.
        const int indiceDoCodigo = produto.fieldIndex("codprod");
        std::optional<std::string> proximo = produto.peek(produto.recNo() + 1, indiceDoCodigo);
        if (proximo && !db::isWholeNumber(*proximo))
            proximo.reset();
        lido = replicarProduto(run, marcadas, codprod, std::move(lido), proximo ? &*proximo : nullptr);
        if (!proximo)
            primeiro = true;
        produto.next();
        run.tela.gauge().setProgress(produto.recNo());
        run.tela.processMessages();
    }
}

}  // namespace replication
