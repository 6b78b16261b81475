/*
 * Counts, before a command writes, the rows each reloaded table would receive from the head office
 * and the rows each chosen branch holds now. Every empty source, or every shrink beyond the limit,
 * becomes a Violacao with a sentence for the operator. verificarTravas puts the head office's
 * count and each branch's count on one db::Agenda so they travel together, waits for all of them,
 * keeps only the first error and rethrows it, and only then compares. passarPelasTravas runs that
 * check on the request's chosen branches and either lets the command go on or asks the operator.
 */
#include "travas.h"

#include "db/agenda/agenda.h"
#include "db/error.h"
#include "db/query.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace replication {

namespace {

// Records what a command reloads and where: the tables recounted, the order and set of stores it
// serves, and whether its branch side runs on each store's second connection set.
struct Servico {
    std::vector<std::string> tabelas;
    rede::Fase ordem;          // the order of the stores the command serves
    rede::Atendidas atendidas;  // which stores it serves
    bool segundoConjunto = false;
};

// segundoConjunto is true only for commands whose definition serves Atendidas::ComLote;
// verificarTravas then counts on ponto->segundoConjunto instead of ponto->conexao.
Servico servico(Comando comando, bool precos)
{
    const DefinicaoDeComando& d = definicao(comando);
    return {tabelasRecarregadas(comando, precos), d.ordem, d.atende, d.atende == Atendidas::ComLote};
}

// The counts of one exchange, the last `n` answers (statements still
// waiting on the connection may have travelled in front of them).
std::vector<long long> contagens(std::vector<db::ResultHandle> respostas, std::size_t n)
{
    // Answers are taken from the end. With 5 answers and n = 3, indexes 2, 3 and 4 are read, each
    // one's first field being the count, and an answer with no row counts as 0. Fewer answers than
    // statements means the exchange came back short.
    if (respostas.size() < n)
        throw db::DbError("Resposta incompleta do servidor.");
    std::vector<long long> out;
    for (std::size_t i = respostas.size() - n; i < respostas.size(); ++i) {
        db::Query q;
        q.adopt(std::move(respostas[i]));
        out.push_back(q.eof() ? 0 : q.field(0).asInteger());
    }
    return out;
}

std::string textoDa(const Violacao& v)
{
    // An empty source is worded apart, which also keeps the percentage below from dividing a loss
    // by nothing useful. Otherwise the loss is rounded down: 200 rows on the branch and 80 at the
    // head office give floor(100 × 120 / 200) = 60%.
    if (v.naCentral == 0)
        return "A tabela " + v.tabela + " está vazia na Central, mas a filial " + v.nomeFilial + " tem " +
               std::to_string(v.naFilial) + " linhas nela: a atualização deixaria a filial sem nenhuma.";
    const long long perda =
        (long long)std::floor(100.0 * double(v.naFilial - v.naCentral) / double(v.naFilial));
    return "A tabela " + v.tabela + " tem " + std::to_string(v.naCentral) + " linhas na Central e " +
           std::to_string(v.naFilial) + " na filial " + v.nomeFilial + ": a atualização tiraria " +
           std::to_string(perda) + "% das linhas da filial.";
}

std::string juntar(const std::vector<Violacao>& violacoes)
{
    std::string out;
    // Puts one violation on each line, with no separator before the first.
    for (const Violacao& v : violacoes)
        out += (out.empty() ? "" : "\n") + v.texto;
    return out;
}

}  // namespace

std::string contagemDaOrigem(const std::string& tabela)
{
    if (tabela == "tabprecositens")
        // Only items of products not marked deleted travel.
        return "select count(*) from tabprecositens,cadprod where tabprecositens.codprod=cadprod.codprod "
               "and cadprod.excluido='N'";
    return "select count(*) from " + tabela;
}

std::vector<Violacao> verificarTravas(rede::Rede& rede, Comando comando, const std::vector<std::string>& filiais,
                                      bool precos, double limite)
{
    // The range is written negated so that a NaN limit, for which both comparisons are false, is
    // refused too.
    if (!(limite >= 0 && limite <= 1))
        throw std::invalid_argument("O limite de redução das tabelas deve estar entre 0 e 1 (0,5 é 50%).");
    const Servico s = servico(comando, precos);
    for (const std::string& id : filiais)
        rede.ponto(id);  // an unknown id is refused

    struct Contada {
        const std::string* id;
        rede::Ponto* filial;
        db::Connection* conexao;
    };
    std::vector<Contada> contadas;
    // Only stores the command serves are taken, in its order, and among them only the chosen ones.
    // A store whose needed connection set is null is left out without an error.
    for (rede::Ponto* ponto : rede.emOrdem(s.ordem, s.atendidas)) {
        if (std::find(filiais.begin(), filiais.end(), ponto->loja.id) == filiais.end())
            continue;
        db::Connection* conexao = s.segundoConjunto ? ponto->segundoConjunto.get() : &ponto->conexao;
        if (conexao)
            contadas.push_back({&ponto->loja.id, ponto, conexao});
    }
    // With nothing to count there is no violation, and no server is asked.
    if (contadas.empty() || s.tabelas.empty())
        return {};

    std::vector<std::string> daOrigem, daFilial;
    for (const std::string& t : s.tabelas) {
        daOrigem.push_back(contagemDaOrigem(t));
        // The branch counts its whole table, while the head office's count follows
        // contagemDaOrigem, so for tabprecositens the two sides count different selections.
        daFilial.push_back("select count(*) from " + t);
    }

    // The head office and every branch count at once.
    const auto comContexto = [](const std::string& onde, const std::exception& e) {
        const auto* erro = dynamic_cast<const db::DbError*>(&e);
        db::DbError comOnde("Não foi possível contar as linhas " + onde + ": " + e.what(), erro ? erro->code() : 0,
                            erro ? erro->servidor() : std::string());
        comOnde.setEtapa("verificação de segurança");
        return comOnde;
    };
    std::exception_ptr erro;
    const auto guardar = [&](const std::string& onde, const std::exception& e) {
        // Only the first error is kept and later ones are dropped, so the message names the first
        // place that failed.
        if (!erro)
            erro = std::make_exception_ptr(comContexto(onde, e));
    };
    // The Central's count and each branch's travel side by side; none leaves
    // after one that could not.
    const auto guardarDe = [&](const std::string& onde, const db::Troca& t) {
        try {
            std::rethrow_exception(t.erro);
        } catch (const std::exception& e) {
            guardar(onde, e);
        }
    };
    db::Agenda agenda;
    // The head office is asked first. If its send fails at once, erro is set, so the loop below
    // starts no branch exchange and leaves those entries null.
    db::Troca& daCentral = agenda.pedir(db::Troca::de(rede.central(), daOrigem));
    db::Agenda::enviar(daCentral);
    if (daCentral.erro)
        guardarDe("da Central", daCentral);
    std::vector<db::Troca*> dasFiliais(contadas.size(), nullptr);
    for (std::size_t i = 0; i < contadas.size() && !erro; ++i) {
        dasFiliais[i] = &agenda.pedir(db::Troca::de(*contadas[i].conexao, daFilial));
        db::Agenda::enviar(*dasFiliais[i]);
        if (dasFiliais[i]->erro)
            guardarDe("da filial " + contadas[i].filial->loja.nome, *dasFiliais[i]);
    }
    // Every exchange sent is awaited before any is read or any error is rethrown, so no answer is
    // left pending on a connection.
    agenda.aguardarTodas();
    std::vector<long long> origem;
    std::vector<std::vector<long long>> filial(contadas.size());
    // A send error stored earlier is offered again here; guardar ignores it because erro is
    // already set.
    if (!daCentral.erro) {
        try {
            origem = contagens(std::move(daCentral.respostas), daOrigem.size());
        } catch (const std::exception& e) {
            guardar("da Central", e);
        }
    } else {
        guardarDe("da Central", daCentral);
    }
    for (std::size_t i = 0; i < contadas.size(); ++i) {
        // A null entry means the branch was never asked, because an earlier error stopped the
        // sends.
        if (!dasFiliais[i])
            continue;
        if (dasFiliais[i]->erro) {
            guardarDe("da filial " + contadas[i].filial->loja.nome, *dasFiliais[i]);
            continue;
        }
        try {
            filial[i] = contagens(std::move(dasFiliais[i]->respostas), daFilial.size());
        } catch (const std::exception& e) {
            guardar("da filial " + contadas[i].filial->loja.nome, e);
        }
    }
    // Any failure anywhere aborts the whole check, so no partial list of violations is returned.
    if (erro)
        std::rethrow_exception(erro);

    std::vector<Violacao> out;
    for (std::size_t i = 0; i < contadas.size(); ++i) {
        for (std::size_t t = 0; t < s.tabelas.size(); ++t) {
            const long long naCentral = origem.at(t);
            const long long naFilial = filial[i].at(t);
            // A branch table that is already empty cannot lose rows, so it never raises a
            // violation, whatever the head office holds.
            if (naFilial == 0)
                continue;
            const bool vazia = naCentral == 0;
            // With limite 0.5 and 200 branch rows, 99 at the head office gives 101 > 100, a
            // violation, while 100 gives exactly 100 and passes. When the head office has more
            // rows than the branch, the difference is negative and never counts.
            const bool encolhe = double(naFilial - naCentral) > limite * double(naFilial);
            if (!vazia && !encolhe)
                continue;
            // The text is filled in after the struct is built so that textoDa can read the other
            // fields.
            Violacao v{*contadas[i].id, contadas[i].filial->loja.nome, s.tabelas[t], naCentral, naFilial, {}};
            v.texto = textoDa(v);
            out.push_back(std::move(v));
        }
    }
    return out;
}

std::string perguntaDasTravas(const std::vector<Violacao>& violacoes)
{
    return juntar(violacoes) + "\n\nPode ser uma falha na Central. Deseja continuar mesmo assim?";
}

std::string recusaDasTravas(const std::vector<Violacao>& violacoes)
{
    return juntar(violacoes) +
           "\nNada foi gravado. Confira a Central, ou use --forcar para atualizar mesmo assim.";
}

bool passarPelasTravas(rede::Rede& rede, Tela& tela, const Pedido& pedido, Comando comando)
{
    const std::vector<Violacao> v =
        verificarTravas(rede, comando, filiaisMarcadas(rede.lojas(), pedido), pedido.precos, pedido.limiteDeEncolhimento);
    // With no violation, or with forcar set, the operator is not asked at all.
    if (v.empty() || pedido.forcar)
        return true;
    // Only an explicit Sim lets the command go on. The box's default is Não, and the refusal text
    // is passed along with the question.
    return tela.messageBox(perguntaDasTravas(v), tituloAtencao, Botoes::SimNaoPadraoNao, Icone::Aviso,
                           recusaDasTravas(v))
           == Resposta::Sim;
}

}  // namespace replication
