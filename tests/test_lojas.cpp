// The table of stores: the chain's four in each phase's own order, the stores
// a settings file adds after them, and which stores each kind of command
// serves. No server is needed.

#include "rede/lojas.h"
#include "rede/rede.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using rede::Atendidas;
using rede::Fase;

// Collects the ids in the order given, so that orders can be compared as plain string lists.
std::vector<std::string> ids(const std::vector<const rede::Loja*>& lojas)
{
    std::vector<std::string> out;
    for (const rede::Loja* l : lojas)
        out.push_back(l->id);
    return out;
}

// A settings file of the test's own, private as the program wants it.
rede::Lojas lojasDe(const std::string& linhas)
{
    const std::filesystem::path arquivo = std::filesystem::temp_directory_path() / "replicador-lojas.cnf";
    std::ofstream(arquivo) << "[central]\nhost=127.0.0.1\n" << linhas;
    // The table is read from a file restricted to owner read and write. The file is removed once
    // the table has been built from it.
    std::filesystem::permissions(arquivo, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    rede::Lojas l = rede::Lojas::lerDe(arquivo.string());
    std::filesystem::remove(arquivo);
    return l;
}

TEST(Lojas, EachPhaseKeepsTheOrderOfTheFourAndTheAddedStoresComeAfterThemInTheirOwnOrder)
{
    const rede::Lojas quatro = rede::Lojas::padrao();
    // The lojas key adds iguatu and then barbalha. Only barbalha gets a -lote group, so only
    // barbalha joins the item refresh among the added stores.
    const rede::Lojas mais = lojasDe("[replicador]\nlojas = iguatu, barbalha\n[barbalha-lote]\nhost=127.0.0.1\n");
    struct Caso {
        Fase fase;
        Atendidas atendidas;
        std::vector<std::string> dasQuatro, comAsAdicionadas;
    };
    // Each phase orders the four in its own way; for example, Produtos gives crato, saopedro,
    // juazeiro, cd. Added stores follow the four, in the order of the lojas key. Recargas drops
    // cd. ComLote keeps only stores that have a second set: three of the four, plus barbalha.
    const Caso casos[] = {
        {Fase::Conexao, Atendidas::Todas, {"juazeiro", "crato", "saopedro", "cd"},
         {"juazeiro", "crato", "saopedro", "cd", "iguatu", "barbalha"}},
        {Fase::Produtos, Atendidas::Todas, {"crato", "saopedro", "juazeiro", "cd"},
         {"crato", "saopedro", "juazeiro", "cd", "iguatu", "barbalha"}},
        {Fase::Secoes, Atendidas::Todas, {"juazeiro", "crato", "saopedro", "cd"},
         {"juazeiro", "crato", "saopedro", "cd", "iguatu", "barbalha"}},
        {Fase::Tabelas, Atendidas::Todas, {"crato", "saopedro", "juazeiro", "cd"},
         {"crato", "saopedro", "juazeiro", "cd", "iguatu", "barbalha"}},
        {Fase::EsvaziarItens, Atendidas::Todas, {"crato", "juazeiro", "saopedro", "cd"},
         {"crato", "juazeiro", "saopedro", "cd", "iguatu", "barbalha"}},
        {Fase::Comparacao, Atendidas::Todas, {"juazeiro", "crato", "saopedro", "cd"},
         {"juazeiro", "crato", "saopedro", "cd", "iguatu", "barbalha"}},
        {Fase::Travas, Atendidas::Todas, {"juazeiro", "crato", "saopedro", "cd"},
         {"juazeiro", "crato", "saopedro", "cd", "iguatu", "barbalha"}},
        // The refreshes never serve CD; the item refresh only stores with a second set.
        {Fase::Recargas, Atendidas::Recargas, {"juazeiro", "crato", "saopedro"},
         {"juazeiro", "crato", "saopedro", "iguatu", "barbalha"}},
        {Fase::RecargaDeItens, Atendidas::ComLote, {"saopedro", "juazeiro", "crato"},
         {"saopedro", "juazeiro", "crato", "barbalha"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(int(c.fase));
        EXPECT_EQ(ids(quatro.emOrdem(c.fase, c.atendidas)), c.dasQuatro);
        EXPECT_EQ(ids(mais.emOrdem(c.fase, c.atendidas)), c.comAsAdicionadas);
    }
    // ids gives the table's order, the four and then the added stores. idsPorExtenso joins the ids
    // with commas and puts "ou" before the last one, keeping only the stores the given Atendidas
    // serves; with no argument it lists them all.
    EXPECT_EQ(mais.ids(), (std::vector<std::string>{"juazeiro", "crato", "saopedro", "cd", "iguatu", "barbalha"}));
    EXPECT_EQ(mais.idsPorExtenso(Atendidas::ComLote), "juazeiro, crato, saopedro ou barbalha");
    EXPECT_EQ(quatro.idsPorExtenso(), "juazeiro, crato, saopedro ou cd");
}

TEST(Lojas, TheFourKeepTheirSpellingsAndAnAddedStoreIsSpelledFromItsName)
{
    // nome-sobral2 gives that added store its display name. iguatu has no such key, so its name
    // comes from its id with the first letter capitalised.
    const rede::Lojas t = lojasDe("[replicador]\nlojas = iguatu,sobral2\nnome-sobral2 = Sobral Ânima\n"
                                  "[iguatu-lote]\nhost=127.0.0.1\n");
    struct Grafia {
        const char *id, *nome, *caixa, *textoDaCaixa, *secoes, *recarga, *lote;
        bool recargas;
    };
    // Spellings are listed in table order. The four keep fixed spellings that differ by place,
    // such as JUAZIERO in the sections and SAO PEDRO without the accent in the refresh. Added
    // stores derive every spelling from their name: capitals through maiusculas, and the box name
    // as "cb" plus the capitalised id. grupoLote is set only where a -lote group exists, and cd
    // alone has recargas off.
    const Grafia grafias[] = {
        {"juazeiro", "Juazeiro", "cbJuazeiro", "JUAZEIRO", "JUAZIERO", "JUAZEIRO", "juazeiro-lote", true},
        {"crato", "Crato", "cbCrato", "CRATO", "CRATO", "CRATO", "crato-lote", true},
        {"saopedro", "São Pedro", "cbSaoPedro", "SÃO PEDRO", "SÃO PEDRO", "SAO PEDRO", "saopedro-lote", true},
        {"cd", "CD", "cbCD", "CD", "CD", "CD", "", false},
        {"iguatu", "Iguatu", "cbIguatu", "IGUATU", "IGUATU", "IGUATU", "iguatu-lote", true},
        {"sobral2", "Sobral Ânima", "cbSobral2", "SOBRAL ÂNIMA", "SOBRAL ÂNIMA", "SOBRAL ÂNIMA", "", true},
    };
    ASSERT_EQ(t.todas().size(), std::size(grafias));
    for (std::size_t i = 0; i < std::size(grafias); ++i) {
        const Grafia& g = grafias[i];
        const rede::Loja& l = t.todas()[i];
        SCOPED_TRACE(g.id);
        EXPECT_EQ(l.id, g.id);
        EXPECT_EQ(l.grupo(), g.id);
        EXPECT_EQ(l.nome, g.nome);
        EXPECT_EQ(l.caixa, g.caixa);
        EXPECT_EQ(l.nomeNaCaixa, g.textoDaCaixa);
        EXPECT_EQ(l.nomeNasSecoes, g.secoes);
        EXPECT_EQ(l.nomeNaRecarga, g.recarga);
        EXPECT_EQ(l.grupoLote, g.lote);
        EXPECT_EQ(l.recargas, g.recargas);
        // porId points into the table's own storage, at the very element todas() holds; an unknown
        // id gives nullptr.
        EXPECT_EQ(t.porId(g.id), &l);
    }
    EXPECT_EQ(t.porId("recife"), nullptr);
    // maiusculas capitalises accented Latin letters as well as ASCII ones.
    EXPECT_EQ(rede::maiusculas("çãoé-ñ ÿ÷"), "ÇÃOÉ-Ñ ÿ÷");  // ÿ has no capital in Latin-1; ÷ is no letter
}

// The network makes one record per store: its connection, and the second set
// only where the table gives it one; --mostrar-config lists the same groups.
TEST(Lojas, TheNetworkHasARecordPerStoreAndTheSettingsGroupsToShow)
{
    const std::filesystem::path arquivo = std::filesystem::temp_directory_path() / "replicador-rede.cnf";
    std::ofstream(arquivo) << "[central]\nhost=127.0.0.1\n[replicador]\nlojas = iguatu\n";
    std::filesystem::permissions(arquivo, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Rede reads the file when it is constructed, so the file can be removed right after.
    rede::Rede r(arquivo.string());
    std::filesystem::remove(arquivo);

    // Connection names come from the stores' display names and settings groups from their ids.
    // iguatu has no -lote group, so it has no second set, while saopedro has one and cd has none.
    // Building the network opens no connection.
    EXPECT_EQ(r.central().name(), "Central");
    EXPECT_EQ(r.ponto("iguatu").conexao.name(), "Iguatu");
    EXPECT_EQ(r.ponto("iguatu").conexao.settings().group, "iguatu");
    EXPECT_EQ(r.ponto("iguatu").segundoConjunto, nullptr);
    ASSERT_NE(r.ponto("saopedro").segundoConjunto, nullptr);
    EXPECT_EQ(r.ponto("saopedro").segundoConjunto->settings().group, "saopedro-lote");
    EXPECT_EQ(r.ponto("cd").segundoConjunto, nullptr);
    EXPECT_FALSE(r.central().connected());
    EXPECT_EQ(r.conexoesDasLojas().size(), 8u);  // five main, three second-set
    // ponto throws std::invalid_argument for an unknown id, and the message lists every known
    // store.
    try {
        r.ponto("recife");
        ADD_FAILURE() << "an unknown store was found";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Filial desconhecida: 'recife'. Use juazeiro, crato, saopedro, cd ou iguatu.");
    }
    std::vector<std::string> grupos;
    // gruposDaRede gives central first, then each store's main group in table order, then the
    // second-set groups. Each group carries its store's display name as the server.
    for (const db::Grupo& g : rede::gruposDaRede(r.lojas()))
        grupos.push_back(g.group + "=" + g.server);
    EXPECT_EQ(grupos, (std::vector<std::string>{"central=Central", "juazeiro=Juazeiro", "crato=Crato",
                                                "saopedro=São Pedro", "cd=CD", "iguatu=Iguatu",
                                                "juazeiro-lote=Juazeiro", "crato-lote=Crato",
                                                "saopedro-lote=São Pedro"}));
}

}  // namespace
