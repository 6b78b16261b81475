/*
 * Turns a run's Relatorio into three forms: an indented JSON document, a one-line JSON history
 * entry, and an 80-column text table with notes under each branch. Both JSON forms go through the
 * same escrever, so they carry the same members. The table is built from coluna for fixed-width
 * cells and quebrar for wrapped notes. Helpers also give the outcome words for sentences, a local
 * ISO 8601 time with offset, count-and-noun phrases and the warnings summary.
 * RelatorioDaFilial::tabela finds or appends a table's counts in insertion order, the order every
 * output lists them in.
 */
#include "relatorio.h"

#include "rede/lojas.h"

#include "json.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

namespace replication {

// Finds a table's counts by name in a linear walk; an unseen name is appended with zero counts, so
// the order of first calls is the order every output lists the tables.
ContagemDaTabela& RelatorioDaFilial::tabela(std::string_view nome)
{
    for (auto& [n, c] : tabelas)
        if (n == nome)
            return c;
    tabelas.emplace_back(std::string(nome), ContagemDaTabela{});
    return tabelas.back().second;
}

// Unlike the mutable overload, an unseen name adds nothing and gives nullptr.
const ContagemDaTabela* RelatorioDaFilial::tabela(std::string_view nome) const
{
    for (const auto& [n, c] : tabelas)
        if (n == nome)
            return &c;
    return nullptr;
}

std::uint64_t RelatorioDaFilial::avisos() const
{
    std::uint64_t n = 0;
    for (const auto& t : tabelas)
        n += t.second.avisos;
    return n;
}

// Gives nullptr when no branch in the report has that key.
RelatorioDaFilial* Relatorio::filial(std::string_view chave)
{
    for (RelatorioDaFilial& f : filiais)
        if (f.chave == chave)
            return &f;
    return nullptr;
}

// Local time as ISO 8601 to the second, with the zone offset written with a colon, such as -03:00.
std::string horaIso(std::chrono::system_clock::time_point t)
{
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &s);
#else
    localtime_r(&s, &local);
#endif
    char data[32], zona[8];
    std::strftime(data, sizeof data, "%Y-%m-%dT%H:%M:%S", &local);
#ifdef _WIN32
    // The C library of Windows writes the zone's name for %z: the offset
    // is the local time read as UTC, less the time itself.
    std::tm comoUtc = local;
    // Reading the local fields as UTC and subtracting the real instant gives the offset in
    // seconds: three hours behind UTC yields -10800, so 180 minutes and "-03:00".
    const long long desvio = static_cast<long long>(_mkgmtime(&comoUtc)) - static_cast<long long>(s);
    const long long minutos = (desvio < 0 ? -desvio : desvio) / 60;
    std::snprintf(zona, sizeof zona, "%c%02d:%02d", desvio < 0 ? '-' : '+', int(minutos / 60 % 100), int(minutos % 60));
    return std::string(data) + zona;
#else
    std::strftime(zona, sizeof zona, "%z", &local);  // -0300
    std::string z = zona;
    // Only the usual five-character form such as -0300 gets the colon; any other %z output is kept
    // as it is.
    if (z.size() == 5)
        z.insert(3, ":");
    return std::string(data) + z;
#endif
}

std::string resultadoEmPalavras(std::string_view r)
{
    // Each outcome as a sentence says it, from the report's word for it.
    static constexpr std::pair<std::string_view, std::string_view> palavras[] = {
        {"concluido", "concluída"},         {"avisos", "com avisos"},
        {"falhou", "falhou"},               {"cancelado", "cancelada"},
        {"nao_marcada", "não marcada"},     {"nao_alcancada", "não alcançada"},
        {"parcial", "incompleta"},          {"desconhecido", "desconhecida"},
        {"intocada", "contatada, nada gravado"},
    };
    for (const auto& [palavra, frase] : palavras)
        if (r == palavra)
            return std::string(frase);
    // A word not in the table is returned as it came.
    return std::string(r);
}

namespace {

std::size_t caracteresDe(std::string_view s)
{
    // Counts bytes that are not UTF-8 continuation bytes, that is characters: "ção" is five bytes
    // and three characters.
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

std::string quantos(long long n, std::string_view um, std::string_view varios)
{
    std::string out = std::to_string(n);
    out += ' ';
    // Both 1 and -1 take the singular; quantos(0, "aviso", "avisos") gives "0 avisos".
    out += (n == 1 || n == -1) ? um : varios;
    return out;
}

// Wraps each paragraph of texto (split at '\n') to largura characters, starting each line a break
// makes with recuo; the first line of every paragraph keeps its own leading blanks instead, and a
// trailing '\n' survives as an empty last paragraph.
std::string quebrar(std::string_view texto, std::size_t largura, std::string_view recuo)
{
    std::string out;
    std::size_t inicioDoParagrafo = 0;
    while (true) {
        const std::size_t fimDoParagrafo = std::min(texto.find('\n', inicioDoParagrafo), texto.size());
        const std::string_view paragrafo = texto.substr(inicioDoParagrafo, fimDoParagrafo - inicioDoParagrafo);
        if (inicioDoParagrafo > 0)
            out += '\n';
        // The blanks that open a paragraph are its own indentation.
        std::size_t i = paragrafo.find_first_not_of(' ');
        std::string linha(paragrafo.substr(0, i == std::string_view::npos ? paragrafo.size() : i));
        std::size_t usados = linha.size();
        bool vazia = true;
        std::size_t fimAnterior = i;
        while (i != std::string_view::npos && i < paragrafo.size()) {
            const std::size_t fim = std::min(paragrafo.find(' ', i), paragrafo.size());
            const std::string_view palavra = paragrafo.substr(i, fim - i);
            // The blanks between two words on one line stay as they were.
            const std::string_view espaco = paragrafo.substr(fimAnterior, i - fimAnterior);
            const std::size_t n = caracteresDe(palavra);
            // A line always takes its first word, so a word longer than the width overflows rather
            // than being cut. With width 10, "aa bb cc dd" keeps "aa bb cc" (8), since the blank
            // and "dd" would make 11, then starts recuo plus "dd".
            if (!vazia && usados + espaco.size() + n > largura) {
                out += linha + '\n';
                linha.assign(recuo);
                // The indentation counts toward the width of the new line.
                usados = caracteresDe(recuo);
                vazia = true;
            }
            if (!vazia) {
                linha.append(espaco);
                usados += espaco.size();
            }
            linha.append(palavra);
            usados += n;
            vazia = false;
            fimAnterior = fim;
            // Skips a run of blanks to the next word; fimAnterior keeps where the run began so the
            // run is copied whole.
            i = paragrafo.find_first_not_of(' ', fim);
        }
        out += linha;
        if (fimDoParagrafo >= texto.size())
            break;
        inicioDoParagrafo = fimDoParagrafo + 1;
    }
    return out;
}

void escrever(Json& j, const Planejados& p)
{
    j.chave("plano").abrirObjeto();
    j.chave("inserir").valor((unsigned long long)p.inserir);
    j.chave("atualizar").valor((unsigned long long)p.atualizar);
    j.chave("excluir").valor((unsigned long long)p.excluir);
    j.chave("sem_mudanca").valor((unsigned long long)p.semMudanca);
    j.fecharObjeto();
}

namespace {

// Optional texts are left out when empty and errors are null when empty; mais runs inside the
// top-level object after "filiais", so it must add whole key-value members or the writer throws.
void escrever(Json& j, const Relatorio& r, const std::function<void(Json&)>& mais = {})
{
    j.abrirObjeto();
    j.chave("comando").valor(r.comando);
    if (!r.versao.empty())
        j.chave("versao").valor(r.versao);
    if (!r.maquina.empty())
        j.chave("maquina").valor(r.maquina);
    if (!r.configuracao.empty())
        j.chave("configuracao").valor(r.configuracao);
    j.chave("inicio").valor(r.inicio);
    j.chave("fim").valor(r.fim);
    j.chave("segundos").valor(r.segundos);
    j.chave("resultado").valor(r.resultado);
    j.chave("saida").valor(r.saida);
    j.chave("erro");
    r.erro.empty() ? j.nulo() : j.valor(r.erro);
    j.chave("opcoes").abrirLista();
    for (const std::string& o : r.opcoes)
        j.valor(o);
    j.fecharLista();
    j.chave("filiais").abrirObjeto();
    for (const RelatorioDaFilial& f : r.filiais) {
        j.chave(f.chave).abrirObjeto();
        // A store the settings add is named as its messages name it: a
        // reader of the report (the history among them) knows only the four.
        if (!rede::Lojas::padrao().porId(f.chave))
            j.chave("nome").valor(f.nome);
        j.chave("resultado").valor(f.resultado);
        // A branch not selected gets only its result, with no time, tables or warnings.
        if (f.resultado != "nao_marcada") {
            j.chave("segundos").valor(f.segundos);
            j.chave("erro");
            f.erro.empty() ? j.nulo() : j.valor(f.erro);
            j.chave("tabelas").abrirObjeto();
            for (const auto& [nome, c] : f.tabelas) {
                j.chave(nome).abrirObjeto();
                j.chave("inseridas").valor((unsigned long long)c.inseridas);
                j.chave("atualizadas").valor((unsigned long long)c.atualizadas);
                j.chave("apagadas").valor((unsigned long long)c.apagadas);
                j.chave("avisos").valor((unsigned long long)c.avisos);
                // The comparison counts and the plan appear only for a run that sends only what
                // differs.
                if (r.soDiferencas) {
                    j.chave("iguais").valor((unsigned long long)c.iguais);
                    j.chave("blocos_iguais").valor((unsigned long long)c.blocosIguais);
                    j.chave("blocos_enviados").valor((unsigned long long)c.blocosEnviados);
                    escrever(j, c.plano);
                }
                j.fecharObjeto();
            }
            j.fecharObjeto();
            j.chave("primeiros_avisos").abrirLista();
            for (const std::string& a : f.primeirosAvisos)
                j.valor(a);
            j.fecharLista();
            // recebidas is written only when there is something in it, while primeiros_avisos is
            // always a list, empty or not.
            if (!f.recebidas.empty()) {
                j.chave("recebidas").abrirObjeto();
                for (const Recebidas& rec : f.recebidas) {
                    j.chave(rec.tabela).abrirObjeto();
                    j.chave("primeira");
                    rec.primeira.empty() ? j.nulo() : j.valor(rec.primeira);
                    j.chave("ultima");
                    rec.ultima.empty() ? j.nulo() : j.valor(rec.ultima);
                    j.chave("talvez_ate");
                    rec.talvezAte.empty() ? j.nulo() : j.valor(rec.talvezAte);
                    j.fecharObjeto();
                }
                j.fecharObjeto();
            }
        }
        j.fecharObjeto();
    }
    j.fecharObjeto();
    if (mais)
        mais(j);
    j.fecharObjeto();
}

// A text cut or padded to `n` characters (UTF-8 counted by characters).
std::string coluna(const std::string& s, std::size_t n, bool direita = false)
{
    // Stops at the lead byte of character n+1, so a multibyte character is never split:
    // coluna("Filial", 3) gives "Fil", and coluna("Seg.", 6, true) gives two blanks then "Seg.".
    std::size_t chars = 0, corte = s.size();
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n) {
                corte = i;
                break;
            }
            ++chars;
        }
    std::string t = s.substr(0, corte);
    std::string pad(n > chars ? n - chars : 0, ' ');
    return direita ? pad + t : t + pad;
}

std::string numero(std::uint64_t n)
{
    return std::to_string(n);
}

std::string emSegundos(double s)
{
    char buf[32];
    // One decimal, then the point becomes a comma: 12.34 becomes "12,3".
    std::snprintf(buf, sizeof buf, "%.1f", s);
    std::string t = buf;
    for (char& c : t)
        if (c == '.')
            c = ',';
    return t;
}

// What a run that sends only what differs left as it was on a branch, per
// table: "cadprod 19800 (blocos iguais 40, enviados 2), cadsecao ...";
// empty when it compared nothing there.
std::string linhaDosIguais(const RelatorioDaFilial& f)
{
    std::string linha;
    // Tables where nothing was compared are left out.
    for (const auto& [nome, c] : f.tabelas)
        if (c.iguais || c.blocosIguais || c.blocosEnviados)
            linha += (linha.empty() ? "" : ", ") + nome + " " + numero(c.iguais) + " (blocos iguais " +
                     numero(c.blocosIguais) + ", enviados " + numero(c.blocosEnviados) + ")";
    return linha;
}

// What a run that sends only what differs decided for a branch, per
// table, in the preview's letters: "cadprod +3 ~12 *2, tabprecositens -40
// +40"; empty when it decided to send nothing.
std::string linhaDoPlano(const RelatorioDaFilial& f)
{
    std::string linha;
    for (const auto& [nome, c] : f.tabelas) {
        // Tables with nothing planned are skipped, and so are the zero counts within the others.
        if (c.plano.nenhum())
            continue;
        std::string partes;
        for (const auto& [letra, n] : {std::pair{'+', c.plano.inserir}, std::pair{'~', c.plano.atualizar},
                                       std::pair{'-', c.plano.excluir}, std::pair{'*', c.plano.semMudanca}})
            if (n)
                partes += std::string(" ") + letra + numero(n);
        linha += (linha.empty() ? "" : ", ") + nome + partes;
    }
    return linha;
}

}  // namespace

std::string Relatorio::json(const std::function<void(Json&)>& mais) const
{
    // Indented by two blanks and ended by a newline.
    Json j(2);
    escrever(j, *this, mais);
    return j.texto() + "\n";
}

std::string Relatorio::linhaDeHistorico() const
{
    // With no indentation quebrar adds no newline and citar escapes every '\n' inside texts, so
    // the history entry is a single line.
    Json j(0);
    escrever(j, *this);
    return j.texto();
}

std::string textoDosAvisos(const Relatorio& r)
{
    std::uint64_t total = 0;
    std::string onde, primeiros;
    for (const RelatorioDaFilial& f : r.filiais) {
        if (!f.avisos())
            continue;
        total += f.avisos();
        std::string tabelas;
        for (const auto& [nome, c] : f.tabelas)
            if (c.avisos)
                tabelas += (tabelas.empty() ? "" : ", ") + nome + " " + numero(c.avisos);
        onde += "  " + f.nome + ": " + numero(f.avisos()) + " (" + tabelas + ")\n";
        for (const std::string& a : f.primeirosAvisos)
            primeiros += "  " + f.nome + ", " + a + "\n";
    }
    // With no warnings on any branch the text is empty.
    if (!total)
        return {};
    // Wrapped at 80 with four blanks on broken lines; each branch line and first warning begins
    // with two blanks, which quebrar keeps as that paragraph's own indentation.
    return quebrar((total == 1 ? std::string("Uma filial gravou 1 valor diferente do que a Central enviou")
                       : "As filiais gravaram " + numero(total) + " valores diferentes do que a Central enviou") +
           " (texto cortado, número fora da faixa, caractere ou data que a coluna não aceita):\n" + onde +
           "Primeiros avisos:\n" + primeiros +
           "Confira as colunas dessas tabelas na filial. Para recusar esses valores em vez de gravá-los assim, "
           "use --estrito (ou estrito = sim no grupo [replicador] das configurações).",
                   80, "    ");
}

std::string Relatorio::tabela() const
{
    // Two lines, so that a terminal of 80 columns never breaks a date.
    std::string t = "Relatório: " + comando + ", " + resultadoEmPalavras(resultado) + " (saída " +
                    std::to_string(saida) + "), " + emSegundos(segundos) + " s\n";
    t += "  de " + inicio + " a " + fim + "\n";
    // Name 10, blank, result 13, blank, seconds 6, blank: the 32 characters that a branch's later
    // table rows leave blank; the notes below start at 11, under the result column.
    t += coluna("Filial", 10) + " " + coluna("Resultado", 13) + " " + coluna("Seg.", 6, true) + " " +
         coluna("Tabela", 15) + coluna("Inser.", 8, true) + coluna("Atual.", 8, true) + coluna("Apag.", 8, true) +
         coluna("Avisos", 7, true) + "\n";
    for (const RelatorioDaFilial& f : filiais) {
        // The words of an untouched branch do not fit its column: said below it.
        const bool intocada = f.resultado == "intocada";
        // An untouched branch shows its raw word "intocada" here, since its sentence, 23
        // characters, would be cut to 13; the sentence follows on its own line.
        std::string cabeca = coluna(f.nome, 10) + " " + coluna(intocada ? f.resultado : resultadoEmPalavras(f.resultado), 13) + " ";
        // A branch not selected gets its head line only.
        if (f.resultado == "nao_marcada") {
            t += cabeca + "\n";
            continue;
        }
        cabeca += coluna(emSegundos(f.segundos), 6, true) + " ";
        bool primeira = true;
        for (const auto& [nome, c] : f.tabelas) {
            t += (primeira ? cabeca : std::string(32, ' ')) + coluna(nome, 15) + coluna(numero(c.inseridas), 8, true) +
                 coluna(numero(c.atualizadas), 8, true) + coluna(numero(c.apagadas), 8, true) +
                 coluna(numero(c.avisos), 7, true) + "\n";
            primeira = false;
        }
        // A branch with no tables still gets its head line.
        if (primeira)
            t += cabeca + "\n";
        if (intocada)
            t += std::string(11, ' ') + resultadoEmPalavras(f.resultado) + "\n";
        // Each note's broken lines line up after its label: 11 plus "iguais: " (8) gives 19, and
        // likewise 21, 18, 17 and 18 for the labels below.
        if (soDiferencas)
            if (const std::string iguais = linhaDosIguais(f); !iguais.empty())
                t += quebrar(std::string(11, ' ') + "iguais: " + iguais, 80, std::string(19, ' ')) + "\n";
        if (soDiferencas)
            if (const std::string plano = linhaDoPlano(f); !plano.empty())
                t += quebrar(std::string(11, ' ') + "enviadas: " + plano, 80, std::string(21, ' ')) + "\n";
        for (const std::string& a : f.primeirosAvisos)
            t += quebrar(std::string(11, ' ') + "aviso: " + a, 80, std::string(18, ' ')) + "\n";
        if (!f.erro.empty())
            t += quebrar(std::string(11, ' ') + "erro: " + f.erro, 80, std::string(17, ' ')) + "\n";
        for (const Recebidas& r : f.recebidas) {
            // With no first code the branch is said to hold nothing for certain; talvezAte adds
            // the range whose confirmation answer went missing.
            std::string linha = std::string(11, ' ') + "tem de " + r.tabela + ": "
                                + (r.primeira.empty() ? "nada com certeza" : "códigos " + r.primeira + " a " + r.ultima);
            if (!r.talvezAte.empty())
                linha += " (talvez até " + r.talvezAte + ": a resposta da confirmação se perdeu)";
            t += quebrar(linha, 80, std::string(18, ' ')) + "\n";
        }
    }
    // The run's own error goes last, its broken lines aligned after "Erro: ".
    if (!erro.empty())
        t += quebrar("Erro: " + erro, 80, "      ") + "\n";
    return t;
}

}  // namespace replication
