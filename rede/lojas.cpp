/*
 * Builds the store list: the four fixed stores, then any stores named in the [replicador] group of
 * a settings file. Each added store is checked for a valid, new, non-reserved id and a unique
 * name, and the first bad entry throws db::SettingsError. Lojas answers lookups by id, lists
 * stores in a phase's order filtered by what they serve, and formats ids as readable text.
 */
#include "lojas.h"

#include "db/error.h"
#include "db/settings.h"

#include <algorithm>
#include <array>
#include <set>

namespace rede {

namespace {

const char* const juazeiro = "juazeiro";
const char* const crato = "crato";
const char* const saopedro = "saopedro";
const char* const cd = "cd";

// The order of the four in each phase.
std::array<const char*, 4> ordemDasQuatro(Fase fase)
{
    // Phases without a case of their own leave the switch and get the default order juazeiro,
    // crato, saopedro, cd.
    switch (fase) {
    case Fase::Produtos:
    case Fase::Tabelas: return {crato, saopedro, juazeiro, cd};
    case Fase::EsvaziarItens: return {crato, juazeiro, saopedro, cd};
    case Fase::RecargaDeItens: return {saopedro, juazeiro, crato, cd};
    case Fase::Conexao:
    case Fase::Secoes:
    case Fase::Recargas:
    case Fase::Comparacao:
    case Fase::Travas: break;
    }
    return {juazeiro, crato, saopedro, cd};
}

// Groups of the settings file that are no store's: the head office's, the
// program's own and those the client library reads for every connection.
const std::set<std::string, std::less<>> gruposReservados{"central", "replicador", "client", "mysql",
                                                          "mariadb", "mysqld",     "server", "embedded"};

// Accepts only lowercase ASCII letters and digits, at least one of them, so "sao-pedro" or "Loja2"
// is refused.
bool idValido(std::string_view id)
{
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

std::string aparado(std::string_view s)
{
    const auto branco = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && branco(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && branco(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// Always returns at least one element. "a, b" gives {"a", "b"}, while "a,,b" or a trailing comma
// yields an empty id that idValido then refuses.
std::vector<std::string> separar(const std::string& lista)
{
    std::vector<std::string> out;
    std::size_t inicio = 0;
    for (;;) {
        const std::size_t virgula = lista.find(',', inicio);
        out.push_back(aparado(std::string_view(lista).substr(inicio, virgula - inicio)));
        if (virgula == std::string::npos)
            return out;
        inicio = virgula + 1;
    }
}

// The check-box name is "cb" plus the id with its first letter capitalised, so "loja2" gives
// "cbLoja2". A lote group is named only when the settings file has a group id-lote.
Loja adicionada(const std::string& id, const std::string& nome, bool comLote)
{
    Loja l;
    l.id = id;
    l.nome = nome;
    l.nomeNaCaixa = l.nomeNasSecoes = l.nomeNaRecarga = maiusculas(nome);
    l.caixa = "cb" + maiusculas(id.substr(0, 1)) + id.substr(1);
    l.grupoLote = comLote ? id + "-lote" : std::string();
    l.recargas = true;
    l.dasConfiguracoes = true;
    return l;
}

}  // namespace

std::string maiusculas(std::string_view texto)
{
    std::string out(texto);
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'a' && c <= 'z')
            out[i] = char(c - 'a' + 'A');
        // Latin-1 small letters in UTF-8 (à to þ, but not ÷): C3 A0..BE.
        else if (c == 0xC3 && i + 1 < out.size()) {
            const unsigned char d = static_cast<unsigned char>(out[i + 1]);
            // For example, 'ã' (C3 A3) becomes C3 83, which is 'Ã'.
            if (d >= 0xA0 && d <= 0xBE && d != 0xB7)
                out[i + 1] = char(d - 0x20);
            // Skips the second byte so it is not read again as the start of a character.
            ++i;
        }
    }
    return out;
}

Lojas Lojas::padrao()
{
    Lojas t;
    t.lojas_ = {
        {juazeiro, "Juazeiro", "JUAZEIRO", "JUAZIERO", "JUAZEIRO", "cbJuazeiro", "juazeiro-lote", true, false},
        {crato, "Crato", "CRATO", "CRATO", "CRATO", "cbCrato", "crato-lote", true, false},
        {saopedro, "São Pedro", "SÃO PEDRO", "SÃO PEDRO", "SAO PEDRO", "cbSaoPedro", "saopedro-lote", true, false},
        {cd, "CD", "CD", "CD", "CD", "cbCD", "", false, false},
    };
    return t;
}

Lojas Lojas::lerDe(const std::string& arquivo)
{
    // Starts from the four fixed stores; a file that cannot be read adds nothing and raises
    // nothing.
    Lojas t = padrao();
    db::OptionFile f;
    try {
        f = db::readOptionFile(arquivo);
    } catch (const std::exception&) {
        return t;  // the commands tell what is wrong with the file
    }
    const std::string onde = ", no grupo [replicador] de " + arquivo;
    // Every refusal throws, so the first bad entry ends the reading and no store from this file is
    // kept.
    const auto recusar = [](const std::string& texto) { throw db::SettingsError(texto); };

    std::vector<std::string> ids;
    // A missing or blank lojas value adds no store, and then any nome- key is refused because no
    // id matches it.
    if (const auto valor = f.value("replicador", "lojas"); valor && !aparado(*valor).empty()) {
        for (const std::string& id : separar(*valor)) {
            if (!idValido(id))
                recusar("lojas" + onde + ": \"" + id + "\" não serve de nome de loja (use só letras minúsculas "
                        "sem acento e algarismos, separando as lojas por vírgula).");
            // Each id must differ from the fixed stores, from earlier ids in the list and from
            // groups that belong to no store.
            if (t.porId(id))
                recusar("lojas" + onde + ": \"" + id + "\" já é uma loja da rede.");
            if (std::find(ids.begin(), ids.end(), id) != ids.end())
                recusar("lojas" + onde + ": a loja \"" + id + "\" foi dada mais de uma vez.");
            if (gruposReservados.contains(id))
                recusar("lojas" + onde + ": \"" + id + "\" é o nome de um grupo que não é de loja.");
            ids.push_back(id);
        }
    }

    // The names, and only of the stores added here.
    std::vector<std::pair<std::string, std::string>> nomes;
    for (const db::OptionFile::Entry& e : f.entries) {
        if (e.group != "replicador" || !e.key.starts_with("nome-"))
            continue;
        const std::string id = e.key.substr(5);
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            recusar(e.key + onde + ": \"" + id + "\" não é uma das lojas dadas em lojas =" +
                    (t.porId(id) ? " (o nome das quatro lojas da rede não muda)." : "."));
        const std::string nome = aparado(e.value.value_or(std::string()));
        if (nome.empty())
            recusar(e.key + onde + ": o nome da loja não pode ficar vazio.");
        if (std::any_of(nome.begin(), nome.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            recusar(e.key + onde + ": o nome da loja tem um caractere de controle.");
        std::erase_if(nomes, [&](const auto& n) { return n.first == id; });  // the last one counts
        nomes.emplace_back(id, nome);
    }

    // Without a nome- key the name is the id with a capital first letter, so "loja2" becomes
    // "Loja2".
    for (const std::string& id : ids) {
        std::string nome = maiusculas(id.substr(0, 1)) + id.substr(1);
        for (const auto& [quem, dado] : nomes)
            if (quem == id)
                nome = dado;
        // Names are compared in upper case against every store so far, both the fixed ones and
        // those added earlier in the list.
        for (const Loja& l : t.lojas_)
            if (maiusculas(l.nome) == maiusculas(nome))
                recusar("nome-" + id + onde + ": \"" + nome + "\" já é o nome da loja " + l.id + ".");
        t.lojas_.push_back(adicionada(id, nome, f.hasGroup(id + "-lote")));
    }
    return t;
}

// Returns a pointer into lojas_, or nullptr when no store has the id.
const Loja* Lojas::porId(std::string_view id) const
{
    for (const Loja& l : lojas_)
        if (l.id == id)
            return &l;
    return nullptr;
}

// Fixed stores come first in the phase's order, skipping any id not in the list. Then come the
// stores flagged dasConfiguracoes, in list order. Each store is kept only if it serves atendidas.
std::vector<const Loja*> Lojas::emOrdem(Fase fase, Atendidas atendidas) const
{
    std::vector<const Loja*> out;
    const auto incluir = [&](const Loja& l) {
        if (l.serve(atendidas))
            out.push_back(&l);
    };
    for (const char* id : ordemDasQuatro(fase))
        if (const Loja* l = porId(id))
            incluir(*l);
    for (const Loja& l : lojas_)
        if (l.dasConfiguracoes)
            incluir(l);
    return out;
}

std::vector<std::string> Lojas::ids(Atendidas atendidas) const
{
    std::vector<std::string> out;
    for (const Loja& l : lojas_)
        if (l.serve(atendidas))
            out.push_back(l.id);
    return out;
}

// Joins with commas and " ou " before the last: {a, b, c} gives "a, b ou c", a single id stands
// alone, and no ids give an empty string.
std::string Lojas::idsPorExtenso(Atendidas atendidas) const
{
    const std::vector<std::string> v = ids(atendidas);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i)
        out += (i == 0 ? "" : i + 1 == v.size() ? " ou " : ", ") + v[i];
    return out;
}

}  // namespace rede
