#pragma once

// A reloaded table whose rows the reload identifies by an id (the price
// items carry the head office's; the product grades are numbered 1 to n in
// the head office's order), when only what differs is sent. Each branch's
// server gives the digests of its rows by blocks of ids (diferencas.h); the
// head office's rows are read in the order of their ids and digested as
// each branch keeps them. In a block that differs, the branch's rows are
// compared one by one: those that the head office lacks in the block are
// deleted, the head office's that differ or that the branch lacks are
// inserted, with their ids and the reload's own insert, in the branch's one
// transaction of the reload; an id inserted is freed first wherever the
// branch keeps it. Equal blocks are not touched; a branch with nothing to
// change gets no transaction.

#include "atualizacao.h"
#include "diferencas.h"
#include "lote.h"
#include "db/agenda/agenda.h"

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace replication {

class RecargaPorId {
public:
    struct Destino {
        Filial* filial;
        FormaDaRecarga forma;           // how the branch keeps the rows
        std::vector<Coluna> insercao;   // the reload's insert as the branch gets it
        std::map<std::string, BlocoDaLoja> blocos;  // the branch's blocks
    };

    // `leitura`: the columns read from the head office (one value per named
    // column); `id`: the id column's name; `numerada`: the id is the row's
    // number in the head office's order, else the value of that column.
    RecargaPorId(Corrida& run, std::string_view tabela, std::span<const Coluna> leitura, std::string_view id,
                 bool numerada);

    // Blocks within each value of the whole-number column `grupo` (the
    // price table of an item): a day that changes one group's rows leaves
    // the others' blocks equal. The head office's rows then come in the
    // order of the group, then of the id; a NULL group (empty text, as it
    // travels) is in the block of 0, where the branch keeps it. A row may
    // change group with its id: the block it enters and the one it leaves
    // are resolved in whichever order they come.
    void agruparPor(std::string_view grupo);
    // The expression of a row's block on the branches (rows aliased `t`).
    std::string sqlDoBloco() const;

    void servir(Destino d);
    // The branches' blocks come in the answers of `a`, sent and not yet
    // awaited: record `trocas[i]` for destination i. They are taken when
    // the first block of the head office's is complete, so the branches
    // digest while the head office's rows are read.
    void blocosEm(db::Agenda& a, std::vector<std::size_t> trocas)
    {
        pedidos_ = &a;
        trocas_ = std::move(trocas);
    }
    // Walks `origem` to its end, in the order of the ids; `progresso(n)`
    // after every chunk of rows read. Raises the first error.
    void copiar(db::Query& origem, const std::function<void(int)>& progresso = {});
    // Every branch's rows reach its server before any branch commits: a row
    // refused anywhere still finds all the reloads open.
    void confirmar();
    // Whether the branch of destination `i` was written.
    bool escreveu(std::size_t i) const { return lojas_[i].recarga.has_value() || lojas_[i].confirmada; }
    // Tells the screen what was found equal.
    void contar();

private:
    struct Linha {
        std::string id;
        std::vector<db::Value> valores;
        std::int64_t numero;
        std::vector<std::optional<std::string>> digestos;  // by branch
    };
    struct Bloco {
        std::string nome;
        std::vector<Linha> linhas;
        std::vector<bool> comparar;  // by branch
    };
    struct PorLoja {
        Destino destino;
        std::optional<db::Transaction> recarga;
        bool confirmada = false;
        std::uint64_t iguais = 0, blocosIguais = 0, blocosEnviados = 0;
    };

    void fecharBloco();
    void resolver();
    void registrar(std::size_t i, std::size_t naLoja, bool comDigesto);
    void lerBlocosDasLojas();
    std::string blocoDe(std::string_view grupo, const std::string& id) const;
    std::string ondeDosBlocos(std::size_t i) const;
    std::string ondeDoGrupo(std::size_t i, const std::string& grupo, std::string_view alias) const;
    std::optional<std::string> digestoNaLoja(std::size_t i, Linha& l) const;

    Corrida& run_;
    std::string tabela_;
    std::span<const Coluna> leitura_;
    std::string id_;
    bool numerada_;
    std::size_t lugarDoId_ = 0;
    std::string grupo_;
    std::size_t lugarDoGrupo_ = 0;
    std::vector<PorLoja> lojas_;
    Bloco atual_;
    std::vector<Bloco> pendentes_;
    std::size_t linhasPendentes_ = 0;
    std::unordered_set<std::string> vistos_;  // the head office's blocks
    db::Agenda* pedidos_ = nullptr;
    std::vector<std::size_t> trocas_;
};

}  // namespace replication
