/*
 * Parses the command line against one option table that also produces the --help text and the
 * suggestions for mistyped options, and reads the program's own [replicador] settings. analisar
 * registers each table entry with a QCommandLineParser and picks at most one command, with no
 * command meaning the window. It checks every option against the commands it may go with and fills
 * an Invocacao. Problems are thrown as Erro from recusar and become saidaUso in
 * analisarLinhaDeComando. Store ids are checked in two stages: the chain's built-in stores at
 * parse time, and the settings' stores later in completarFiliais once rede::Lojas is known.
 */
#include "linha_de_comando.h"

#include "versao.h"

#include "db/settings.h"
#include "replication/relatorio/relatorio.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <algorithm>
#include <map>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif


using Nucleo = replication::Comando;

namespace {

// The table's texts are UTF-8 source literals with accented Portuguese letters, so each one is
// decoded explicitly into a QString.
QString S(const char* utf8) { return QString::fromUtf8(utf8); }

// The core's commands, those that write or all of them, in the table's order.
std::vector<Comando> comandosDoNucleo(bool soOsQueGravam)
{
    // With soOsQueGravam true, only the definitions marked escreve are kept; this is the valeCom
    // of --sim, --forcar and --estrito. With false, every core command is kept, as for --filiais
    // or --log.
    std::vector<Comando> cs;
    for (const replication::DefinicaoDeComando& d : replication::tabelaDeComandos())
        if (d.escreve || !soOsQueGravam)
            cs.push_back(d.id);
    return cs;
}

// A core command's option, as the parser knows it: "atualizar".
QString palavra(Nucleo c)
{
    // The option is spelled from the core's own definition, so the parser and the core cannot
    // disagree on a command's word.
    return QString::fromUtf8(replication::definicao(c).nome);
}

}  // namespace

const std::vector<SentidoDaSaida>& tabelaDeSaidas()
{
    // Built once, on the first call, and returned by reference; its order is the order --help
    // prints the exit statuses in.
    static const std::vector<SentidoDaSaida> t{
        {saidaSucesso, "concluído: o comando chegou ao seu texto de sucesso"},
        {saidaCancelado, "cancelado, ou sem resposta à confirmação"},
        {saidaUso, "linha de comando inválida (nada foi conectado)"},
        {saidaSemConexao, "um servidor não respondeu no início (nada foi gravado)"},
        {saidaErro, "erro durante a execução (o que terminou fica; cada tabela inteira)"},
        {saidaAvisos, "concluído, com avisos de uma filial"},
        {saidaConfiguracao, "configuração recusada (nada foi conectado)"},
        {saidaOcupado, "outra execução está em andamento na rede, ou a trava da rede se perdeu durante a execução"},
        {saidaSeguranca, "interrompido por uma verificação de segurança antes de gravar: os limites de encolhimento, a "
                          "identidade dos servidores, o conjunto de caracteres, chaves em cascata, gatilhos, motores, TLS"},
        {saidaDiferencas, "a verificação encontrou diferenças"},
    };
    return t;
}

const std::vector<DefinicaoDeOpcao>& tabelaDeOpcoes()
{
    // Built once, on the first call. Entries with a comando start that command; an empty valeCom
    // lets the option go with any command, and {Proprio::Janela} means only without a command. The
    // last name in nomes is the canonical spelling printed as "--name" in errors, in
    // Invocacao::opcoes and by nomeDoComando. The order matters: analisar walks the table in this
    // order, and opcaoParecida breaks ties in favour of earlier entries.
    static const std::vector<DefinicaoDeOpcao> t{
        {{palavra(Nucleo::Atualizar)}, {},
         S("Atualiza as filiais sem abrir a janela (o mesmo que o botão Atualizar)."), Nucleo::Atualizar, {}},
        {{palavra(Nucleo::Fornecedores)}, {},
         S("Recarrega os fornecedores em Juazeiro, Crato, São Pedro e nas lojas das configurações, sem janela."),
         Nucleo::Fornecedores, {}},
        {{palavra(Nucleo::Marcas)}, {},
         S("Recarrega as marcas em Juazeiro, Crato, São Pedro e nas lojas das configurações, sem janela."),
         Nucleo::Marcas, {}},
        {{palavra(Nucleo::Itens)}, {},
         S("Recarrega os itens das tabelas de preço em São Pedro, Juazeiro, Crato e nas lojas das "
           "configurações com grupo -lote, em lote, sem janela."),
         Nucleo::Itens, {}},
        {{palavra(Nucleo::Verificar)}, {},
         S("Compara cada filial com o que a atualização deixaria nela, sem gravar nada (saída 9 quando há "
           "diferenças). Com --atualizar, verifica logo depois de uma atualização concluída."),
         Nucleo::Verificar, {}},
        {{palavra(Nucleo::Previa)}, {},
         S("Mostra o que a atualização mudaria em cada filial, sem gravar nada em lugar nenhum."), Nucleo::Previa,
         {}},
        {{S("mostrar-config")}, {},
         S("Mostra os servidores de cada grupo da configuração (nunca as senhas) e sai."), Proprio::MostrarConfig,
         {}},
        {{S("sim")}, {},
         S("Responde Sim à confirmação (para agendamentos). Sem ela a pergunta é feita no terminal; sem "
           "terminal o comando não roda."),
         std::nullopt, comandosDoNucleo(true)},
        {{S("forcar")}, {},
         S("Segue mesmo quando a Central esvaziaria ou encolheria demais uma tabela de uma filial (sem ela o "
           "comando para antes de gravar, saída 8)."),
         std::nullopt, comandosDoNucleo(true)},
        {{S("estrito")}, {},
         S("Recusa o valor que a coluna da filial não guarda como veio (texto longo demais, número fora da "
           "faixa, caractere que ela não aceita, inclusive o texto vazio numa coluna numérica): o produto ou a "
           "tabela falha e é desfeito. Sem ela o valor é ajustado e o comando termina com avisos (saída 5)."),
         std::nullopt, comandosDoNucleo(true)},
        {{S("filiais")}, S("LISTA"),
         S("Filiais atendidas, separadas por vírgula: juazeiro,crato,saopedro,cd e as lojas dadas em lojas = "
           "no grupo [replicador] das configurações (padrão: todas as que o comando atende; cd só na "
           "atualização, na verificação e na prévia)."),
         std::nullopt, comandosDoNucleo(false)},
        {{S("sem-produtos")}, {}, S("Não copia o cadastro de produtos (só com --atualizar ou --previa)."),
         std::nullopt, {Nucleo::Atualizar, Nucleo::Previa}},
        {{S("sem-precos")}, {}, S("Não copia as tabelas de preço (só com --atualizar ou --previa)."), std::nullopt,
         {Nucleo::Atualizar, Nucleo::Previa}},
        {{S("so-diferencas")}, {},
         S("Envia só o que mudou: compara cada bloco de linhas da filial com o da Central e grava só os blocos "
           "diferentes (só com --atualizar; sem ela vale diferencas = no grupo [replicador] das configurações)."),
         std::nullopt, {Nucleo::Atualizar}},
        {{S("completa")}, {},
         S("Envia tudo, mesmo com diferencas = sim nas configurações (só com --atualizar)."), std::nullopt,
         {Nucleo::Atualizar}},
        {{S("tempos")}, {}, S("Ao final, informa na saída de erros o tempo gasto em cada etapa."), std::nullopt,
         comandosDoNucleo(false)},
        {{S("relatorio")}, S("ARQUIVO"),
         S("Grava ao final o relatório da execução em JSON (o que cada filial recebeu)."), std::nullopt,
         comandosDoNucleo(false)},
        {{S("log")}, S("ARQUIVO"),
         S("Acrescenta ao arquivo as linhas com hora, os avisos, os erros e o relatório (útil no agendador do "
           "Windows, que não dá console)."),
         std::nullopt, comandosDoNucleo(false)},
        {{S("silencioso")}, {}, S("Mostra só erros, avisos e o relatório."), std::nullopt,
         comandosDoNucleo(false)},
        {{S("detalhado")}, {}, S("Mostra cada linha de situação (uma por produto), como antes."), std::nullopt,
         comandosDoNucleo(false)},
        {{S("historico")}, {},
         S("Mostra as últimas execuções, da mais recente para a mais antiga (padrão: 10; --historico 30 para "
           "mais)."),
         Proprio::Historico, {}},
        {{S("config")}, S("ARQUIVO"), S("Arquivo de configuração com os servidores e as contas."), std::nullopt,
         {}},
        {{S("manutencao")}, {},
         S("Mostra na janela os botões de manutenção (fornecedores, marcas, itens das tabelas de preço, "
           "verificar, prévia)."),
         std::nullopt, {Proprio::Janela}},
        {{S("h"), S("help"), S("?"), S("help-all")}, {}, S("Mostra esta ajuda e sai."), Proprio::Ajuda, {}},
        {{S("v"), S("version")}, {}, S("Mostra o nome e a versão do programa e sai."), Proprio::Versao, {}},
    };
    return t;
}

// Core commands take their spelling from the core. The front end's own commands are found by
// scanning the table for the option that starts them and taking its last name, so Proprio::Ajuda
// yields "--help-all". Janela has no option and gives an empty text.
QString nomeDoComando(Comando c)
{
    if (const Nucleo* n = std::get_if<Nucleo>(&c))
        return QString::fromStdString(replication::opcaoDoComando(*n));
    for (const DefinicaoDeOpcao& o : tabelaDeOpcoes())
        if (o.comando == c)
            return QStringLiteral("--") + o.nomes.last();
    return {};
}

namespace {

// "--sim só vale com --atualizar, --fornecedores, --marcas ou --itens."
QString listaDeComandos(const std::vector<Comando>& cs)
{
    // Must be called with a non-empty list; analisar calls it only when valeCom is non-empty.
    // Janela has no option name, so it is described in words. One entry is returned alone, and
    // {Atualizar, Previa} gives "--atualizar ou --previa".
    QStringList nomes;
    for (Comando c : cs)
        nomes << (c == Comando(Proprio::Janela) ? S("a janela (sem comando)") : nomeDoComando(c));
    if (nomes.size() == 1)
        return nomes.first();
    const QString ultimo = nomes.takeLast();
    return nomes.join(QStringLiteral(", ")) + S(" ou ") + ultimo;
}

// Folds "São Pedro", "SAO-PEDRO" and "saopedro" into one spelling.
QString nomeSimples(const QString& s)
{
    // Form D splits each accented letter into its base letter and a combining mark. The mark is
    // not a letter or number, so it is dropped, along with spaces, hyphens and punctuation: "São
    // Pedro" becomes "sao" + "pedro" = "saopedro".
    QString out;
    for (QChar c : s.normalized(QString::NormalizationForm_D))
        if (c.isLetterOrNumber())
            out += c.toLower();
    return out;
}

// Carries a refusal's text out of analisar; the first problem found ends the parse.
struct Erro {
    std::string texto;
};

[[noreturn]] void recusar(const QString& texto)
{
    throw Erro{texto.toStdString()};
}

// The ids of --filiais. Those of the chain's own stores are checked here;
// the stores a settings file adds are known once it is read
// (completarFiliais).
void lerFiliais(const QString& lista, Comando comando, replication::Pedido& pedido)
{
    // Only the chain's built-in stores are known here. An id found among them that the command
    // does not serve is refused now; an id not found is kept for completarFiliais to check against
    // the settings. Empty parts are skipped, so "crato,,cd" is accepted but "," alone is refused.
    // "São Pedro, CRATO" yields the ids "saopedro" and "crato".
    const rede::Lojas quatro = rede::Lojas::padrao();
    pedido.filiais.clear();
    for (const QString& parte : lista.split(QLatin1Char(','))) {
        const QString nome = nomeSimples(parte);
        if (nome.isEmpty())
            continue;
        const std::string id = nome.toStdString();
        const rede::Atendidas atendidas = atendidasPor(comando);
        if (const rede::Loja* l = quatro.porId(id); l && !l->serve(atendidas))
            recusar(S("%1 não atende a filial %2 (use %3).")
                        .arg(nomeDoComando(comando), nome, QString::fromStdString(quatro.idsPorExtenso(atendidas))));
        pedido.filiais.insert(id);
    }
    if (pedido.filiais.empty())
        recusar(S("--filiais não nomeia nenhuma filial (use %1, separadas por vírgula).")
                    .arg(QString::fromStdString(quatro.idsPorExtenso())));
}

Invocacao analisar(const QStringList& argumentos)
{
    QCommandLineParser parser;
    // A single dash before a word reads it as one long option, so "-atualizar" means "--atualizar"
    // rather than a run of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Each definition is paired with its registered option, so the later loops can ask isSet and
    // still reach valeCom, valor and nomes. The pointers stay valid because the table is static.
    std::vector<std::pair<const DefinicaoDeOpcao*, QCommandLineOption>> opcoes;
    for (const DefinicaoDeOpcao& d : tabelaDeOpcoes()) {
        QCommandLineOption o(d.nomes, d.descricao, d.valor);
        parser.addOption(o);
        opcoes.emplace_back(&d, o);
    }
    // The parser expects the program's name first.
    if (!parser.parse(QStringList{QStringLiteral("replicador-lumiara")} + argumentos)) {
        // Only the first unknown option is reported. A one-letter name is shown with one dash, and
        // any other with two, followed by the nearest known option when one is close enough.
        if (!parser.unknownOptionNames().isEmpty()) {
            const QString n = parser.unknownOptionNames().first();
            const QString parecida = opcaoParecida(n);
            recusar(S("Opção desconhecida: %1%2%3")
                        .arg(n.size() == 1 ? S("-") : S("--"), n,
                             parecida.isEmpty() ? QString() : S(" (você quis dizer %1?)").arg(parecida)));
        }
        // Any other parse failure is an option without its value. The first single-quoted part of
        // the parser's message names that option; when there is none, the whole message is shown.
        static const QRegularExpression semValor(QStringLiteral("'([^']+)'"));
        const auto m = semValor.match(parser.errorText());
        recusar(S("A opção %1 precisa de um valor.").arg(m.hasMatch() ? m.captured(1) : parser.errorText()));
    }
    Invocacao inv;
    // The parser has no optional values, so the 30 of "--historico 30" arrives as a positional
    // argument. It is taken only when --historico is set and it is the only one; "0" or "abc" are
    // refused. With two loose arguments, the first is refused below as unknown.
    QStringList soltos = parser.positionalArguments();
    // --historico takes an optional count: "--historico 30".
    if (parser.isSet(QStringLiteral("historico")) && soltos.size() == 1) {
        bool ok = false;
        const int n = soltos.first().toInt(&ok);
        if (!ok || n < 1)
            recusar(S("--historico espera um número de execuções maior que zero, não \"%1\".").arg(soltos.first()));
        inv.historico = n;
        soltos.clear();
    }
    if (!soltos.isEmpty())
        recusar(S("Argumento desconhecido: \"%1\" (as opções começam com --).").arg(soltos.first()));

    // Help and version answer whatever else is given.
    for (Comando c : {Proprio::Ajuda, Proprio::Versao})
        for (const auto& [d, o] : opcoes)
            if (d->comando == c && parser.isSet(o)) {
                inv.comando = c;
                return inv;
            }

    // Giving the same command option twice is no conflict; two different commands are refused.
    // Without any command, the result is the window.
    std::optional<Comando> comando;
    // --verificar beside --atualizar verifies after the run.
    const bool comAtualizar = parser.isSet(QStringLiteral("atualizar"));
    for (const auto& [d, o] : opcoes) {
        if (!d->comando || !parser.isSet(o))
            continue;
        // --verificar beside --atualizar does not compete with it: it is recorded as a follow-up,
        // and --atualizar stays the command.
        if (*d->comando == Comando(Nucleo::Verificar) && comAtualizar) {
            inv.verificarDepois = true;
            continue;
        }
        if (comando && *comando != *d->comando)
            recusar(S("Escolha um só comando: --atualizar, --fornecedores, --marcas, --itens, --verificar, "
                      "--previa, --mostrar-config ou --historico."));
        comando = d->comando;
    }
    inv.comando = comando.value_or(Proprio::Janela);

    // The command is settled first so each option can be checked against it. For example,
    // "--sem-produtos --marcas" gives "--sem-produtos só vale com --atualizar ou --previa.". A
    // valued option given twice is refused; a repeated switch is not.
    for (const auto& [d, o] : opcoes) {
        if (!parser.isSet(o))
            continue;
        const QString nome = QStringLiteral("--") + d->nomes.last();
        if (!d->valeCom.empty()
            && std::find(d->valeCom.begin(), d->valeCom.end(), inv.comando) == d->valeCom.end())
            recusar(S("%1 só vale com %2.").arg(nome, listaDeComandos(d->valeCom)));
        if (!d->valor.isEmpty() && parser.values(o).size() > 1)
            recusar(S("%1 foi dada mais de uma vez.").arg(nome));
    }

    // Returns nullopt when the option is absent, so absent can be told apart from given with an
    // empty value.
    auto valor = [&](const char* nome) -> std::optional<QString> {
        if (!parser.isSet(QString::fromLatin1(nome)))
            return std::nullopt;
        return parser.value(QString::fromLatin1(nome));
    };
    // A blank path is refused, which keeps Invocacao::config non-empty whenever it is set.
    if (auto v = valor("config")) {
        if (v->trimmed().isEmpty())
            recusar(S("--config precisa do caminho de um arquivo."));
        inv.config = v->toStdString();
    }
    if (auto v = valor("filiais"))
        lerFiliais(*v, inv.comando, inv.pedido);
    inv.pedido.confirmado = parser.isSet(QStringLiteral("sim"));
    inv.pedido.forcar = parser.isSet(QStringLiteral("forcar"));
    inv.pedido.estrito = parser.isSet(QStringLiteral("estrito"));
    inv.pedido.produtos = !parser.isSet(QStringLiteral("sem-produtos"));
    inv.pedido.precos = !parser.isSet(QStringLiteral("sem-precos"));
    inv.manutencao = parser.isSet(QStringLiteral("manutencao"));
    inv.tempos = parser.isSet(QStringLiteral("tempos"));
    inv.silencioso = parser.isSet(QStringLiteral("silencioso"));
    inv.detalhado = parser.isSet(QStringLiteral("detalhado"));
    // Conflicting pairs are refused only after every flag is read, so either order on the line is
    // caught.
    if (inv.silencioso && inv.detalhado)
        recusar(S("Escolha --silencioso ou --detalhado, não os dois."));
    inv.pedido.soDiferencas = parser.isSet(QStringLiteral("so-diferencas"));
    inv.completa = parser.isSet(QStringLiteral("completa"));
    if (inv.pedido.soDiferencas && inv.completa)
        recusar(S("Escolha --so-diferencas ou --completa, não as duas."));
    // The same blank-path rule applies to both files; the name picks which field receives the
    // path.
    for (const char* nome : {"relatorio", "log"})
        if (auto v = valor(nome)) {
            if (v->trimmed().isEmpty())
                recusar(S("--%1 precisa do caminho de um arquivo.").arg(QString::fromLatin1(nome)));
            (std::string(nome) == "log" ? inv.log : inv.relatorio) = v->toStdString();
        }
    // The options as given, each once, in the order first given.
    for (const QString& dado : parser.optionNames())
        for (const auto& [d, o] : opcoes)
            if (d->nomes.contains(dado)) {
                QString texto = QStringLiteral("--") + d->nomes.last();
                if (!d->valor.isEmpty())
                    texto += QLatin1Char('=') + parser.value(o);
                if (std::find(inv.opcoes.begin(), inv.opcoes.end(), texto.toStdString()) == inv.opcoes.end())
                    inv.opcoes.push_back(texto.toStdString());
            }
    // The count came in as a loose argument, not as the option's value, so it is appended here. It
    // is added only when it differs from the default 10, for example "--historico=30".
    if (inv.comando == Comando(Proprio::Historico) && inv.historico != 10)
        for (std::string& o : inv.opcoes)
            if (o == "--historico")
                o += "=" + std::to_string(inv.historico);
    return inv;
}

}  // namespace

namespace {

// The edits (a letter added, dropped or changed) from one text to another.
qsizetype distancia(const QString& a, const QString& b)
{
    // Edit distance kept in two rows: antes is the previous row, and after each swap it holds the
    // row just finished. "atualisar" against "atualizar" needs one change, giving 1. An empty a
    // gives b's length.
    std::vector<qsizetype> antes(std::size_t(b.size()) + 1), agora(antes.size());
    for (qsizetype j = 0; j <= b.size(); ++j)
        antes[std::size_t(j)] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        agora[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype troca = antes[std::size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1);
            agora[std::size_t(j)] = std::min({antes[std::size_t(j)] + 1, agora[std::size_t(j - 1)] + 1, troca});
        }
        std::swap(antes, agora);
    }
    return antes[std::size_t(b.size())];
}

}  // namespace

QString opcaoParecida(const QString& desconhecida)
{
    // Both sides are folded with nomeSimples, so case, accents and hyphens cost nothing.
    // One-letter names and help-all are never suggested. With a strict < a tie keeps the earlier
    // table entry, and the suggestion keeps the table's spelling, such as "--so-diferencas".
    const QString dada = nomeSimples(desconhecida);
    QString melhor;
    qsizetype menor = 0;
    for (const DefinicaoDeOpcao& d : tabelaDeOpcoes())
        for (const QString& n : d.nomes) {
            if (n.size() < 2 || n == QStringLiteral("help-all"))
                continue;
            const qsizetype e = distancia(dada, nomeSimples(n));
            if (melhor.isEmpty() || e < menor) {
                melhor = QStringLiteral("--") + n;
                menor = e;
            }
        }
    // Near enough to be a slip of the fingers, not another word.
    const qsizetype tolerancia = std::max<qsizetype>(1, std::min<qsizetype>(3, dada.size() / 3));
    return menor <= tolerancia ? melhor : QString();
}

Analise analisarLinhaDeComando(const QStringList& argumentos)
{
    try {
        // A successful parse has an empty error and saidaSucesso; every refusal becomes saidaUso
        // with its text and no invocation.
        return {analisar(argumentos), {}, saidaSucesso};
    } catch (const Erro& e) {
        return {std::nullopt, e.texto, saidaUso};
    }
}

rede::Atendidas atendidasPor(Comando c)
{
    // Core commands read the stores they serve from their definition; the front end's own commands
    // serve every store.
    if (const Nucleo* n = std::get_if<Nucleo>(&c))
        return replication::definicao(*n).atende;
    return rede::Atendidas::Todas;
}

std::string completarFiliais(Invocacao& inv, const rede::Lojas& lojas)
{
    // Must run after the settings' stores are known. Without --filiais, every id the command
    // serves is added. With it, the first unknown or unserved id ends the check with its message
    // and leaves the list as given. An empty return means all is well.
    const rede::Atendidas atendidas = atendidasPor(inv.comando);
    if (inv.pedido.filiais.empty()) {
        for (const std::string& id : lojas.ids(atendidas))
            inv.pedido.filiais.insert(id);
        return {};
    }
    for (const std::string& id : inv.pedido.filiais) {
        const rede::Loja* l = lojas.porId(id);
        if (!l)
            return "Filial desconhecida em --filiais: \"" + id + "\" (use " + lojas.idsPorExtenso() + ").";
        if (!l->serve(atendidas))
            return nomeDoComando(inv.comando).toStdString() + " não atende a filial " + id + " (use " +
                   lojas.idsPorExtenso(atendidas) + ").";
    }
    return {};
}

namespace {

// A yes-or-no key of [replicador]: sim (or 1, true), não (or 0, false, left
// empty); absent, `valor` stays as it is. Any other value is said in `erro`.
void lerSimOuNao(const db::OptionFile& f, const char* chave, const std::string& arquivo, bool& valor,
                 std::string& erro)
{
    // The value is folded with nomeSimples, so "Não", "NAO" and "não" all become "nao". A value
    // made only of spaces or punctuation folds to empty and counts as não. A bad value replaces
    // any earlier text in erro, so only the last problem is kept.
    const auto dado = f.value("replicador", chave);
    if (!dado)
        return;
    const QString v = nomeSimples(QString::fromStdString(*dado));
    if (v == S("sim") || v == S("1") || v == S("true"))
        valor = true;
    else if (v == S("nao") || v == S("0") || v == S("false") || v.isEmpty())
        valor = false;
    else
        erro = std::string(chave) + ", no grupo [replicador] de " + arquivo + ", deve ser sim ou não, não \"" + *dado +
               "\".";
}

}  // namespace

Ajustes lerAjustes(const std::string& arquivo)
{
    // A file that cannot be read gives the defaults with arquivo set and erro empty. An empty
    // historico key leaves the history at its default path. limite-encolhimento accepts a decimal
    // comma: "12,5" becomes 0.125, while anything outside 0 to 100 sets erro and keeps 0.5. The
    // lock records only where its name comes from, checked in order: segredo-da-trava, then the
    // Central's password, then passwd.
    Ajustes a;
    a.arquivo = arquivo;
    db::OptionFile f;
    try {
        f = db::readOptionFile(arquivo);
    } catch (const std::exception&) {
        return a;  // the commands tell what is wrong with the file
    }
    if (auto h = f.value("replicador", "historico"); h && !h->empty())
        a.historico = *h;
    if (auto l = f.value("replicador", "limite-encolhimento")) {
        bool ok = false;
        const double pct = QString::fromStdString(*l).trimmed().replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (!ok || pct < 0 || pct > 100)
            a.erro = "limite-encolhimento, no grupo [replicador] de " + arquivo + ", deve ser uma porcentagem de 0 a "
                     "100, não \"" + *l + "\".";
        else
            a.limiteDeEncolhimento = pct / 100;
    }
    lerSimOuNao(f, "estrito", arquivo, a.estrito, a.erro);
    lerSimOuNao(f, "diferencas", arquivo, a.diferencas, a.erro);
    if (const auto segredo = f.value("replicador", "segredo-da-trava"); segredo && !segredo->empty())
        a.trava = "de segredo-da-trava";
    else if (const auto senha = f.value("central", "password"); senha && !senha->empty())
        a.trava = "da senha da Central";
    else if (const auto senha = f.value("central", "passwd"); senha && !senha->empty())
        a.trava = "da senha da Central";
    return a;
}

// Only diferencas and the lock's source are described. With defaults the text reads
// "[replicador]", "diferencas: não (a atualização envia tudo)" and "trava da rede: nome padrão…",
// each on its own line.
std::string descreverAjustes(const Ajustes& a)
{
    // The lock's name is derived from a secret: said, never shown.
    return std::string("\n[replicador]\n  diferencas: ") +
           (a.diferencas ? "sim (a atualização envia só o que mudou)" : "não (a atualização envia tudo)") +
           "\n  trava da rede: " +
           (a.trava.empty() ? std::string("nome padrão, que qualquer conta da Central pode tomar")
                            : "nome derivado " + a.trava + " (não mostrado)") +
           "\n";
}

namespace {

// A text of the help in lines that fit a terminal of 80 columns.
QString caber(const QString& texto, int recuo)
{
    // Wraps at 80 columns through replication::quebrar, passing recuo spaces as the indent. The
    // callers start their text with that many spaces themselves.
    return QString::fromStdString(replication::quebrar(texto.toStdString(), 80, std::string(std::size_t(recuo), ' ')));
}

}  // namespace

QString textoDeAjuda()
{
    // Each option's names are printed with one dash when a single letter and two otherwise, with
    // help-all hidden, so the help entry reads "  -h, --help, -?". A value name follows the names,
    // as in "  --filiais LISTA", and the description is wrapped below at eight columns. The exit
    // statuses follow as their numbers with their meanings.
    QString t = S("Uso: replicador-lumiara [opções]\n"
                  "Replica o cadastro da Central para as filiais. Sem comando, abre a janela.\n\n"
                  "Opções:\n");
    for (const DefinicaoDeOpcao& d : tabelaDeOpcoes()) {
        QStringList nomes;
        for (const QString& n : d.nomes)
            if (n != QStringLiteral("help-all"))
                nomes << (n.size() == 1 ? S("-") : S("--")) + n;
        QString esquerda = S("  ") + nomes.join(QStringLiteral(", "));
        if (!d.valor.isEmpty())
            esquerda += QLatin1Char(' ') + d.valor;
        t += esquerda + QLatin1Char('\n');
        t += caber(S("        ") + d.descricao, 8) + QLatin1Char('\n');
    }
    t += S("\nSaída (código de retorno):\n");
    for (const SentidoDaSaida& s : tabelaDeSaidas())
        t += caber(S("  %1  %2").arg(int(s.codigo)).arg(S(s.sentido)), 5) + QLatin1Char('\n');
    t += QLatin1Char('\n')
         + caber(S("Configuração: --config, senão REPLICADOR_CONFIG, senão a pasta do usuário, senão a do sistema."),
                 2)
         + QLatin1Char('\n');
    return t;
}

QString textoDeVersao()
{
    // The macro is joined to the literal at compile time, so LUMIARA_VERSAO must expand to a
    // string literal.
    return S("replicador-lumiara " LUMIARA_VERSAO);
}

QStringList argumentosDoPrograma(int argc, char* argv[])
{
    // The program's name is skipped on every path. On Windows argv is ignored while the wide
    // command line is available, and its array is released with LocalFree. If that call fails, or
    // on other platforms, argv is decoded with the local 8-bit encoding.
    QStringList out;
#ifdef _WIN32
    // The narrow argv of Windows loses what the code page cannot hold
    // (C:\Users\João\...); the wide command line keeps it.
    (void)argv;
    int n = 0;
    if (LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 1; i < n; ++i)
            out << QString::fromWCharArray(w[i]);
        LocalFree(w);
        return out;
    }
#endif
    for (int i = 1; i < argc; ++i)
        out << QString::fromLocal8Bit(argv[i]);
    return out;
}
