#include "porid.h"

#include "composicao.h"
#include "confirmacao.h"
#include "db/agenda/agenda.h"
#include "db/agenda/medida.h"
#include "db/error.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace replication {

namespace {

}  // namespace

RecargaPorId::RecargaPorId(Corrida& run, std::string_view tabela, std::span<const Coluna> leitura,
                           std::string_view id, bool numerada)
    : run_(run), tabela_(tabela), leitura_(leitura), id_(id), numerada_(numerada)
{
    std::size_t lido = 0;
    for (const Coluna& c : leitura) {
        if (c.nome.empty())
            continue;
        if (db::lowerAscii(c.nome) == db::lowerAscii(id))
            lugarDoId_ = lido;
        ++lido;
    }
}

void RecargaPorId::agruparPor(std::string_view grupo)
{
    grupo_ = std::string(grupo);
    std::size_t lido = 0;
    for (const Coluna& c : leitura_) {
        if (c.nome.empty())
            continue;
        if (db::lowerAscii(c.nome) == db::lowerAscii(grupo))
            lugarDoGrupo_ = lido;
        ++lido;
    }
}

std::string RecargaPorId::sqlDoBloco() const
{
    const std::string bloco = sqlDoBlocoDaChave(id_);
    if (grupo_.empty())
        return bloco;
    return "concat(coalesce(t.`" + grupo_ + "`, 'N'), ':', " + bloco + ")";
}

// A group is shown as the server shows a whole number ("N": a store's
// NULL). The head office's NULL travels as empty text, which the store's
// whole-number column keeps as 0: its rows are in the store's blocks of 0.
std::string RecargaPorId::blocoDe(std::string_view grupo, const std::string& id) const
{
    if (grupo_.empty())
        return blocoDaChave(id);
    const std::optional<std::string> g = formaNormal(grupo);
    return (g ? *g : std::string(grupo.empty() ? "0" : grupo)) + ":" + blocoDaChave(id);
}

// The group's condition on the branch of destination `i`, for a block's
// group as blocoDe shows it; `alias`: how the column is prefixed ("t.").
std::string RecargaPorId::ondeDoGrupo(std::size_t i, const std::string& grupo, std::string_view alias) const
{
    const std::string coluna = std::string(alias) + "`" + grupo_ + "`";
    if (grupo == "N")
        return coluna + " is null";
    // A group is a whole number (both sides keep it so); anything else
    // goes quoted.
    std::string valor;
    if (formaNormal(grupo) == grupo)
        valor = grupo;
    else
        db::citarPara(lojas_[i].destino.filial->conexao)(valor, grupo);
    return coluna + " = " + valor;
}

// A row's digest as branch `i` would keep it. The head office's NULL group
// goes as empty text, which a lenient session keeps as 0 (a strict one
// refuses it, so the row has no digest and is sent, as the whole reload
// sends it).
std::optional<std::string> RecargaPorId::digestoNaLoja(std::size_t i, Linha& l) const
{
    const FormaDaRecarga& forma = lojas_[i].destino.forma;
    if (grupo_.empty() || lugarDoGrupo_ >= l.valores.size() || lojas_[i].destino.filial->conexao.estrito())
        return forma.digesto(l.valores, l.numero);
    db::Value& g = l.valores[lugarDoGrupo_];
    if (g.kind != db::ValueKind::String || !g.text.empty())
        return forma.digesto(l.valores, l.numero);
    db::Value enviado = std::exchange(g, db::Value::ofString("0"));
    std::optional<std::string> d = forma.digesto(l.valores, l.numero);
    g = std::move(enviado);
    return d;
}

// The rows of the pending blocks that differ on branch `i`: the ranges of
// ids, group by group, so that the server reaches them by its indexes.
std::string RecargaPorId::ondeDosBlocos(std::size_t i) const
{
    const std::string id = "t.`" + id_ + "` ";
    std::map<std::string, std::string> porGrupo;
    for (const Bloco& b : pendentes_) {
        if (!b.comparar[i])
            continue;
        const std::size_t dois = grupo_.empty() ? std::string::npos : b.nome.rfind(':');
        const std::string grupo = dois == std::string::npos ? std::string() : b.nome.substr(0, dois);
        std::string& faixas = porGrupo[grupo];
        faixas += (faixas.empty() ? "" : " or ") + id + faixaDoBloco(dois == std::string::npos ? b.nome : b.nome.substr(dois + 1));
    }
    std::string onde;
    for (const auto& [grupo, faixas] : porGrupo) {
        std::string deste = "(" + faixas + ")";
        if (!grupo_.empty())
            deste = "(" + ondeDoGrupo(i, grupo, "t.") + " and " + deste + ")";
        onde += (onde.empty() ? "" : " or ") + deste;
    }
    return onde;
}

void RecargaPorId::servir(Destino d)
{
    lojas_.push_back({std::move(d), std::nullopt, false, 0, 0, 0});
}

void RecargaPorId::copiar(db::Query& origem, const std::function<void(int)>& progresso)
{
    int lidos = 0;
    for (; !origem.eof(); origem.next()) {
        Linha l{{}, lerValores(origem, leitura_), lidos + 1, {}};
        const std::string lido =
            numerada_ ? std::to_string(l.numero)
                      : (lugarDoId_ < l.valores.size() && l.valores[lugarDoId_].kind == db::ValueKind::String
                             ? l.valores[lugarDoId_].text
                             : std::string());
        const std::optional<std::string> id = formaNormal(lido);
        if (!id)
            throw db::KeyError("O id \"" + lido + "\" de " + tabela_ + " não é um número inteiro.");
        l.id = *id;
        std::string_view grupo;
        if (!grupo_.empty() && lugarDoGrupo_ < l.valores.size()
            && l.valores[lugarDoGrupo_].kind == db::ValueKind::String)
            grupo = l.valores[lugarDoGrupo_].text;
        const std::string bloco = blocoDe(grupo, l.id);
        if (bloco != atual_.nome && !atual_.linhas.empty())
            fecharBloco();
        atual_.nome = bloco;
        for (std::size_t i = 0; i < lojas_.size(); ++i)
            l.digestos.push_back(digestoNaLoja(i, l));
        atual_.linhas.push_back(std::move(l));
        if (++lidos % int(db::linhasPorLote) == 0 && progresso)
            progresso(lidos);
    }
    fecharBloco();
    // The blocks only a branch has go whole.
    for (std::size_t i = 0; i < lojas_.size(); ++i)
        for (const auto& [nome, b] : lojas_[i].destino.blocos)
            if (!vistos_.count(nome)) {
                Bloco so{nome, {}, std::vector<bool>(lojas_.size(), false)};
                so.comparar[i] = true;
                pendentes_.push_back(std::move(so));
            }
    resolver();
    if (progresso)
        progresso(lidos);
}

void RecargaPorId::lerBlocosDasLojas()
{
    if (!pedidos_)
        return;
    db::Agenda& a = *pedidos_;
    pedidos_ = nullptr;
    a.aguardarTodas();
    a.lancarPrimeiroErro();
    for (std::size_t i = 0; i < lojas_.size() && i < trocas_.size(); ++i) {
        db::Query q(&lojas_[i].destino.filial->conexao);
        q.adopt(a[trocas_[i]].ultimaResposta());
        lojas_[i].destino.blocos = lerBlocos(q);
    }
}

void RecargaPorId::fecharBloco()
{
    lerBlocosDasLojas();
    if (atual_.linhas.empty())
        return;
    Bloco b = std::move(atual_);
    atual_ = {};
    vistos_.insert(b.nome);
    b.comparar.assign(lojas_.size(), false);
    bool algum = false;
    for (std::size_t i = 0; i < lojas_.size(); ++i) {
        PorLoja& p = lojas_[i];
        std::vector<std::string> linhas;
        for (const Linha& l : b.linhas) {
            if (!l.digestos[i])
                break;
            linhas.push_back(*l.digestos[i]);
        }
        std::optional<std::string> meu;
        if (linhas.size() == b.linhas.size())
            meu = digestoDoBloco(std::move(linhas));
        if (blocoIgual(p.destino.blocos, b.nome, b.linhas.size(), meu)) {
            p.iguais += b.linhas.size();
            ++p.blocosIguais;
            continue;
        }
        b.comparar[i] = true;
        algum = true;
    }
    if (!algum)
        return;
    linhasPendentes_ += b.linhas.size();
    pendentes_.push_back(std::move(b));
    // The rows of several blocks are asked for at once: a block of a table
    // that changed here and there seldom comes alone.
    if (linhasPendentes_ >= db::linhasPorComparacao)
        resolver();
}

void RecargaPorId::resolver()
{
    if (pendentes_.empty())
        return;
    const db::DonoDaTroca dono{{}, tabela_, {}, {}};
    const std::string id = "t.`" + id_ + "`";

    // The rows of the blocks that differ, from each branch they differ on.
    db::Agenda leitura;
    std::vector<std::size_t> pedidas;
    for (std::size_t i = 0; i < lojas_.size(); ++i) {
        std::string onde = ondeDosBlocos(i);
        if (onde.empty())
            continue;
        leitura.pedir(db::Troca::instrucao(lojas_[i].destino.filial->conexao,
                                           "select " + id + ", " + lojas_[i].destino.forma.sql() + ", "
                                               + (grupo_.empty() ? std::string("''") : "t.`" + grupo_ + "`")
                                               + " from " + tabela_ + " as t where " + onde,
                                           dono));
        pedidas.push_back(i);
    }
    leitura.rodada();
    std::vector<std::unordered_map<std::string, std::vector<std::string>>> daLoja(lojas_.size());
    std::vector<std::unordered_map<std::string, std::vector<std::string>>> idsDoBloco(lojas_.size());
    for (std::size_t k = 0; k < pedidas.size(); ++k) {
        db::Query q(&lojas_[pedidas[k]].destino.filial->conexao);
        q.adopt(leitura[k].ultimaResposta());
        for (; !q.eof(); q.next()) {
            const std::string lido = q.field(0).asString();
            const std::string id = formaNormal(lido).value_or(lido);
            daLoja[pedidas[k]][id].push_back(q.field(1).asString());
            idsDoBloco[pedidas[k]][blocoDe(q.field(2).isNull() ? std::string_view("N") : q.field(2).view(), id)]
                .push_back(id);
        }
    }

    // What each branch deletes, and the rows it gets. An id the branch
    // gets is freed first by the id alone: with groups, the branch may keep
    // it under another group (an item moved to another price table, or one
    // the branch keeps under 0 for a NULL), in a block visited before or
    // after this one. A row the head office lacks in a block goes with that
    // block's condition, so it never takes along a row inserted under
    // another group in this reload. Without groups a block holds every row
    // of its ids, and both are the same delete.
    std::vector<std::vector<std::string>> apagar(lojas_.size());
    std::vector<std::vector<const Linha*>> inserir(lojas_.size());
    for (std::size_t i = 0; i < lojas_.size(); ++i) {
        std::set<std::string> livres;
        std::map<std::string, std::set<std::string>> faltam;  // by group
        for (const Bloco& b : pendentes_) {
            if (!b.comparar[i])
                continue;
            bool enviou = false;
            std::set<std::string> daCentral;
            for (const Linha& l : b.linhas) {
                daCentral.insert(l.id);
                const auto it = daLoja[i].find(l.id);
                if (it != daLoja[i].end() && it->second.size() == 1 && l.digestos[i]
                    && it->second.front() == *l.digestos[i]) {
                    ++lojas_[i].iguais;
                    continue;
                }
                if (it != daLoja[i].end() || !grupo_.empty())
                    livres.insert(l.id);
                registrar(i, it == daLoja[i].end() ? 0 : it->second.size(), l.digestos[i].has_value());
                inserir[i].push_back(&l);
                enviou = true;
            }
            const std::size_t dois = grupo_.empty() ? std::string::npos : b.nome.rfind(':');
            for (const std::string& lido : idsDoBloco[i][b.nome])
                if (!daCentral.count(lido)) {
                    const bool nova = dois == std::string::npos
                                          ? livres.insert(lido).second
                                          : faltam[b.nome.substr(0, dois)].insert(lido).second;
                    if (nova)
                        run_.registro.excluir(lojas_[i].destino.filial->loja.id, tabela_);
                    enviou = true;
                }
            ++(enviou ? lojas_[i].blocosEnviados : lojas_[i].blocosIguais);
        }
        const auto apagarEmLotes = [&](const std::set<std::string>& ids, const std::string& onde) {
            std::string lista;
            std::size_t n = 0;
            for (const std::string& x : ids) {
                if (!lista.empty())
                    lista += ',';
                // Ids are whole numbers; what a branch's column holds else goes quoted.
                if (formaNormal(x) == x)
                    lista += x;
                else
                    db::citarPara(lojas_[i].destino.filial->conexao)(lista, x);
                if (++n % db::linhasPorLote == 0 || n == ids.size()) {
                    apagar[i].push_back("delete from " + tabela_ + " where " + onde + id_ + " in (" + lista + ")");
                    lista.clear();
                }
            }
        };
        for (const auto& [grupo, ids] : faltam)
            apagarEmLotes(ids, ondeDoGrupo(i, grupo, {}) + " and ");
        apagarEmLotes(livres, {});
    }

    if (!run_.registro.escreve()) {  // a preview: recorded above, nothing sent
        pendentes_.clear();
        linhasPendentes_ = 0;
        return;
    }

    // Into each branch's reload, side by side: the deletes, then the
    // inserts a chunk at a time.
    db::Agenda apagadas;
    for (std::size_t i = 0; i < lojas_.size(); ++i) {
        if (apagar[i].empty() && inserir[i].empty())
            continue;
        if (!lojas_[i].recarga)
            lojas_[i].recarga.emplace(lojas_[i].destino.filial->conexao);
        if (!apagar[i].empty())
            apagadas.pedir(db::Troca::de(lojas_[i].destino.filial->conexao, std::move(apagar[i]), dono));
    }
    apagadas.rodada();
    std::vector<Lote> lotes;
    std::vector<std::size_t> deQuem;
    for (std::size_t i = 0; i < lojas_.size(); ++i)
        if (!inserir[i].empty()) {
            lotes.emplace_back(lojas_[i].destino.filial->conexao, lojas_[i].destino.insercao);
            deQuem.push_back(i);
        }
    for (std::size_t feitas = 0;; feitas += db::linhasPorLote) {
        bool algum = false;
        for (std::size_t k = 0; k < lotes.size(); ++k) {
            const std::vector<const Linha*>& v = inserir[deQuem[k]];
            for (std::size_t j = feitas; j < v.size() && j < feitas + db::linhasPorLote; ++j) {
                lotes[k].adicionar(v[j]->valores, v[j]->numero);
                algum = true;
            }
        }
        if (!algum)
            break;
        enviarJuntos(lotes);
    }
    pendentes_.clear();
    linhasPendentes_ = 0;
}

// What branch `i` is sent of a head-office row it holds `naLoja` times
// (registro.h): an insert where it lacks the id, else an update, or a row
// sent unchanged when no digest tells.
void RecargaPorId::registrar(std::size_t i, std::size_t naLoja, bool comDigesto)
{
    Registro& r = run_.registro;
    const std::string& loja = lojas_[i].destino.filial->loja.id;
    if (naLoja == 0)
        r.inserir(loja, tabela_);
    else if (comDigesto || naLoja > 1)
        r.atualizar(loja, tabela_);
    else
        r.semMudanca(loja, tabela_);
}

void RecargaPorId::confirmar()
{
    for (PorLoja& p : lojas_)
        if (p.recarga)
            p.recarga->flush();
    for (PorLoja& p : lojas_)
        if (p.recarga) {
            db::Transaction t = std::move(*p.recarga);
            p.recarga.reset();
            confirmarRecarga(t, tabela_);
            p.confirmada = true;
        }
}

void RecargaPorId::contar()
{
    for (const PorLoja& p : lojas_)
        run_.tela.comparados(p.destino.filial->loja.id, tabela_, {p.iguais, p.blocosIguais, p.blocosEnviados});
}

}  // namespace replication
