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

// The product phase's exchanges with the servers, kept one product ahead.
//
// On each branch the statements are those of the branch step, in its order:
// the existence check, the upsert, the barcode delete and inserts; each
// product's writes in one transaction. The head office is asked for the
// product's barcodes once per branch step. They travel so that no server
// waits for another: a branch's writes of one product go in one exchange
// with the existence check of the next product (it reads inside the
// product's transaction, which writes no other product); the barcodes of the
// next product are asked for meanwhile; and as soon as a branch has answered,
// the next product is sent to it, its commit of the previous product in
// front. Answers are taken in branch order, and a branch commits a product
// only in an exchange sent after every branch before it has answered for
// that product: a failure leaves the product committed on the branches
// before the failing one and as it was on that one and the later ones, as if
// they had been served one after the other.
class Esteira {
public:
    Esteira(Corrida& run, std::vector<const FilialDoProduto*> marcadas)
        : run_(run), marcadas_(std::move(marcadas)), emVoo_(marcadas_.size())
    {
    }
    Esteira(const Esteira&) = delete;
    Esteira& operator=(const Esteira&) = delete;

    ~Esteira()
    {
        // On an error's way out: the open transactions roll back as they go
        // (each awaits its answer first); the head office's answer is dropped.
        emVoo_.clear();
        try {
            run_.componentes.Origem.finish();
        } catch (const std::exception&) {
        }
    }

    // The existence checks and barcode selects of the first product of a run
    // of products.
    void comecar(const std::string& codprod)
    {
        if (marcadas_.empty())
            return;
        for (const FilialDoProduto* destino : marcadas_)
            perguntarSeExiste(destino->filial, codprod);
        pedirBarras(codprod);
        barras_ = run_.componentes.Origem.finishAll();
    }

    // Writes the product on every branch; `proximo` is the next product, whose
    // existence checks and barcodes travel along, or none.
    void enviar(const std::string& codprod, const std::string& status, const std::string* proximo)
    {
        if (marcadas_.empty())
            return;
        if (proximo)
            pedirBarras(*proximo);
        db::Query& barras = run_.componentes.qryBarras;
        std::vector<db::ResultHandle> barrasDoProduto = std::move(barras_);
        for (std::size_t i = 0; i < marcadas_.size(); ++i) {
            const FilialDoProduto& destino = *marcadas_[i];
            Filial& filial = destino.filial;
            aguardar([&] { filial.query.finishOpen(); });  // the previous product's writes, then this one's check
            filial.existe = filial.query.recordCount() > 0;
            if (emVoo_[i])
                emVoo_[i]->commitLater();
            emVoo_[i].emplace(filial.conexao);
            try {
                gravarProduto(run_, destino, codprod);
                barras.setLines({"select * from codbarras ", "where codprod =" + codprod});
                barras.adopt(std::move(barrasDoProduto.at(i)));
                filial.query.setLines({"delete from codbarras", "where codprod =" + codprod});
                filial.query.execSQL();
                inserirCodigosDeBarras(barras, filial.query);
                if (proximo)
                    perguntarSeExiste(filial, *proximo);
                else
                    filial.conexao.startFlush();
            } catch (...) {
                // This product cannot be written (a head-office value that
                // does not read, say): the previous one is first made
                // complete on the branches still to answer for it.
                concluirAnterior(i + 1);
                throw;
            }
        }
        statusEmVoo_ = status;
        if (!proximo)
            return;
        try {
            barras_ = run_.componentes.Origem.finishAll();
        } catch (...) {
            // The head office failed on the next product: this one is
            // complete on every branch first.
            terminar();
            throw;
        }
    }

    // Awaits the last answers; the commits leave with the next exchange or
    // when the phase ends.
    void terminar()
    {
        for (std::size_t i = 0; i < marcadas_.size(); ++i) {
            if (!emVoo_[i])
                continue;
            try {
                aguardar([&] { marcadas_[i]->filial.conexao.finish(); });
            } catch (...) {
                // The branches before this one keep the product.
                for (std::size_t j = 0; j < i; ++j)
                    emVoo_[j]->commit();
                throw;
            }
        }
        for (auto& t : emVoo_)
            if (t) {
                t->commitLater();
                t.reset();
            }
    }

private:
    // Takes the answers still due from branch `desde` on and commits the
    // product they were about; on an error's way out, so errors here are
    // dropped.
    void concluirAnterior(std::size_t desde)
    {
        for (std::size_t j = desde; j < marcadas_.size(); ++j) {
            try {
                Filial& filial = marcadas_[j]->filial;
                if (filial.conexao.awaiting())
                    filial.query.finishOpen();
                if (emVoo_[j]) {
                    emVoo_[j]->commit();
                    emVoo_[j].reset();
                }
            } catch (const std::exception&) {
            }
        }
    }

    // Awaits an answer about the product in flight; when it brings an error,
    // the status line names that product again, as the step that failed.
    template <class F>
    void aguardar(F&& f)
    {
        try {
            f();
        } catch (...) {
            if (!statusEmVoo_.empty())
                run_.tela.setStatus(statusEmVoo_);
            throw;
        }
    }

    // The product's barcode select, once per checked branch, in one exchange.
    void pedirBarras(const std::string& codprod)
    {
        db::Query& barras = run_.componentes.qryBarras;
        barras.setLines({"select * from codbarras ", "where codprod =" + codprod});
        const std::string uma = barras.text();
        std::string todas;
        for (std::size_t i = 0; i < marcadas_.size(); ++i)
            todas += (i ? ";" : "") + uma;
        run_.componentes.Origem.startRun(todas);
    }

    static void perguntarSeExiste(Filial& filial, const std::string& codprod)
    {
        filial.query.setLines({"select codprod from cadprod where codprod =" + codprod});
        filial.query.startOpen();
    }

    Corrida& run_;
    std::vector<const FilialDoProduto*> marcadas_;
    std::vector<std::optional<db::Transaction>> emVoo_;  // each branch's product in flight
    std::vector<db::ResultHandle> barras_;                // the next product's barcodes, one per branch
    std::string statusEmVoo_;                             // the status text of the product in flight
};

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
    Esteira esteira(run, marcadas);
    bool primeiro = true;
    while (!produto.eof()) {
        const std::string status = textoContado("PRODUTOS ", produto.recNo(), run.QtRegistros);
        run.tela.setStatus(status);
        // The code goes into the statements' text: anything but a whole
        // number stops the run before the product reaches any branch, once
        // the products before it are complete.
        const std::string texto = produto.fieldByName("codprod").asString();
        if (!db::isWholeNumber(texto))
            esteira.terminar();
        const std::string& codprod = db::checkedKey(texto, "do produto");
        if (primeiro)
            esteira.comecar(codprod);
        // The next product travels ahead only when its code may be sent; a
        // bad one stops the run when its turn comes.
        std::optional<std::string> proximo = produto.peek(produto.recNo() + 1, produto.fieldIndex("codprod"));
        if (proximo && !db::isWholeNumber(*proximo))
            proximo.reset();
        esteira.enviar(codprod, status, proximo ? &*proximo : nullptr);
        primeiro = !proximo;
        if (!proximo)
            esteira.terminar();
        produto.next();
        run.tela.gauge().setProgress(produto.recNo());
        run.tela.processMessages();
    }
    esteira.terminar();
}

std::span<const Coluna> colunasReplicadasDoProduto()
{
    return colunasDoProduto;
}

}  // namespace replication
