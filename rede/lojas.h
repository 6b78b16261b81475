#pragma once

// The stores the chain copies to: one table, the four of the chain by
// default and any the settings file adds, each with its settings groups and
// its place in the order of every phase.

#include <string>
#include <string_view>
#include <vector>

namespace rede {

// The steps that go through the stores one after the other, each in an order
// of its own.
enum class Fase {
    Conexao,         // the update run's settings checks, connects and write checks
    Produtos,        // the products of the update run
    Secoes,          // the sections and grades of the update run
    Tabelas,         // the price tables and the items written by the update run
    EsvaziarItens,   // the price items emptied by the update run
    Recargas,        // the supplier and brand refreshes
    RecargaDeItens,  // the price item refresh (the second set of connections)
    Comparacao,      // the verification, the preview and their reports
    Travas,          // the safety rails' counts of the update run
};

// Which stores a command serves.
enum class Atendidas {
    Todas,     // every store (the update run, the verification, the preview)
    Recargas,  // the stores the supplier and brand refreshes serve
    ComLote,   // the stores with a second-set group (the price item refresh)
};

struct Loja {
    std::string id;            // the --filiais word and the settings group: "saopedro"
    std::string nome;          // as the messages spell it: "São Pedro"
    std::string nomeNaCaixa;   // the window's check box: "SÃO PEDRO"
    std::string nomeNasSecoes; // the status of the sections and grades: "SÃO PEDRO" ("JUAZIERO" for Juazeiro)
    std::string nomeNaRecarga; // the status of the refreshes: "SAO PEDRO"
    std::string caixa;         // the check box's object name: "cbSaoPedro"
    std::string grupoLote;     // the second set's group, "saopedro-lote"; empty when none
    bool recargas = true;      // served by the supplier and brand refreshes
    bool dasConfiguracoes = false;  // added by the settings file

    const std::string& grupo() const { return id; }
    bool serve(Atendidas a) const
    {
        return a == Atendidas::Todas || (a == Atendidas::Recargas ? recargas : !grupoLote.empty());
    }
};

class Lojas {
public:
    // The four stores of the chain, as every settings file has them.
    static Lojas padrao();

    // The table a settings file gives: the four, then the stores of its key
    // `lojas` in [replicador] ("lojas = iguatu,barbalha"), each named by
    // `nome-<id>` there (the id with a capital first letter by default), with
    // a second set when the file has the group [<id>-lote]. A file that
    // cannot be read gives the four (the commands say what is wrong with
    // it); a key that does not read throws db::SettingsError, in Portuguese.
    static Lojas lerDe(const std::string& arquivo);

    // Every store, the four first, then the added ones in their order.
    const std::vector<Loja>& todas() const { return lojas_; }
    // The store of this id; nullptr when there is none.
    const Loja* porId(std::string_view id) const;

    // The stores `atendidas` selects, in the order of `fase`: the four in
    // the phase's own order, then the added ones in the settings' order.
    std::vector<const Loja*> emOrdem(Fase fase, Atendidas atendidas = Atendidas::Todas) const;

    // The ids of the selection, in the table's order.
    std::vector<std::string> ids(Atendidas atendidas = Atendidas::Todas) const;

    // "juazeiro, crato, saopedro ou cd": the ids as the errors list them.
    std::string idsPorExtenso(Atendidas atendidas = Atendidas::Todas) const;

private:
    std::vector<Loja> lojas_;
};

// The text of `texto` in capitals, accented letters included ("São" -> "SÃO").
std::string maiusculas(std::string_view texto);

}  // namespace rede
