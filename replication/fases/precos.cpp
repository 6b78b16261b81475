#include "atualizacao.h"
#include "replication/colunas.h"
#include "lote.h"
#include "composicao.h"
#include "diferencas.h"
#include "db/agenda/agenda.h"
#include "db/agenda/medida.h"
#include "porchave.h"
#include "db/connection.h"
#include "db/error.h"

#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace replication {

namespace {

// The price-table columns the run copies, in the order of the statement.
// The code itself is the key: it goes into the text, after these lines.
constexpr Coluna colunasDaTabela[] = {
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
constexpr Coluna insertDoItem[] = {
    {"insert into tabprecositens set ", {}, Tipo::SemValor},
    {"codprod=:codprod", "codprod", Tipo::Texto},
    {",preco=:preco", "preco", Tipo::Numero},
    {",menorpreco=:menorpreco", "menorpreco", Tipo::Numero},
    {",codtab=:codtab", "codtab", Tipo::Texto},
    {",percvariacao=:percvariacao", "percvariacao", Tipo::Numero},
    {",promocao=:promocao", "promocao", Tipo::Texto},
    {",id=:id", "id", Tipo::Texto},
};

// Reads the head-office rows afresh and sizes the counted texts and the gauge by them.
void lerDaCentral(Corrida& run, db::Query& origem)
{
    origem.close();
    origem.open();
    run.QtRegistros = origem.recordCount();
    run.tela.gauge().setMaxValue(origem.recordCount());
    run.tela.gauge().setMinValue(0);
}

// Every head-office price table, updated where the branch has it and
// inserted where not; tables only the branch has stay as they are.
void replicarTabelas(Corrida& run)
{
    static constexpr PorChave tabelas{"cadtabprecos", "codtab",          "update cadtabprecos set ",
                                      "where codtab=", colunasDaTabela, "TABELA DE PREÇOS ",
                                      "da tabela de preços", "tabela de preços", false,     false};
    db::Query origem(&run.rede.central(), {run.pedido.soDiferencas ? "select * from cadtabprecos order by codtab"
                                                                   : "select * from cadtabprecos"});
    lerDaCentral(run, origem);
    std::vector<DestinoPorChave> ordem;
    for (Filial* f : run.filiais.emOrdem(rede::Fase::Tabelas))
        ordem.push_back({*f});
    copiarPorChave(run, origem, tabelas, ordem);
}

// Opens the branch's reload and empties its items inside it. A delete rather
// than a truncate, which would commit at once and could not be undone. The
// delete goes at once, so the branches are emptied in this step's own order.
db::Transaction esvaziarItens(Filial& filial)
{
    db::Transaction recarga(filial.conexao);
    filial.query.setLines({"delete from tabprecositens"});
    filial.query.execSQL();
    recarga.flush();
    return recarga;
}

// The items when only what differs is sent. Each branch's server gives the
// digests of its items by blocks of ids; the head office's items are read
// in the order of their ids and digested as each branch keeps them. In a
// block that differs, the branch's rows of the block are compared one by
// one: those that differ or that the head office lacks are deleted, the
// head office's that differ or that the branch lacks are inserted, with
// their ids, in the reload's one transaction per branch, all open side by
// side until every branch has taken its part. Equal tables, and equal
// blocks, are not touched.
class ItensDiferentes {
public:
    ItensDiferentes(Corrida& run, std::vector<Filial*> filiais) : run_(run), filiais_(std::move(filiais))
    {
        for (const Coluna& c : insertDoItem)
            if (!c.nome.empty())
                nomes_.emplace_back(c.nome);
        insercao_.addLine(std::string(insertDoItem[0].linha));
        for (std::size_t i = 1; i < std::size(insertDoItem); ++i)
            insercao_.addLine(std::string(insertDoItem[i].linha));
    }

    // False when the head office's ids cannot be walked in blocks.
    bool comecar();
    void copiar();

private:
    struct Item {
        std::string id;
        std::vector<db::Value> valores;
        std::vector<std::optional<std::string>> digestos;  // by store
    };
    struct Bloco {
        std::string nome;
        std::vector<Item> itens;
        std::vector<bool> comparar;  // by store
    };
    struct PorLoja {
        std::map<std::string, BlocoDaLoja> blocos;
        std::optional<FormaDaRecarga> forma;
        std::optional<db::Transaction> recarga;
        std::uint64_t iguais = 0, blocosIguais = 0, blocosEnviados = 0;
    };

    void fecharBloco();
    void resolver();
    std::string insercao(const Item& item, const db::Citar& citar) const
    {
        std::vector<const db::Value*> valores;
        for (const std::string& nome : insercao_.names()) {
            const db::Value* v = nullptr;
            for (std::size_t k = 0; k < nomes_.size(); ++k)
                if (db::lowerAscii(nomes_[k]) == db::lowerAscii(nome))
                    v = &item.valores[k];
            valores.push_back(v);
        }
        return db::comValores(insercao_, valores, citar);
    }

    Corrida& run_;
    std::vector<Filial*> filiais_;
    std::vector<PorLoja> lojas_;
    std::vector<std::string> nomes_;
    db::StatementTemplate insercao_;
    Bloco atual_;
    std::vector<Bloco> pendentes_;
    std::size_t linhasPendentes_ = 0;
    std::set<std::string> vistos_;  // the head office's blocks
};

bool ItensDiferentes::comecar()
{
    const std::string_view tabelas[] = {"tabprecositens"};
    const std::string consulta = EsquemaDaLoja::consulta(tabelas);
    const db::DonoDaTroca dono{{}, "tabprecositens", {}, {}};
    db::Agenda esquemas;
    for (Filial* f : filiais_)
        esquemas.pedir(db::Troca::de(f->conexao, {"set session group_concat_max_len = 67108864", consulta}, dono));
    esquemas.pedir(db::Troca::instrucao(run_.rede.central(), consulta, dono));
    esquemas.rodada();
    EsquemaDaLoja central;
    {
        db::Query q(&run_.rede.central());
        q.adopt(esquemas[filiais_.size()].ultimaResposta());
        central.ler(q);
    }
    const ColunaNaLoja& id = central.coluna("tabprecositens", "id");
    if (!id.existe || (id.dado != "int" && id.dado != "bigint" && id.dado != "mediumint" && id.dado != "smallint"
                       && id.dado != "tinyint" && id.dado != "integer"))
        return false;

    lojas_.resize(filiais_.size());
    db::Agenda leitura;
    std::vector<std::size_t> pedidas;
    for (std::size_t i = 0; i < filiais_.size(); ++i) {
        EsquemaDaLoja e;
        db::Query q(&filiais_[i]->conexao);
        q.adopt(esquemas[i].ultimaResposta());
        e.ler(q);
        FormaDaRecarga f(insertDoItem, e, "tabprecositens");
        if (!f.completa || !e.coluna("tabprecositens", "id").existe)
            return false;  // the whole reload says what is missing
        leitura.pedir(db::Troca::instrucao(filiais_[i]->conexao,
                                           sqlDosBlocos("tabprecositens", f.sql(), "t.`id` div 1000"), dono));
        lojas_[i].forma.emplace(std::move(f));
        pedidas.push_back(i);
    }
    leitura.rodada();
    for (std::size_t k = 0; k < pedidas.size(); ++k) {
        db::Query q(&filiais_[pedidas[k]]->conexao);
        q.adopt(leitura[k].ultimaResposta());
        lojas_[pedidas[k]].blocos = lerBlocos(q);
    }
    return true;
}

void ItensDiferentes::copiar()
{
    std::vector<std::string> leitura = leituraDosItensDePreco();
    leitura.push_back("order by tabprecositens.id");
    db::Query itens(&run_.rede.central(), leitura);
    itens.setFluxo(true);
    lerDaCentral(run_, itens);
    itens.first();
    int lidos = 0;
    while (!itens.eof()) {
        Item item;
        item.valores = lerValores(itens, insertDoItem);
        const std::string lido = itens.fieldByName("id").asString();
        item.id = lido;
        if (item.id.empty() || item.id.find_first_not_of("-0123456789") != std::string::npos)
            throw db::KeyError("O id \"" + lido + "\" de um item de tabela de preços não é um número inteiro.");
        const std::string bloco = blocoDaChave(item.id);
        if (bloco != atual_.nome && !atual_.itens.empty())
            fecharBloco();
        atual_.nome = bloco;
        for (const PorLoja& l : lojas_)
            item.digestos.push_back(l.forma->digesto(item.valores, 0));
        atual_.itens.push_back(std::move(item));
        itens.next();
        if (++lidos % int(linhasPorLote) == 0 || itens.eof()) {
            run_.tela.setStatus(textoContado("TABELA PREÇO ITENS ", lidos, run_.QtRegistros));
            run_.tela.gauge().setProgress(lidos);
            run_.tela.processMessages();
        }
    }
    fecharBloco();
    // The blocks only the branches have go whole.
    for (std::size_t i = 0; i < lojas_.size(); ++i)
        for (const auto& [nome, b] : lojas_[i].blocos)
            if (!vistos_.count(nome)) {
                Bloco so{nome, {}, std::vector<bool>(lojas_.size(), false)};
                so.comparar[i] = true;
                pendentes_.push_back(std::move(so));
            }
    resolver();

    // Every branch's rows reach its server before any branch commits, so a
    // row refused anywhere still finds all the reloads open.
    for (PorLoja& l : lojas_)
        if (l.recarga)
            l.recarga->flush();
    for (PorLoja& l : lojas_)
        if (l.recarga) {
            db::Transaction t = std::move(*l.recarga);
            l.recarga.reset();
            t.commit();
        }
    for (std::size_t i = 0; i < lojas_.size(); ++i)
        run_.tela.comparados(filiais_[i]->loja.id, "tabprecositens",
                             {lojas_[i].iguais, lojas_[i].blocosIguais, lojas_[i].blocosEnviados});
}

void ItensDiferentes::fecharBloco()
{
    if (atual_.itens.empty())
        return;
    Bloco b = std::move(atual_);
    atual_ = {};
    vistos_.insert(b.nome);
    b.comparar.assign(lojas_.size(), false);
    bool algum = false;
    for (std::size_t i = 0; i < lojas_.size(); ++i) {
        PorLoja& l = lojas_[i];
        std::vector<std::string> linhas;
        for (const Item& item : b.itens) {
            if (!item.digestos[i])
                break;
            linhas.push_back(*item.digestos[i]);
        }
        const auto it = l.blocos.find(b.nome);
        if (linhas.size() == b.itens.size() && it != l.blocos.end() && it->second.linhas == b.itens.size()
            && it->second.digesto == digestoDoBloco(std::move(linhas))) {
            l.iguais += b.itens.size();
            ++l.blocosIguais;
            continue;
        }
        b.comparar[i] = true;
        algum = true;
    }
    if (!algum)
        return;
    linhasPendentes_ += b.itens.size();
    pendentes_.push_back(std::move(b));
    if (linhasPendentes_ >= linhasPorLote)
        resolver();
}

void ItensDiferentes::resolver()
{
    if (pendentes_.empty())
        return;
    const db::DonoDaTroca dono{{}, "tabprecositens", {}, {}};
    db::Agenda leitura;
    std::vector<std::size_t> pedidas;
    for (std::size_t i = 0; i < lojas_.size(); ++i) {
        std::string onde;
        for (const Bloco& b : pendentes_)
            if (b.comparar[i])
                onde += (onde.empty() ? "" : " or ") + std::string("t.`id` ") + faixaDoBloco(b.nome);
        if (onde.empty())
            continue;
        leitura.pedir(db::Troca::instrucao(filiais_[i]->conexao,
                                           "select t.`id`, " + lojas_[i].forma->sql()
                                               + " from tabprecositens as t where " + onde,
                                           dono));
        pedidas.push_back(i);
    }
    leitura.rodada();
    std::vector<std::unordered_map<std::string, std::vector<std::string>>> daLoja(lojas_.size());
    for (std::size_t k = 0; k < pedidas.size(); ++k) {
        db::Query q(&filiais_[pedidas[k]]->conexao);
        q.adopt(leitura[k].ultimaResposta());
        for (; !q.eof(); q.next())
            daLoja[pedidas[k]][q.field(0).asString()].push_back(q.field(1).asString());
    }

    // What each branch deletes and inserts.
    std::vector<std::vector<std::string>> instrucoes(lojas_.size());
    for (std::size_t i = 0; i < lojas_.size(); ++i) {
        const db::Citar citar = db::citarPara(filiais_[i]->conexao);
        std::set<std::string> apagar;
        std::vector<std::string> inserir;
        std::set<std::string> daCentral;
        for (Bloco& b : pendentes_) {
            if (!b.comparar[i])
                continue;
            bool enviou = false;
            for (const Item& item : b.itens) {
                daCentral.insert(item.id);
                const auto it = daLoja[i].find(item.id);
                if (it != daLoja[i].end() && it->second.size() == 1 && item.digestos[i]
                    && it->second.front() == *item.digestos[i]) {
                    ++lojas_[i].iguais;
                    continue;
                }
                if (it != daLoja[i].end())
                    apagar.insert(item.id);
                inserir.push_back(insercao(item, citar));
                enviou = true;
            }
            for (const auto& [id, d] : daLoja[i])
                if (!daCentral.count(id) && blocoDaChave(id) == b.nome) {
                    apagar.insert(id);
                    enviou = true;
                }
            ++(enviou ? lojas_[i].blocosEnviados : lojas_[i].blocosIguais);
        }
        std::string lista;
        std::size_t n = 0;
        for (const std::string& id : apagar) {
            lista += (lista.empty() ? "" : ",") + id;
            if (++n % linhasPorLote == 0) {
                instrucoes[i].push_back("delete from tabprecositens where id in (" + lista + ")");
                lista.clear();
            }
        }
        if (!lista.empty())
            instrucoes[i].push_back("delete from tabprecositens where id in (" + lista + ")");
        for (std::string& t : inserir)
            instrucoes[i].push_back(std::move(t));
    }
    pendentes_.clear();
    linhasPendentes_ = 0;

    // Into each branch's reload, side by side, an exchange at a time.
    std::vector<std::vector<std::vector<std::string>>> trocas(lojas_.size());
    std::size_t rodadas = 0;
    for (std::size_t i = 0; i < lojas_.size(); ++i) {
        if (instrucoes[i].empty())
            continue;
        if (!lojas_[i].recarga)
            lojas_[i].recarga.emplace(filiais_[i]->conexao);
        const std::vector<std::string>& v = instrucoes[i];
        const std::vector<std::size_t> inicios = db::agruparInstrucoes(
            filiais_[i]->conexao, v.size(), [&](std::size_t j) -> std::string_view { return v[j]; });
        for (std::size_t k = 0; k < inicios.size(); ++k) {
            const std::size_t fim = k + 1 < inicios.size() ? inicios[k + 1] : v.size();
            trocas[i].emplace_back(v.begin() + std::ptrdiff_t(inicios[k]), v.begin() + std::ptrdiff_t(fim));
        }
        rodadas = std::max(rodadas, trocas[i].size());
    }
    for (std::size_t k = 0; k < rodadas; ++k) {
        db::Agenda rodada;
        for (std::size_t i = 0; i < lojas_.size(); ++i)
            if (k < trocas[i].size())
                rodada.pedir(db::Troca::de(filiais_[i]->conexao, std::move(trocas[i][k]), dono));
        rodada.rodada();
    }
}

// The items are reloaded whole, one transaction per branch, all open side by
// side until the last item is in: a failure anywhere rolls every branch back
// to the items it had, so no store is ever left without its prices. Each
// chunk of items goes to every checked branch before the next is read.
void replicarItens(Corrida& run)
{
    if (run.pedido.soDiferencas) {
        ItensDiferentes diferentes(run, run.marcadas(rede::Fase::Tabelas));
        if (diferentes.comecar()) {
            diferentes.copiar();
            return;
        }
    }
    db::Query itens(&run.rede.central(), leituraDosItensDePreco());
    itens.setFluxo(true);
    lerDaCentral(run, itens);
    itens.first();

    const std::vector<Filial*> esvaziadas = run.marcadas(rede::Fase::EsvaziarItens);
    std::vector<db::Transaction> recargas;
    recargas.reserve(esvaziadas.size());
    for (Filial* filial : esvaziadas)
        recargas.push_back(esvaziarItens(*filial));

    const std::vector<Filial*> escritas = run.marcadas(rede::Fase::Tabelas);
    std::vector<Lote> lotes;
    lotes.reserve(escritas.size());
    for (Filial* filial : escritas)
        lotes.emplace_back(filial->conexao, insertDoItem);

    int enviados = 0;
    while (!itens.eof()) {
        enviados += int(lerLote(itens, lotes));
        run.tela.setStatus(textoContado("TABELA PREÇO ITENS ", enviados, run.QtRegistros));
        enviarJuntos(lotes, &itens);
        run.tela.gauge().setProgress(enviados);
        run.tela.processMessages();
    }

    // Every branch's rows reach its server before any branch commits, so a
    // row refused anywhere still finds all the reloads open.
    for (db::Transaction& recarga : recargas)
        recarga.flush();
    for (db::Transaction& recarga : recargas)
        recarga.commit();
}

}  // namespace

void replicarTabelasDePreco(Corrida& run)
{
    db::naEtapa("tabelas de preço", [&] { replicarTabelas(run); });
    db::naEtapa("itens das tabelas de preço", [&] { replicarItens(run); });
}

std::span<const Coluna> colunasReplicadasDaTabelaDePreco()
{
    return colunasDaTabela;
}

std::vector<std::string> leituraDosItensDePreco()
{
    return {"select tabprecositens.* from tabprecositens,cadprod", "where tabprecositens.codprod=cadprod.codprod",
            "and cadprod.excluido='N'"};
}

std::span<const Coluna> insercaoDoItemDePreco()
{
    return insertDoItem;
}

}  // namespace replication
