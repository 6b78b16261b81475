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
    const std::string bloco = "t.`" + id_ + "` div 1000";
    if (grupo_.empty())
        return bloco;
    return "concat(coalesce(t.`" + grupo_ + "`, 'N'), ':', " + bloco + ")";
}

// A group is shown as the server shows a whole number ("N": none).
std::string RecargaPorId::blocoDe(std::string_view grupo, const std::string& id) const
{
    if (grupo_.empty())
        return blocoDaChave(id);
    const std::optional<std::string> g = formaNormal(grupo);
    return (g ? *g : std::string(grupo.empty() ? "N" : grupo)) + ":" + blocoDaChave(id);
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
        if (!grupo_.empty()) {
            // A group is a whole number (both sides keep it so); anything
            // else goes quoted.
            std::string valor;
            if (formaNormal(grupo) == grupo)
                valor = grupo;
            else
                db::citarPara(lojas_[i].destino.filial->conexao)(valor, grupo);
            deste = "(t.`" + grupo_ + "` " + (grupo == "N" ? std::string("is null") : "= " + valor) + " and " + deste + ")";
        }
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
        for (const PorLoja& p : lojas_)
            l.digestos.push_back(p.destino.forma.digesto(l.valores, l.numero));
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

    // What each branch deletes, and the rows it gets.
    std::vector<std::vector<std::string>> apagar(lojas_.size());
    std::vector<std::vector<const Linha*>> inserir(lojas_.size());
    for (std::size_t i = 0; i < lojas_.size(); ++i) {
        std::set<std::string> fora;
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
                if (it != daLoja[i].end())
                    fora.insert(l.id);
                registrar(i, it == daLoja[i].end() ? 0 : it->second.size(), l.digestos[i].has_value());
                inserir[i].push_back(&l);
                enviou = true;
            }
            for (const std::string& lido : idsDoBloco[i][b.nome])
                if (!daCentral.count(lido)) {
                    if (fora.insert(lido).second)
                        run_.registro.excluir(lojas_[i].destino.filial->loja.id, tabela_);
                    enviou = true;
                }
            ++(enviou ? lojas_[i].blocosEnviados : lojas_[i].blocosIguais);
        }
        std::string lista;
        std::size_t n = 0;
        for (const std::string& x : fora) {
            lista += (lista.empty() ? "" : ",") + x;
            if (++n % db::linhasPorLote == 0 || n == fora.size()) {
                apagar[i].push_back("delete from " + tabela_ + " where " + id_ + " in (" + lista + ")");
                lista.clear();
            }
        }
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
