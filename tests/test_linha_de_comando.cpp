// The command line, read once and whole: every way of getting it wrong ends
// in its own message and status, never in a run; and what is right is read
// into the request the commands take.

#include "app/linha_de_comando.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// Turns C strings into the QStringList that analisarLinhaDeComando takes, decoding each as UTF-8
// so that accented arguments such as "São Pedro" reach the parser intact.
QStringList args(const std::vector<const char*>& a)
{
    QStringList out;
    for (const char* s : a)
        out << QString::fromUtf8(s);
    return out;
}

// A refused command line is the arguments given plus a piece that must appear in the error. Only a
// piece is checked, so "--filiais só vale com" stands for a message that goes on to list the
// commands.
struct Recusa {
    std::vector<const char*> argumentos;
    const char* trecho;  // a piece of the message
};

TEST(LinhaDeComando, EveryBadLineIsRefusedWithItsOwnMessageAndStatusTwo)
{
    // Each case breaks a single rule. "", ",," and " , " all name no store, because empty items
    // left after splitting on commas and trimming are dropped and an empty result is refused. "CD"
    // is reported as "cd", so names are folded to lower case before they are checked. A bare word,
    // even a command's own name, is refused as an argument.
    const std::vector<Recusa> casos{
        {{"--atualisar", "--sim"}, "Opção desconhecida: --atualisar (você quis dizer --atualizar?)"},
        {{"-x"}, "Opção desconhecida: -x"},
        {{"--sim"}, "--sim só vale com --atualizar, --fornecedores, --marcas ou --itens"},
        {{"--filiais", "crato"}, "--filiais só vale com"},
        {{"--tempos"}, "--tempos só vale com"},
        {{"--atualizar", "--filiais", ""}, "não nomeia nenhuma filial"},
        {{"--atualizar", "--filiais", ",,"}, "não nomeia nenhuma filial"},
        {{"--atualizar", "--filiais", " , "}, "não nomeia nenhuma filial"},
        {{"--fornecedores", "--filiais", "cd"}, "--fornecedores não atende a filial cd"},
        {{"--marcas", "--filiais", "crato,cd"}, "--marcas não atende a filial cd"},
        {{"--itens", "--filiais", "CD"}, "--itens não atende a filial cd"},
        {{"--config", ""}, "--config precisa do caminho de um arquivo"},
        {{"--atualizar", "--config", " "}, "--config precisa do caminho de um arquivo"},
        {{"--atualizar", "--filiais"}, "A opção --filiais precisa de um valor"},
        {{"--atualizar", "--config"}, "A opção --config precisa de um valor"},
        {{"--atualizar", "--filiais", "crato", "--filiais", "cd"}, "--filiais foi dada mais de uma vez"},
        {{"--atualizar", "--manutencao"}, "--manutencao só vale com a janela (sem comando)"},
        {{"--fornecedores", "--sem-precos"}, "--sem-precos só vale com --atualizar"},
        {{"--itens", "--sem-produtos"}, "--sem-produtos só vale com --atualizar"},
        {{"--sem-precos"}, "--sem-precos só vale com --atualizar"},
        {{"--so-diferencas"}, "--so-diferencas só vale com --atualizar."},
        {{"--fornecedores", "--so-diferencas", "--sim"}, "--so-diferencas só vale com --atualizar."},
        {{"--previa", "--so-diferencas"}, "--so-diferencas só vale com --atualizar."},
        {{"--itens", "--completa"}, "--completa só vale com --atualizar."},
        {{"--atualizar", "--so-diferencas", "--completa"}, "Escolha --so-diferencas ou --completa, não as duas."},
        {{"--atualizar", "--marcas"}, "Escolha um só comando"},
        {{"--itens", "--fornecedores", "--sim"}, "Escolha um só comando"},
        {{"--atualizar", "solto"}, "Argumento desconhecido: \"solto\""},
        {{"atualizar"}, "Argumento desconhecido: \"atualizar\""},
    };
    // For each case the parse must give no invocation, the usage status saidaUso and a message
    // holding the piece. The joined line is streamed with every failure so that the failing case
    // can be told apart.
    for (const Recusa& c : casos) {
        const Analise a = analisarLinhaDeComando(args(c.argumentos));
        const std::string linha = args(c.argumentos).join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(a.invocacao) << linha;
        EXPECT_EQ(a.saida, saidaUso) << linha;
        EXPECT_NE(a.erro.find(c.trecho), std::string::npos) << linha << " -> " << a.erro;
    }
}

// A slip of the fingers gets the option meant; a word far from every option
// gets none.
TEST(LinhaDeComando, AnUnknownOptionSuggestsTheNearestOne)
{
    // Each pair is a misspelled word without its dashes and the option opcaoParecida must suggest.
    // Accented input such as "forçar" still reaches "--forcar". An empty expectation means no
    // suggestion, as for "verbose" or "x", which lie far from every option.
    const std::vector<std::pair<const char*, const char*>> casos{
        {"atualisar", "--atualizar"},   {"atulizar", "--atualizar"},       {"fornecedor", "--fornecedores"},
        {"marca", "--marcas"},          {"filial", "--filiais"},           {"sem-preco", "--sem-precos"},
        {"semprodutos", "--sem-produtos"}, {"relatório", "--relatorio"},   {"forçar", "--forcar"},
        {"mostrar-configuracao", ""},   {"verbose", ""},                   {"x", ""},
        {"historio", "--historico"},    {"versão", "--version"},
    };
    for (const auto& [dada, esperada] : casos)
        EXPECT_EQ(opcaoParecida(QString::fromUtf8(dada)).toStdString(), esperada) << dada;

    // With no suggestion, the message stops right after the option and has no "você quis dizer"
    // part, as the exact equality shows.
    Analise a = analisarLinhaDeComando(args({"--verbose"}));
    ASSERT_FALSE(a.invocacao);
    EXPECT_EQ(a.erro, "Opção desconhecida: --verbose");
}

// The report lists every option given, once, as the command line gave it.
TEST(LinhaDeComando, EveryOptionGivenIsKeptForTheReport)
{
    // "--sim" given twice is recorded once, at its first place. "--filiais crato,cd", given as two
    // arguments, is recorded joined as "--filiais=crato,cd". "--relatorio=/tmp/r.json" is kept as
    // it was typed.
    Analise a = analisarLinhaDeComando(args({"--atualizar", "--sim", "--filiais", "crato,cd", "--verificar",
                                             "--relatorio=/tmp/r.json", "--forcar", "--detalhado", "--sim"}));
    ASSERT_TRUE(a.invocacao) << a.erro;
    EXPECT_EQ(a.invocacao->opcoes,
              (std::vector<std::string>{"--atualizar", "--sim", "--filiais=crato,cd", "--verificar",
                                        "--relatorio=/tmp/r.json", "--forcar", "--detalhado"}));
    // Options that take a value are recorded as name=value whichever way they were given.
    a = analisarLinhaDeComando(args({"--config", "/etc/x.cnf", "--historico", "30"}));
    ASSERT_TRUE(a.invocacao) << a.erro;
    EXPECT_EQ(a.invocacao->opcoes, (std::vector<std::string>{"--config=/etc/x.cnf", "--historico=30"}));
}

TEST(LinhaDeComando, HelpAndVersionAnswerWhateverElseIsGivenAndNeverRun)
{
    // Help wins over whatever else is on the line. That holds for "--sim", which alone would be
    // refused, and for a complete command such as "--atualizar --sim". "--help-all", "-h" and "-?"
    // map to the same Ajuda command.
    for (auto a : {args({"--help"}), args({"-h"}), args({"-?"}), args({"--help-all"}), args({"--help-all", "--sim"}),
                   args({"--atualizar", "--sim", "--help"})}) {
        const Analise r = analisarLinhaDeComando(a);
        ASSERT_TRUE(r.invocacao) << a.join(' ').toStdString();
        EXPECT_EQ(r.invocacao->comando, Comando(Proprio::Ajuda)) << a.join(' ').toStdString();
    }
    // Version wins in the same way, even when a command is given with it.
    for (auto a : {args({"--version"}), args({"-v"}), args({"--itens", "-v"})}) {
        const Analise r = analisarLinhaDeComando(a);
        ASSERT_TRUE(r.invocacao);
        EXPECT_EQ(r.invocacao->comando, Comando(Proprio::Versao));
    }
    // The version text must start with the program's name followed by a space.
    EXPECT_TRUE(textoDeVersao().startsWith(QStringLiteral("replicador-lumiara ")));
}

TEST(LinhaDeComando, WhatIsRightIsReadIntoTheRequest)
{
    // An empty line opens the window, Proprio::Janela, with maintenance off.
    Analise a = analisarLinhaDeComando({});
    ASSERT_TRUE(a.invocacao);
    EXPECT_EQ(a.invocacao->comando, Comando(Proprio::Janela));
    EXPECT_FALSE(a.invocacao->manutencao);

    // --manutencao and --config are accepted with no command, and both are carried on the
    // invocation.
    a = analisarLinhaDeComando(args({"--manutencao", "--config", "/etc/x.cnf"}));
    ASSERT_TRUE(a.invocacao);
    EXPECT_EQ(a.invocacao->comando, Comando(Proprio::Janela));
    EXPECT_TRUE(a.invocacao->manutencao);
    EXPECT_EQ(a.invocacao->config, "/etc/x.cnf");

    // Store names are normalised: "São Pedro" loses its accent, space and capitals to become
    // "saopedro", and " CD" is trimmed and folded to "cd". --sem-precos clears precos while
    // produtos stays set. estrito and soDiferencas stay off because they were not asked for.
    a = analisarLinhaDeComando(args({"--atualizar", "--sim", "--filiais", "São Pedro, CD", "--sem-precos"}));
    ASSERT_TRUE(a.invocacao) << a.erro;
    const replication::Pedido& p = a.invocacao->pedido;
    EXPECT_EQ(a.invocacao->comando, Comando(replication::Comando::Atualizar));
    EXPECT_TRUE(p.confirmado);
    EXPECT_EQ(p.filiais, (std::set<std::string, std::less<>>{"saopedro", "cd"}));
    EXPECT_TRUE(p.produtos);
    EXPECT_FALSE(p.precos);
    EXPECT_FALSE(p.estrito);
    EXPECT_FALSE(p.soDiferencas);
    EXPECT_FALSE(a.invocacao->completa);
    // --estrito sets the strict flag on the request of a maintenance command as well.
    a = analisarLinhaDeComando(args({"--marcas", "--estrito"}));
    ASSERT_TRUE(a.invocacao) << a.erro;
    EXPECT_TRUE(a.invocacao->pedido.estrito);
    // How the update run sends: the option, else the settings (read later).
    a = analisarLinhaDeComando(args({"--atualizar", "--so-diferencas", "--verificar"}));
    ASSERT_TRUE(a.invocacao) << a.erro;
    EXPECT_TRUE(a.invocacao->pedido.soDiferencas);
    EXPECT_FALSE(a.invocacao->completa);
    EXPECT_TRUE(a.invocacao->verificarDepois);
    EXPECT_EQ(a.invocacao->opcoes, (std::vector<std::string>{"--atualizar", "--so-diferencas", "--verificar"}));
    // --completa is held on the invocation rather than on the request, and soDiferencas stays off.
    a = analisarLinhaDeComando(args({"--atualizar", "--completa"}));
    ASSERT_TRUE(a.invocacao) << a.erro;
    EXPECT_FALSE(a.invocacao->pedido.soDiferencas);
    EXPECT_TRUE(a.invocacao->completa);

    // A maintenance command serves the three branches it knows, never CD
    // (once the settings' table is known).
    a = analisarLinhaDeComando(args({"--itens"}));
    ASSERT_TRUE(a.invocacao);
    EXPECT_EQ(a.invocacao->comando, Comando(replication::Comando::Itens));
    EXPECT_FALSE(a.invocacao->pedido.confirmado);
    // completarFiliais returns an empty string on success. With no --filiais it fills the request
    // with every store the command serves in the default table, here the three branches without
    // cd.
    EXPECT_EQ(completarFiliais(*a.invocacao, rede::Lojas::padrao()), "");
    EXPECT_EQ(a.invocacao->pedido.filiais, (std::set<std::string, std::less<>>{"juazeiro", "crato", "saopedro"}));

    // In the name=value form, "crato," leaves an empty item after its comma that is dropped, so
    // only "crato" remains. --tempos is accepted with a command.
    a = analisarLinhaDeComando(args({"--fornecedores", "--filiais=crato,", "--tempos"}));
    ASSERT_TRUE(a.invocacao) << a.erro;
    EXPECT_EQ(a.invocacao->pedido.filiais, (std::set<std::string, std::less<>>{"crato"}));
    EXPECT_TRUE(a.invocacao->tempos);
}

// Every command of the core's table is an option of its own word; CD is
// taken by the commands that serve every store and refused by the others,
// which leave it out by default; --sim and --forcar go only with those that
// write.
TEST(LinhaDeComando, EveryCommandOfTheCoresTableIsReadAsTheTableSays)
{
    // Walks every entry of the core's command table so that each command is checked. Its name with
    // "--" in front must parse to that command, and nomeDoComando must give the same option back.
    for (const replication::DefinicaoDeComando& d : replication::tabelaDeComandos()) {
        const std::string opcao = "--" + std::string(d.nome);
        SCOPED_TRACE(opcao);
        Analise a = analisarLinhaDeComando(args({opcao.c_str()}));
        ASSERT_TRUE(a.invocacao) << a.erro;
        EXPECT_EQ(a.invocacao->comando, Comando(d.id));
        EXPECT_EQ(nomeDoComando(d.id).toStdString(), opcao);
        // Commands marked Atendidas::Todas take cd among their default stores and accept it in
        // --filiais. Any other command leaves cd out and refuses it with "<option> não atende a
        // filial cd".
        const bool todas = d.atende == replication::Atendidas::Todas;
        Invocacao inv = *a.invocacao;
        ASSERT_EQ(completarFiliais(inv, rede::Lojas::padrao()), "");
        EXPECT_EQ(inv.pedido.filiais.count("cd"), todas ? 1u : 0u);

        a = analisarLinhaDeComando(args({opcao.c_str(), "--filiais=crato,cd"}));
        EXPECT_EQ(bool(a.invocacao), todas) << a.erro;
        if (!todas) {
            EXPECT_NE(a.erro.find(opcao + " não atende a filial cd"), std::string::npos) << a.erro;
        }

        // --sim parses only for commands whose entry has escreve set; for every other command the
        // line is refused.
        a = analisarLinhaDeComando(args({opcao.c_str(), "--sim"}));
        EXPECT_EQ(bool(a.invocacao), d.escreve) << a.erro;
    }
}

// The program's own keys in [replicador]: what reads, and a clear refusal of what does not.
TEST(LinhaDeComando, TheProgramsSettingsAreReadOrRefusedByName)
{
    // A case gives the lines written under [replicador], the estrito, limite and diferencas values
    // lerAjustes must give, and a piece of the expected error. diferencas defaults to false so
    // that most cases can leave it out.
    struct Caso {
        const char* linhas;
        bool estrito;
        double limite;
        const char* erro;  // a part of the message, empty when it reads
        bool diferencas = false;
    };
    // Yes/no keys take sim or não in any case, nao without the accent, and 1 or 0.
    // limite-encolhimento is read as a percentage, so 30 becomes 0.3, while 120 is refused. A
    // refused or absent key keeps its default, 0.5 or false, and the other keys still read. The
    // message quotes the refused value.
    const Caso casos[] = {
        {"", false, 0.5, ""},
        {"estrito = sim\n", true, 0.5, ""},
        {"estrito=SIM\nlimite-encolhimento=30\n", true, 0.3, ""},
        {"estrito = 1\n", true, 0.5, ""},
        {"estrito = não\n", false, 0.5, ""},
        {"estrito = 0\n", false, 0.5, ""},
        {"estrito = talvez\n", false, 0.5, "estrito, no grupo [replicador]"},
        {"limite-encolhimento = 120\n", false, 0.5, "limite-encolhimento, no grupo [replicador]"},
        {"diferencas = sim\n", false, 0.5, "", true},
        {"diferencas=Sim\nestrito=sim\n", true, 0.5, "", true},
        {"diferencas = nao\n", false, 0.5, "", false},
        {"diferencas = não\n", false, 0.5, "", false},
        {"diferencas = talvez\n", false, 0.5, "diferencas, no grupo [replicador]", false},
        {"diferencas = so-o-que-mudou\n", false, 0.5, "deve ser sim ou não, não \"so-o-que-mudou\"", false},
    };
    // A single temporary file is rewritten for every case. A [central] group comes first, so the
    // program's group is never the only one in the file.
    const std::string arquivo = (std::filesystem::temp_directory_path() / "replicador-ajustes.cnf").string();
    for (const Caso& c : casos) {
        // The temporary ofstream closes at the end of the statement, so the file is complete
        // before lerAjustes reads it.
        std::ofstream(arquivo) << "[central]\nhost=127.0.0.1\n[replicador]\n" << c.linhas;
        const Ajustes a = lerAjustes(arquivo);
        EXPECT_EQ(a.estrito, c.estrito) << c.linhas;
        EXPECT_EQ(a.diferencas, c.diferencas) << c.linhas;
        EXPECT_DOUBLE_EQ(a.limiteDeEncolhimento, c.limite) << c.linhas;
        // An empty piece means the settings must read with an empty error.
        if (*c.erro)
            EXPECT_NE(a.erro.find(c.erro), std::string::npos) << c.linhas << " -> " << a.erro;
        else
            EXPECT_EQ(a.erro, "") << c.linhas;
    }
    std::filesystem::remove(arquivo);
}

// The stores of --filiais once the settings' table is known: checked
// against it, or, without --filiais, every store the command serves.
TEST(LinhaDeComando, TheStoresOfACommandComeFromTheSettingsTable)
{
    const std::string arquivo = (std::filesystem::temp_directory_path() / "replicador-lojas-linha.cnf").string();
    // Writes the lines after a [central] group and restricts the file to owner read and write
    // before Lojas::lerDe builds the table from it.
    const auto tabela = [&](const char* linhas) {
        std::ofstream(arquivo) << "[central]\nhost=127.0.0.1\n" << linhas;
        std::filesystem::permissions(arquivo,
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return rede::Lojas::lerDe(arquivo);
    };
    // Builds three tables: the chain's four alone; iguatu added through the lojas key; and iguatu
    // also given an [iguatu-lote] group, its second set.
    const rede::Lojas quatro = tabela("");
    const rede::Lojas comIguatu = tabela("[replicador]\nlojas = iguatu\n[iguatu]\nhost=127.0.0.1\n");
    const rede::Lojas comLote =
        tabela("[replicador]\nlojas = iguatu\n[iguatu]\nhost=127.0.0.1\n[iguatu-lote]\nhost=127.0.0.1\n");
    // Each table is built in full from the file's contents, so the file can go before the cases
    // run.
    std::filesystem::remove(arquivo);

    using Ids = std::set<std::string, std::less<>>;
    struct Caso {
        std::vector<const char*> argumentos;
        const rede::Lojas* lojas;
        Ids filiais;         // when it reads
        const char* erro;    // a part of the message, empty when it reads
    };
    // --fornecedores takes iguatu but never cd. --itens adds iguatu to its defaults, and lets it
    // be named, only in comLote, where iguatu has a second set. "Iguatu" is folded to "iguatu". An
    // unknown name is refused with the list of valid stores, and that list grows with the table:
    // "iguatu" itself is unknown to the four.
    const Caso casos[] = {
        {{"--atualizar"}, &quatro, {"juazeiro", "crato", "saopedro", "cd"}, ""},
        {{"--atualizar"}, &comIguatu, {"juazeiro", "crato", "saopedro", "cd", "iguatu"}, ""},
        {{"--verificar"}, &comIguatu, {"juazeiro", "crato", "saopedro", "cd", "iguatu"}, ""},
        {{"--previa", "--filiais=iguatu"}, &comIguatu, {"iguatu"}, ""},
        {{"--fornecedores"}, &comIguatu, {"juazeiro", "crato", "saopedro", "iguatu"}, ""},
        {{"--marcas"}, &quatro, {"juazeiro", "crato", "saopedro"}, ""},
        {{"--itens"}, &comIguatu, {"juazeiro", "crato", "saopedro"}, ""},
        {{"--itens"}, &comLote, {"juazeiro", "crato", "saopedro", "iguatu"}, ""},
        {{"--itens", "--filiais=Iguatu"}, &comLote, {"iguatu"}, ""},
        {{"--itens", "--filiais=iguatu"}, &comIguatu, {}, "--itens não atende a filial iguatu (use juazeiro, crato ou saopedro)."},
        {{"--atualizar", "--filiais=crato,recife"}, &quatro, {},
         "Filial desconhecida em --filiais: \"recife\" (use juazeiro, crato, saopedro ou cd)."},
        {{"--atualizar", "--filiais=crato,recife"}, &comIguatu, {},
         "Filial desconhecida em --filiais: \"recife\" (use juazeiro, crato, saopedro, cd ou iguatu)."},
        {{"--atualizar", "--filiais=iguatu"}, &quatro, {}, "Filial desconhecida em --filiais: \"iguatu\""},
    };
    for (const Caso& c : casos) {
        const std::string linha = args(c.argumentos).join(QLatin1Char(' ')).toStdString();
        Analise a = analisarLinhaDeComando(args(c.argumentos));
        // Every line here parses, because the stores are checked against the table only by
        // completarFiliais, so each expected error must come from it.
        ASSERT_TRUE(a.invocacao) << linha << " -> " << a.erro;
        const std::string erro = completarFiliais(*a.invocacao, *c.lojas);
        if (*c.erro) {
            EXPECT_NE(erro.find(c.erro), std::string::npos) << linha << " -> " << erro;
        } else {
            EXPECT_EQ(erro, "") << linha;
            EXPECT_EQ(a.invocacao->pedido.filiais, c.filiais) << linha;
        }
    }
}

TEST(LinhaDeComando, TheHelpShowsEveryOptionOfTheTableAndEveryExitStatus)
{
    // The help text comes straight from textoDeAjuda.
    const QString ajuda = textoDeAjuda();
    // The descriptions are broken into lines for the terminal: read as one.
    const QString corrida = ajuda.simplified();
    // Every option in the table must appear under its last name, with one dash for a one-letter
    // name and two otherwise; help-all is looked for as "--help". Its description must appear in
    // the help once all whitespace is collapsed.
    for (const DefinicaoDeOpcao& d : tabelaDeOpcoes()) {
        const QString n = d.nomes.last() == QStringLiteral("help-all") ? QStringLiteral("help") : d.nomes.last();
        EXPECT_TRUE(ajuda.contains((n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n))
            << n.toStdString();
        EXPECT_TRUE(corrida.contains(d.descricao.simplified())) << n.toStdString();
    }
    // Each exit status must begin a line indented by two spaces and be followed by two spaces. In
    // the collapsed text it must also be followed by its meaning.
    for (const SentidoDaSaida& s : tabelaDeSaidas()) {
        EXPECT_TRUE(ajuda.contains(QStringLiteral("\n  %1  ").arg(int(s.codigo)))) << s.codigo;
        EXPECT_TRUE(corrida.contains(QStringLiteral(" %1 %2").arg(int(s.codigo)).arg(QString::fromUtf8(s.sentido))))
            << s.codigo;
    }
    // There are ten exit statuses, and no line of the help may exceed 80 characters, the terminal
    // width.
    EXPECT_EQ(tabelaDeSaidas().size(), 10u);
    for (const QString& linha : ajuda.split(QLatin1Char('\n')))
        EXPECT_LE(linha.size(), 80) << linha.toStdString();
}

// The manual page's table of exit statuses says what --help says, word for word.
TEST(LinhaDeComando, TheManualPageHasTheSameExitTable)
{
    // Reads the manual page from the source tree whose path the build gives as LUMIARA_SOURCE_DIR.
    std::ifstream in(std::string(LUMIARA_SOURCE_DIR) + "/packaging/linux/replicador-lumiara.1");
    ASSERT_TRUE(in);
    std::string pagina((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cuts the page from the exit-status heading to the next ".SH". When no heading follows, npos
    // minus secao still exceeds the remaining length, so substr keeps the section up to the end.
    const std::size_t secao = pagina.find(".SH STATUS DE SAÍDA");
    ASSERT_NE(secao, std::string::npos);
    pagina = pagina.substr(secao, pagina.find(".SH", secao + 1) - secao);
    for (const SentidoDaSaida& s : tabelaDeSaidas()) {
        // Each status must be a ".B n" line with its meaning on the next line. The character after
        // the meaning must be ";" or ".", so a meaning that is only the start of the page's
        // sentence fails.
        const std::string linha = ".B " + std::to_string(int(s.codigo)) + "\n" + s.sentido;
        const std::size_t onde = pagina.find(linha);
        EXPECT_NE(onde, std::string::npos) << linha;
        if (onde != std::string::npos) {
            const char fim = pagina[onde + linha.size()];
            EXPECT_TRUE(fim == ';' || fim == '.') << linha;
        }
    }
}

}  // namespace
