// The data layer against a real server: statement text, parameters, values
// in and out, reading rows, errors, transactions and batches.

#include "db/agenda/agenda.h"
#include "db/avisos.h"
#include "db/batch.h"
#include "db/error.h"
#include "db/agenda/medida.h"
#include "db/query.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <mysql.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <span>

using namespace teste;

namespace {

class DataLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        exec("central", "drop table if exists t_valores");
        exec("central", "create table t_valores (id int auto_increment primary key, txt longtext, num decimal(15,4),"
                        " dbl double, dt datetime, d date, tm time, flag tinyint(1), inteiro int)"
                        " default charset=utf8mb4");
    }

    db::Connection conn{"Central", {settingsFile(), "central"}};
};

// --- Statement text ----------------------------------------------------------

struct MarkerCase {
    const char* text;
    std::vector<std::string> names;
};

class Markers : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(Markers, OnlyRealMarkersAreParameters)
{
    db::StatementTemplate t;
    t.addLine(GetParam().text);
    EXPECT_EQ(t.names(), GetParam().names) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Markers,
    ::testing::Values(MarkerCase{"codprod=:codprod", {"codprod"}},
                      MarkerCase{",percvariacao=:percvariacao, x=:PERCVARIACAO", {"percvariacao"}},
                      MarkerCase{"select ':nao', \":nem\", `:tampouco` from t where a=:sim", {"sim"}},
                      MarkerCase{"select 'it''s :nao' , 'a\\':nao' , :sim", {"sim"}},
                      MarkerCase{"select 1 -- :comentario", {}},
                      MarkerCase{"select 1 # :comentario", {}},
                      MarkerCase{"select /* :bloco */ :depois", {"depois"}},
                      MarkerCase{"select a::b, @x:=1, :c)", {"c"}},
                      MarkerCase{" VALUES (:codprod, :codbarras)", {"codprod", "codbarras"}}));

TEST(StatementText, CommentOnOneLineEndsAtTheLineBreak)
{
    db::StatementTemplate t;
    t.addLine("select 1 -- nota :a");
    t.addLine("where x = :b");
    EXPECT_EQ(t.names(), std::vector<std::string>{"b"});
}

TEST_F(DataLayer, LinesReachTheServerJoinedByCrLfAndTrimmedAtBothEnds)
{
    GeneralLog log("central");
    db::Query q(&conn);
    q.add("   select codprod from cadprod  ");
    q.add("where codprod =17   ");
    q.add("  ");
    q.open();
    q.close();
    q.clear();
    q.add("delete from codbarras");
    q.add("where codprod =" + std::string("17"));
    q.execSQL();
    auto sent = log.queries(conn.threadId());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "select codprod from cadprod  \r\nwhere codprod =17");
    EXPECT_EQ(sent[1], "delete from codbarras\r\nwhere codprod =17");
}

TEST_F(DataLayer, CopiedTextIsSplitAgainIntoTheSameLines)
{
    db::Query a(&conn), b(&conn);
    a.add("insert into t SET");
    a.add("  x=:x");
    a.add(", y = :y");
    b.setText(a.text());
    EXPECT_EQ(b.lines(), a.lines());
    EXPECT_EQ(b.paramCount(), 2u);
}

// --- Parameters --------------------------------------------------------------

TEST_F(DataLayer, ParametersFollowTheirLifecycle)
{
    db::Query q(&conn);
    q.add("insert into t_valores set txt=:PerComissao, inteiro=:inteiro");
    q.paramByName("percomissao").asString("5");  // any case finds it
    q.paramByName("INTEIRO").asInteger(7);
    q.add(", dbl=:dbl");  // appended after binding: values survive
    EXPECT_EQ(q.paramByName("PerComissao").value().text, "5");
    EXPECT_EQ(q.paramByName("inteiro").value().integer, 7);
    EXPECT_FALSE(q.paramByName("dbl").bound());
    q.execSQL();  // dbl unbound: sent as NULL
    EXPECT_EQ(rows("central", "select txt, inteiro, dbl from t_valores"), (std::vector<Linha>{{"5", "7", "<NULL>"}}));

    q.close();
    q.clear();
    q.add("insert into t_valores set inteiro=:inteiro");
    EXPECT_FALSE(q.paramByName("inteiro").bound());  // Clear drops every value
    EXPECT_THROW(q.paramByName("dbl"), db::DbError);
    try {
        q.paramByName("nenhum");
    } catch (const db::DbError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'nenhum' not found");
    }
}

TEST_F(DataLayer, HostileValuesArriveAsTheyWereAndChangeNothingElse)
{
    const std::string nul("a\0b", 3);
    const std::vector<std::string> values{
        "O'Brien", "\\", "\\'; drop table t_valores; --", "x\" or 1=1", nul, ":txt", "café com pão ç ã é 中文 😀",
        std::string(1 << 20, 'z') + "'\\", "", "\r\n\t", "%_"};
    db::Query q(&conn);
    q.add("insert into t_valores set txt=:txt, inteiro=:inteiro");
    for (std::size_t i = 0; i < values.size(); ++i) {
        q.paramByName("txt").asString(values[i]);
        q.paramByName("inteiro").asInteger(int(i));
        q.execSQL();
    }
    db::Query r(&conn, {"select txt from t_valores order by inteiro"});
    r.open();
    ASSERT_EQ(r.recordCount(), int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i, r.next())
        EXPECT_EQ(r.fieldByName("txt").asString(), values[i]) << "value " << i;
}

TEST_F(DataLayer, EveryKindOfValueIsSentAsItsType)
{
    db::DateTime when{2024, 2, 29, 13, 5, 9};
    db::Query q(&conn);
    q.setLines({"insert into t_valores set num=:num, dbl=:dbl, dt=:dt, d=:d, tm=:tm, inteiro=:i"});
    q.paramByName("num").asFloat(12.5);
    q.paramByName("dbl").asFloat(0.1 + 0.2);
    q.paramByName("dt").asDateTime(when);
    q.paramByName("d").asDate(when);
    q.paramByName("tm").asTime(when);
    q.paramByName("i").asInteger(-42);
    q.execSQL();
    EXPECT_EQ(rows("central", "select num, dbl = 0.1e0 + 0.2e0, dt, d, tm, inteiro from t_valores"),
              (std::vector<Linha>{{"12.5000", "1", "2024-02-29 13:05:09", "2024-02-29", "13:05:09", "-42"}}));
}

// --- Reading -------------------------------------------------------------------

TEST_F(DataLayer, ValuesReadAsTheServersOwnTextWhateverTheLocale)
{
    std::setlocale(LC_ALL, "pt_BR.UTF-8");  // a comma locale where installed; the reading must not care
    exec("central", "insert into t_valores (txt, num, dbl, dt, d, tm, flag, inteiro) values "
                    "('x', 2.5, 1234567.125, '2024-01-31 08:00:00', '2024-01-31', '07:08:09', 1, -3)");
    db::Query q(&conn, {"select * from t_valores"});
    q.open();
    EXPECT_EQ(q.fieldByName("NUM").asString(), "2.5000");
    EXPECT_EQ(q.fieldByName("dbl").asString(), "1234567.125");
    EXPECT_DOUBLE_EQ(q.fieldByName("num").asFloat(), 2.5);
    EXPECT_EQ(q.fieldByName("dt").asString(), "2024-01-31 08:00:00");
    EXPECT_EQ(q.fieldByName("d").asString(), "2024-01-31");
    EXPECT_EQ(q.fieldByName("flag").asString(), "1");
    EXPECT_EQ(q.fieldByName("inteiro").asInteger(), -3);
    EXPECT_EQ(q.fieldByName("dt").asDateTime(), (db::DateTime{2024, 1, 31, 8, 0, 0}));
    EXPECT_EQ(q.fieldByName("tm").asDateTime(), (db::DateTime{1899, 12, 30, 7, 8, 9}));
    EXPECT_EQ(q.fieldByName("txt").value(), "x");
    std::setlocale(LC_ALL, "C");
}

TEST_F(DataLayer, NullReadsAsEmptyZeroOrTheZeroDateAndValueRefusesIt)
{
    exec("central", "insert into t_valores (txt) values (null)");
    db::Query q(&conn, {"select * from t_valores"});
    q.open();
    EXPECT_EQ(q.fieldByName("txt").asString(), "");
    EXPECT_EQ(q.fieldByName("num").asString(), "");
    EXPECT_EQ(q.fieldByName("num").asFloat(), 0);
    EXPECT_EQ(q.fieldByName("inteiro").asInteger(), 0);
    EXPECT_EQ(q.fieldByName("dt").asDateTime(), db::DateTime::zero());
    EXPECT_EQ(q.fieldByName("dt").asDateTime().dateTimeText(), "1899-12-30 00:00:00");
    try {
        q.fieldByName("txt").value();
        FAIL() << "Value of a NULL must raise";
    } catch (const db::DbError& e) {
        EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (String)");
    }
}

TEST_F(DataLayer, ZeroDatesReadAsNull)
{
    exec("central", "set session sql_mode=''");
    exec("central", "insert into t_valores (dt, d) values ('0000-00-00 00:00:00', '0000-00-00')");
    db::Query q(&conn, {"select dt, d from t_valores"});
    q.open();
    EXPECT_TRUE(q.fieldByName("dt").isNull());
    EXPECT_EQ(q.fieldByName("d").asString(), "");
    EXPECT_EQ(q.fieldByName("dt").asDateTime(), db::DateTime::zero());
}

TEST_F(DataLayer, NavigationCountsAndReopening)
{
    db::Query q(&conn, {"select inteiro from t_valores order by inteiro"});
    EXPECT_EQ(q.recordCount(), 0);  // not open
    EXPECT_FALSE(q.active());
    q.open();
    EXPECT_TRUE(q.eof());  // no rows
    EXPECT_EQ(q.recordCount(), 0);

    exec("central", "insert into t_valores (inteiro) values (1),(2),(3)");
    q.open();  // already open: keeps what it read
    EXPECT_EQ(q.recordCount(), 0);
    q.refresh();
    ASSERT_EQ(q.recordCount(), 3);
    std::vector<int> seen, recnos;
    for (; !q.eof(); q.next()) {
        seen.push_back(int(q.fieldByName("inteiro").asInteger()));
        recnos.push_back(q.recNo());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(recnos, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.recNo(), 3);  // stays on the last row past the end
    q.first();
    EXPECT_EQ(q.recNo(), 1);
    EXPECT_FALSE(q.eof());
    EXPECT_THROW(q.fieldByName("nada"), db::DbError);
    try {
        q.fieldByName("nada");
    } catch (const db::DbError& e) {
        EXPECT_STREQ(e.what(), "Field 'nada' not found");
    }
}

// A streamed read holds only its latest rows, sees one state of the server
// (its count included) while that state changes, and leaves the query's own
// connection free meanwhile.
TEST_F(DataLayer, AStreamedReadWalksOneSnapshotHoldingOnlyItsWindow)
{
    const int n = int(2 * db::linhasNaJanela) + 37;
    exec("central", "insert into t_valores (inteiro, txt) select seq, if(seq % 7 = 0, null, if(seq % 2 = 0, "
                    "concat('curto ', seq), concat(repeat('longo ', 20), seq))) from seq_1_to_" + std::to_string(n));
    db::Query q(&conn, {"select inteiro, txt from t_valores order by inteiro"});
    q.setFluxo(true);
    q.open();
    ASSERT_EQ(q.recordCount(), n);

    // The connection takes other statements while the rows stream; the walk
    // and its count still see the state of the open.
    conn.execute("insert into t_valores (inteiro, txt) values (" + std::to_string(n + 1) + ", 'depois')");
    conn.execute("delete from t_valores where inteiro = 2");
    EXPECT_EQ(count("central", "t_valores"), n);

    auto esperado = [](int i) -> std::optional<std::string> {
        if (i % 7 == 0)
            return std::nullopt;
        std::string t = i % 2 == 0 ? "curto " : "";
        for (int k = 0; i % 2 && k < 20; ++k)
            t += "longo ";
        return t + std::to_string(i);
    };
    auto lida = [&] { return q.field(1).isNull() ? std::nullopt : std::optional<std::string>(q.field(1).asString()); };
    int linhas = 0;
    for (; !q.eof(); q.next()) {
        ++linhas;
        ASSERT_EQ(q.recNo(), linhas);
        ASSERT_EQ(q.field(0).asInteger(), linhas);
        ASSERT_EQ(lida(), esperado(linhas)) << linhas;
        if (linhas == int(db::linhasNaJanela) + 10) {
            // the next rows taken in while the branches would work: the walk
            // stays where it is, and its remessa stays within reach
            q.adiantar(db::linhasAdiante);
            EXPECT_EQ(q.recNo(), linhas);
            EXPECT_EQ(q.field(0).asInteger(), linhas);
            // back over a remessa and forward again, as the copy by key goes
            const int volta = linhas - int(db::linhasPorRemessa);
            q.goTo(volta);
            EXPECT_EQ(q.field(0).asInteger(), volta);
            EXPECT_EQ(lida(), esperado(volta));
            q.goTo(linhas);
        }
    }
    EXPECT_EQ(linhas, n);
    EXPECT_EQ(q.recNo(), n);  // stays on the last row past the end
    EXPECT_THROW(q.goTo(1), db::DbError);  // long out of the window
    EXPECT_EQ(q.peek(1, 0), std::nullopt);

    q.refresh();  // a new snapshot
    EXPECT_EQ(q.recordCount(), n);
    EXPECT_EQ(q.field(0).asInteger(), 1);
    q.next();
    EXPECT_EQ(q.field(0).asInteger(), 3);
}

TEST_F(DataLayer, OpenOfAStatementWithoutRowsRunsItThenComplains)
{
    db::Query q(&conn, {"insert into t_valores (inteiro) values (9)"});
    try {
        q.open();
        FAIL();
    } catch (const db::DbError& e) {
        EXPECT_STREQ(e.what(), "SQL statement doesn't return rows");
    }
    EXPECT_EQ(count("central", "t_valores"), 1);
}

TEST_F(DataLayer, ServerErrorsCarryMessageAndNumber)
{
    db::Query q(&conn, {"insert into tabela_que_nao_existe set x=1"});
    try {
        q.execSQL();
        FAIL();
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.code(), 1146u);
        EXPECT_NE(std::string(e.what()).find("tabela_que_nao_existe"), std::string::npos);
    }
}

TEST(Connections, ConnectImplicitlyAndFailOnAClosedPort)
{
    db::Connection c("Central", {settingsFile(), "central"});
    EXPECT_FALSE(c.connected());
    db::Query q(&c, {"select 1"});
    q.open();  // connects on first use
    EXPECT_TRUE(c.connected());
    c.connect();  // harmless when connected

    // A group pointing at a port nobody listens on.
    db::Connection dead("Morta", {settingsFile(), "central"});
    const std::string path = (std::filesystem::temp_directory_path() / "replicador-morto.cnf").string();
    std::ofstream(path) << "[client]\nuser=root\n[morta]\nhost=127.0.0.1\nport=1\n";
    dead.setSettings({path, "morta"});
    EXPECT_THROW(dead.connect(), db::DbError);
    EXPECT_FALSE(dead.connected());
    std::filesystem::remove(path);
}

// --- Keys written into the text ------------------------------------------------

TEST(Keys, OnlyWholeNumbersMayBeWrittenIntoAStatement)
{
    for (const char* ok : {"0", "17", "1234567890", "-5"})
        EXPECT_EQ(db::checkedKey(ok, "do produto"), ok);
    // A whole number as a DECIMAL column gives it is written without its zeros.
    for (auto [dado, escrito] : {std::pair{"123.00", "123"}, {"-7.0", "-7"}, {"5.000000", "5"}})
        EXPECT_EQ(db::checkedKey(dado, "do produto"), escrito);
    for (const char* bad : {"", "abc", "1 or 1=1", "1;drop table cadprod", "'1'", "1.5", " 1", "-", "1e3", "1.",
                            ".00", "1.00 or 1=1", "1.0.0"})
        EXPECT_THROW(db::checkedKey(bad, "do produto"), db::KeyError) << bad;
    try {
        db::checkedKey("12a", "do produto");
    } catch (const db::KeyError& e) {
        EXPECT_STREQ(e.what(), "O código do produto \"12a\" não é um número inteiro.");
    }
}

// --- Transactions ----------------------------------------------------------------

TEST_F(DataLayer, ATransactionLeftOpenRollsBack)
{
    {
        db::Transaction t(conn);
        conn.execute("insert into t_valores (inteiro) values (1)");
    }
    EXPECT_EQ(count("central", "t_valores"), 0);
    {
        db::Transaction t(conn);
        conn.execute("insert into t_valores (inteiro) values (2)");
        t.commit();
    }
    EXPECT_EQ(count("central", "t_valores"), 1);
}

// --- Batches -------------------------------------------------------------------

TEST_F(DataLayer, ABatchTravelsInOneExecutionAndWritesEveryRow)
{
    ASSERT_TRUE(conn.supportsBulk());
    db::BatchQuery b;
    b.setConnection(&conn);
    b.add("insert into t_valores set ");
    b.add(" inteiro=:inteiro");
    b.add(" , dbl = :dbl");
    b.add(" , txt = :txt");
    const std::size_t n = 1000;
    b.setArraySize(n);
    for (std::size_t i = 0; i < n; ++i) {
        b.paramByName("inteiro").asInteger(i, std::int64_t(i));
        b.paramByName("DBL").asFloat(i, double(i) / 4);
        b.paramByName("txt").asString(i, i % 2 ? "ímpar 'x'" : std::string("par\0z", 5));
    }
    GeneralLog log("central");
    b.execute(n, 0);
    EXPECT_EQ(b.lastExchanges(), 1u);
    EXPECT_EQ(count("central", "t_valores"), long(n));
    EXPECT_EQ(rows("central", "select inteiro, dbl, txt from t_valores where inteiro in (3, 4) order by inteiro"),
              (std::vector<Linha>{{"3", "0.75", "ímpar 'x'"}, {"4", "1", std::string("par\0z", 5)}}));
}

TEST_F(DataLayer, ABatchCanRunPartOfItsRows)
{
    db::BatchQuery b;
    b.setConnection(&conn);
    b.add("insert into t_valores set inteiro=:inteiro");
    b.setArraySize(5);
    for (std::size_t i = 0; i < 5; ++i)
        b.paramByName("inteiro").asInteger(i, std::int64_t(i * 10));
    b.execute(2, 3);
    EXPECT_EQ(rows("central", "select inteiro from t_valores order by inteiro"),
              (std::vector<Linha>{{"30"}, {"40"}}));
}

TEST_F(DataLayer, ABatchFilledAgainOverTheSameRowsSendsOnlyTheNewValues)
{
    db::BatchQuery b;
    b.setConnection(&conn);
    b.add("insert into t_valores set inteiro=:inteiro, txt=:txt, dbl=:semValor");
    b.setArraySize(2);
    const std::vector<std::vector<std::string>> lotes{{"um texto bem mais comprido", "segundo"}, {"c", ""}};
    for (std::size_t l = 0; l < lotes.size(); ++l) {
        for (std::size_t i = 0; i < 2; ++i) {
            b.paramByName("inteiro").asInteger(i, std::int64_t(10 * l + i));
            b.paramByName("txt").asString(i, lotes[l][i]);
        }
        b.execute(2);
    }
    // A shorter text keeps nothing of the longer one it replaced; the
    // parameter never given a value goes as NULL in every row.
    EXPECT_EQ(rows("central", "select inteiro, txt, dbl from t_valores order by inteiro"),
              (std::vector<Linha>{{"0", "um texto bem mais comprido", "<NULL>"},
                                  {"1", "segundo", "<NULL>"},
                                  {"10", "c", "<NULL>"},
                                  {"11", "", "<NULL>"}}));
}

}  // namespace

namespace {

// --- Statements travelling together inside a transaction ------------------------

TEST_F(DataLayer, InsideATransactionStatementsTravelTogetherInTheirOrder)
{
    conn.connect();
    GeneralLog log("central");
    const std::size_t before = conn.exchanges();
    db::Transaction t(conn);
    db::Query q(&conn);
    q.setLines({"insert into t_valores set inteiro=:i, txt=:t"});
    for (int i = 1; i <= 3; ++i) {
        q.paramByName("i").asInteger(i);
        q.paramByName("t").asString("a;b'" + std::to_string(i));  // a separator inside a value
        q.execSQL();
    }
    EXPECT_EQ(conn.exchanges(), before);  // nothing sent yet
    db::Query r(&conn, {"select count(*) from t_valores"});
    r.open();  // needs an answer: what waited goes first, in the same exchange
    EXPECT_EQ(r.field(0).asInteger(), 3);
    EXPECT_EQ(conn.exchanges(), before + 1);
    q.paramByName("i").asInteger(4);
    q.execSQL();
    t.commit();
    EXPECT_EQ(conn.exchanges(), before + 2);
    EXPECT_EQ(count("central", "t_valores"), 4);
    EXPECT_EQ(log.queries(conn.threadId()),
              (std::vector<std::string>{"START TRANSACTION", "insert into t_valores set inteiro=1, txt='a;b\\'1'",
                                        "insert into t_valores set inteiro=2, txt='a;b\\'2'",
                                        "insert into t_valores set inteiro=3, txt='a;b\\'3'",
                                        "select count(*) from t_valores",
                                        "insert into t_valores set inteiro=4, txt='a;b\\'3'", "COMMIT"}));
}

TEST_F(DataLayer, AStatementRefusedAtTheCommitRollsBackTheWholeTransaction)
{
    exec("central", "alter table t_valores add unique key uq_inteiro (inteiro)");
    exec("central", "insert into t_valores (inteiro) values (7)");
    {
        db::Transaction t(conn);
        conn.execute("insert into t_valores (inteiro) values (1)");
        conn.execute("insert into t_valores (inteiro) values (7)");  // refused, but only when sent
        conn.execute("insert into t_valores (inteiro) values (2)");
        try {
            t.commit();
            FAIL() << "the duplicate must surface at the commit";
        } catch (const db::DbError& e) {
            EXPECT_EQ(e.code(), 1062u);
        }
    }
    EXPECT_EQ(rows("central", "select inteiro from t_valores"), (std::vector<Linha>{{"7"}}));
    // The connection is usable and holds no transaction.
    conn.execute("insert into t_valores (inteiro) values (3)");
    EXPECT_EQ(count("central", "t_valores"), 2);
}

TEST_F(DataLayer, ATransactionAbandonedBeforeAnythingWasSentCostsNothing)
{
    conn.connect();
    const std::size_t before = conn.exchanges();
    {
        db::Transaction t(conn);
        conn.execute("insert into t_valores (inteiro) values (1)");
    }
    EXPECT_EQ(conn.exchanges(), before);
    EXPECT_EQ(count("central", "t_valores"), 0);
}

}  // namespace

namespace {

TEST_F(DataLayer, AgainstAServerWithoutArraysABatchGoesRowByRowInsideTheSameTransaction)
{
    conn.setBulkAllowed(false);
    exec("central", "alter table t_valores add unique key uq_inteiro (inteiro)");
    db::BatchQuery b;
    b.setConnection(&conn);
    b.add("insert into t_valores set inteiro=:inteiro, txt=:txt");
    b.setArraySize(4);
    for (std::size_t i = 0; i < 4; ++i) {
        b.paramByName("inteiro").asInteger(i, std::int64_t(i));
        if (i != 2)
            b.paramByName("txt").asString(i, "linha " + std::to_string(i));  // row 2 stays NULL
    }
    {
        db::Transaction t(conn);
        b.execute(4, 0);
        EXPECT_EQ(b.lastExchanges(), 4u);
        t.commit();
    }
    EXPECT_EQ(rows("central", "select inteiro, txt from t_valores order by inteiro"),
              (std::vector<Linha>{{"0", "linha 0"}, {"1", "linha 1"}, {"2", "<NULL>"}, {"3", "linha 3"}}));

    // A row refused half-way: the transaction takes every row back.
    b.setArraySize(3);
    const std::int64_t inteiros[] = {20, 10, 10};  // the second 10 is refused
    for (std::size_t i = 0; i < 3; ++i)
        b.paramByName("inteiro").asInteger(i, inteiros[i]);
    {
        db::Transaction t(conn);
        EXPECT_THROW(b.execute(3, 0), db::DbError);
    }
    EXPECT_EQ(count("central", "t_valores"), 4);
}

}  // namespace

#include "support/settings_variant.h"

namespace {

TEST_F(DataLayer, SessionsConvertLenientlyUnlessTheSettingsSayOtherwise)
{
    // The run sends a head-office NULL as '' even to a numeric column: the
    // branch takes it as 0 instead of stopping the run.
    db::Query q(&conn, {"insert into t_valores set inteiro=:i, dt=:d"});
    q.paramByName("i").asString("");
    q.paramByName("d").asString("");
    q.execSQL();
    EXPECT_EQ(rows("central", "select inteiro, dt = '0000-00-00 00:00:00' from t_valores"),
              (std::vector<Linha>{{"0", "1"}}));

    // A store that wants its strict mode back says so in the settings.
    teste::SettingsVariant estrito("[client]\ninit-command=SET SESSION sql_mode='STRICT_ALL_TABLES'\n", "estrito");
    db::Connection c("Central", {estrito.path(), "central"});
    db::Query r(&c, {"insert into t_valores set inteiro=''"});
    EXPECT_THROW(r.execSQL(), db::DbError);
}

}  // namespace

namespace {

// A batch goes in one exchange while the server takes it in one packet, and
// in as few chunks as fit when it would not.
TEST_F(DataLayer, ABatchTravelsWholeUnlessItOutgrowsTheServersPacket)
{
    auto encher = [](db::BatchQuery& b, std::size_t n) {
        b.add("insert into t_valores set inteiro=:inteiro, txt=:txt");
        b.setArraySize(n);
        for (std::size_t i = 0; i < n; ++i) {
            b.paramByName("inteiro").asInteger(i, std::int64_t(i));
            b.paramByName("txt").asString(i, std::string(100, char('a' + i % 26)));
        }
    };
    {
        db::BatchQuery b;
        b.setConnection(&conn);
        encher(b, 20000);  // about 2.2 MiB
        b.execute(20000, 0);
        EXPECT_EQ(b.lastExchanges(), 1u);
        EXPECT_EQ(count("central", "t_valores"), 20000);
    }

    const std::string antes = scalar("central", "select @@global.max_allowed_packet").value();
    exec("central", "set global max_allowed_packet = 1048576");
    exec("central", "truncate table t_valores");
    {
        db::Connection pequeno("Central", {settingsFile(), "central"});
        db::BatchQuery b;
        b.setConnection(&pequeno);
        encher(b, 20000);
        b.execute(20000, 0);
        EXPECT_GE(b.lastExchanges(), 3u);  // 2.2 MiB in chunks of less than 1 MiB
        EXPECT_EQ(count("central", "t_valores"), 20000);
        EXPECT_EQ(scalar("central", "select count(distinct inteiro) from t_valores").value(), "20000");
    }
    exec("central", "set global max_allowed_packet = " + antes);
}

}  // namespace

namespace {

// --- What is in flight on a connection --------------------------------------------

TEST_F(DataLayer, ANestedBeginIsRefusedAndTheOpenTransactionGoesOnUntouched)
{
    db::Transaction t(conn);
    conn.execute("insert into t_valores (inteiro) values (1)");
    try {
        conn.begin();
        FAIL() << "a second transaction began inside the first";
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.servidor(), "Central");
        EXPECT_NE(std::string(e.what()).find("já tem uma transação aberta"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(conn.inTransaction());
    t.commit();
    EXPECT_EQ(count("central", "t_valores"), 1);
}

TEST_F(DataLayer, NothingIsSentWhileAnAnswerIsDueAndResultsComeOnlyAfterTheWait)
{
    db::Troca lenta = db::Troca::instrucao(conn, "select sleep(0.2), 42");
    db::Agenda::enviar(lenta);
    EXPECT_EQ(lenta.estado, db::Troca::Estado::Enviada);
    EXPECT_TRUE(conn.awaiting());
    const std::size_t exchanges = conn.exchanges();
    db::Troca outra = db::Troca::instrucao(conn, "select 1");
    db::Agenda::enviar(outra);
    EXPECT_EQ(outra.estado, db::Troca::Estado::Respondida);
    EXPECT_TRUE(outra.erro);
    EXPECT_THROW(conn.execute("insert into t_valores (inteiro) values (1)"), db::DbError);
    EXPECT_THROW(conn.begin(), db::DbError);
    db::BatchQuery b;
    b.setConnection(&conn);
    b.add("insert into t_valores set inteiro=:inteiro");
    b.setArraySize(1);
    b.paramByName("inteiro").asInteger(0, 1);
    EXPECT_THROW(b.execute(1), db::DbError);
    EXPECT_EQ(conn.exchanges(), exchanges);  // none of them left
    db::Query q(&conn);
    db::Agenda::aguardar(lenta);
    ASSERT_FALSE(lenta.erro);
    q.adopt(lenta.ultimaResposta());
    EXPECT_FALSE(conn.awaiting());
    EXPECT_EQ(q.field(1).asInteger(), 42);
    EXPECT_EQ(count("central", "t_valores"), 0);
}

// A rollback while a batch of the transaction is still travelling: the
// answer is awaited first, then the ROLLBACK goes; nothing of the batch
// stays, and the next transaction starts clean.
TEST_F(DataLayer, ARollbackWhileABatchIsInFlightFinishesItFirstAndUndoesIt)
{
    db::BatchQuery b;
    b.setConnection(&conn);
    b.add("insert into t_valores set inteiro=:inteiro");
    b.setArraySize(500);
    for (std::size_t i = 0; i < 500; ++i)
        b.paramByName("inteiro").asInteger(i, std::int64_t(i));
    {
        db::Transaction t(conn);
        conn.execute("insert into t_valores (inteiro) values (-1)");
        db::Troca lote = b.execucao(500);
        db::Agenda::enviar(lote);
        EXPECT_TRUE(conn.awaiting());
    }  // rolled back with the batch in flight
    EXPECT_FALSE(conn.awaiting());
    EXPECT_FALSE(conn.inTransaction());
    EXPECT_EQ(count("central", "t_valores"), 0);
    {
        db::Transaction t(conn);
        conn.execute("insert into t_valores (inteiro) values (1000)");
        t.commit();
    }
    EXPECT_EQ(rows("central", "select inteiro from t_valores"), (std::vector<Linha>{{"1000"}}));
}

// Two servers with a batch in flight each; one refuses its rows. Both
// transactions roll back whole, whichever is rolled back first.
TEST_F(DataLayer, AFailureWhileAnotherServersBatchIsInFlightLeavesBothAsTheyWere)
{
    exec("crato", "drop table if exists t_valores");
    exec("crato", "create table t_valores (id int auto_increment primary key, inteiro int, unique key (inteiro))");
    db::Connection outra{"Crato", {settingsFile(), "crato"}};
    std::vector<std::unique_ptr<db::BatchQuery>> lotes;
    for (db::Connection* c : {&conn, &outra}) {
        lotes.push_back(std::make_unique<db::BatchQuery>());
        db::BatchQuery& b = *lotes.back();
        b.setConnection(c);
        b.add("insert into t_valores set inteiro=:inteiro");
        b.setArraySize(300);
        for (std::size_t i = 0; i < 300; ++i)
            b.paramByName("inteiro").asInteger(i, i == 299 && c == &outra ? 0 : std::int64_t(i));  // Crato's last row repeats
    }
    for (bool crateFirst : {true, false}) {
        SCOPED_TRACE(crateFirst);
        std::vector<db::Transaction> ts;
        ts.emplace_back(crateFirst ? outra : conn);
        ts.emplace_back(crateFirst ? conn : outra);
        db::Agenda agenda;
        db::Agenda::enviar(agenda.pedir(lotes[0]->execucao(300)));
        db::Agenda::enviar(agenda.pedir(lotes[1]->execucao(300)));
        db::Agenda::aguardar(agenda[1]);
        EXPECT_TRUE(agenda[1].erro);
        EXPECT_EQ(agenda[0].estado, db::Troca::Estado::Enviada);
        EXPECT_TRUE(conn.awaiting());  // Central's rows still travelling
        ts.clear();
        EXPECT_FALSE(conn.awaiting());
        EXPECT_EQ(count("central", "t_valores"), 0);
        EXPECT_EQ(count("crato", "t_valores"), 0);
        // Both connections take a new transaction from a clean start.
        for (db::Connection* c : {&conn, &outra}) {
            db::Transaction t(*c);
            c->execute("insert into t_valores (inteiro) values (7)");
            t.commit();
        }
        EXPECT_EQ(count("central", "t_valores"), 1);
        EXPECT_EQ(count("crato", "t_valores"), 1);
        exec("central", "delete from t_valores");
        exec("crato", "delete from t_valores");
    }
    exec("crato", "drop table t_valores");
}

// A connection whose link is cut in the middle of a transaction: every
// further statement of it fails (no silent new session carries on), the
// rollback closes the connection, and the next use opens a fresh one.
TEST_F(DataLayer, ALinkCutInATransactionIsNeverReusedInsideIt)
{
    conn.connect();
    const unsigned long antes = conn.threadId();
    db::Transaction t(conn);
    conn.execute("insert into t_valores (inteiro) values (1)");
    conn.flush();
    exec("central", "kill connection " + std::to_string(antes));
    try {
        conn.run("insert into t_valores (inteiro) values (2)");
        FAIL() << "the statement went through a killed link";
    } catch (const db::DbError& e) {
        EXPECT_TRUE(db::isConnectionFailure(e)) << e.code() << " " << e.what();
        EXPECT_EQ(e.servidor(), "Central");
    }
    EXPECT_THROW(conn.run("insert into t_valores (inteiro) values (3)"), db::DbError);
    EXPECT_TRUE(conn.inTransaction());
    conn.rollback();
    EXPECT_FALSE(conn.inTransaction());
    EXPECT_EQ(count("central", "t_valores"), 0);
    conn.execute("insert into t_valores (inteiro) values (4)");
    EXPECT_NE(conn.threadId(), antes);
    EXPECT_EQ(rows("central", "select inteiro from t_valores"), (std::vector<Linha>{{"4"}}));
}

TEST_F(DataLayer, ADeadConnectionIsReopenedAtTheConnectStepOnly)
{
    conn.connect();
    const unsigned long antes = conn.threadId();
    exec("central", "kill connection " + std::to_string(antes));
    conn.connect();  // no exchange: cannot tell
    EXPECT_EQ(conn.threadId(), antes);
    conn.reconnectIfDead();
    EXPECT_TRUE(conn.connected());
    EXPECT_NE(conn.threadId(), antes);
    const unsigned long depois = conn.threadId();
    conn.reconnectIfDead();  // alive: kept
    EXPECT_EQ(conn.threadId(), depois);
}

TEST(Connections, FailuresOfTheLinkAreToldFromTheServersRefusals)
{
    EXPECT_TRUE(db::isConnectionFailure(db::DbError("gone", 2006)));
    EXPECT_TRUE(db::isConnectionFailure(db::DbError("lost", 2013)));
    EXPECT_TRUE(db::isConnectionFailure(db::DbError("refused", 2002)));
    EXPECT_TRUE(db::isConnectionFailure(db::DbError("host", 2003)));
    EXPECT_FALSE(db::isConnectionFailure(db::DbError("duplicate", 1062)));
    EXPECT_FALSE(db::isConnectionFailure(db::DbError("no table", 1146)));
    EXPECT_FALSE(db::isConnectionFailure(db::DbError("layer's own")));

    db::Connection dead("CD", {settingsFile(), "central"});
    const std::string path = (std::filesystem::temp_directory_path() / "replicador-morto-2.cnf").string();
    std::ofstream(path) << "[client]\nuser=root\n[morta]\nhost=127.0.0.1\nport=1\n";
    dead.setSettings({path, "morta"});
    try {
        dead.connect();
        ADD_FAILURE();
    } catch (const db::DbError& e) {
        EXPECT_TRUE(db::isConnectionFailure(e)) << e.code();
        EXPECT_EQ(e.servidor(), "CD");
    }
    std::filesystem::remove(path);
}

TEST_F(DataLayer, EveryFinishedStatementTellsItsRowsAndWarnings)
{
    std::vector<db::Contagem> contagens;
    conn.setObservador([&](const db::Connection& c, const db::Contagem& k) {
        EXPECT_EQ(&c, &conn);
        contagens.push_back(k);
    });
    db::Transaction t(conn);
    conn.execute("insert into t_valores (inteiro) values (1), (2), (3)");
    conn.execute("insert into t_valores (inteiro) values ('12abc')");  // a warning: truncated
    conn.execute("update t_valores set txt = 'x' where inteiro < 3");
    t.commit();
    // START TRANSACTION, the three statements, COMMIT: one exchange.
    ASSERT_EQ(contagens.size(), 5u);
    EXPECT_EQ(contagens[1].instrucao, 1u);
    EXPECT_EQ(contagens[1].afetadas, 3u);
    EXPECT_EQ(contagens[1].avisos, 0u);
    EXPECT_EQ(contagens[2].afetadas, 1u);
    EXPECT_EQ(contagens[2].avisos, 1u);
    EXPECT_EQ(contagens[3].afetadas, 2u);

    contagens.clear();
    db::BatchQuery b;
    b.setConnection(&conn);
    b.add("insert into t_valores set inteiro=:inteiro");
    b.setArraySize(4);
    for (std::size_t i = 0; i < 4; ++i)
        b.paramByName("inteiro").asInteger(i, std::int64_t(i));
    b.execute(4);
    ASSERT_EQ(contagens.size(), 1u);
    EXPECT_TRUE(contagens[0].lote);
    EXPECT_EQ(contagens[0].afetadas, 4u);
}

// Each statement's warnings arrive with their texts, even when several
// statements travel in one exchange (each one clears the previous one's on
// the server) and when the sender gives them as a list; the statements the
// connection adds to read them are its own: they are told to no one and
// move no statement's place.
TEST_F(DataLayer, EveryStatementsWarningsArriveWithTheirTexts)
{
    std::vector<std::pair<db::Contagem, std::vector<db::Aviso>>> vistas;
    conn.setObservador([&](const db::Connection&, const db::Contagem& k) {
        vistas.emplace_back(k, std::vector<db::Aviso>(k.textos.begin(), k.textos.end()));
        vistas.back().first.textos = {};
        vistas.back().first.texto = {};
    });
    db::Transaction t(conn);
    conn.execute("insert into t_valores (inteiro, num) values ('1x', 1), ('2y', 123456789012)");
    conn.execute("select 1");
    conn.execute("update t_valores set dt = 'nunca' where inteiro = 1");
    conn.execute("insert into t_valores (inteiro) values (5)");
    t.commit();
    // START, insert, select, update, insert, COMMIT
    ASSERT_EQ(vistas.size(), 6u);
    for (std::size_t i = 0; i < vistas.size(); ++i)
        EXPECT_EQ(vistas[i].first.instrucao, i);
    const auto& [insercao, avisosDaInsercao] = vistas[1];
    EXPECT_EQ(insercao.avisos, 3u);
    ASSERT_EQ(avisosDaInsercao.size(), 3u);
    EXPECT_NE(avisosDaInsercao[0].mensagem.find("'inteiro'"), std::string::npos) << avisosDaInsercao[0].mensagem;
    EXPECT_EQ(avisosDaInsercao[2].codigo, 1264u) << avisosDaInsercao[2].mensagem;  // num out of range
    EXPECT_TRUE(vistas[2].second.empty());
    EXPECT_EQ(vistas[3].first.avisos, 1u);
    ASSERT_EQ(vistas[3].second.size(), 1u);
    EXPECT_NE(vistas[3].second[0].mensagem.find("dt"), std::string::npos);
    EXPECT_EQ(vistas[4].first.avisos, 0u);
    EXPECT_TRUE(vistas[4].second.empty());

    // A batch's warnings, every row's, are asked for after it.
    vistas.clear();
    db::BatchQuery b;
    b.setConnection(&conn);
    b.add("insert into t_valores set inteiro=:inteiro");
    b.setArraySize(3);
    b.paramByName("inteiro").asString(0, "7");
    b.paramByName("inteiro").asString(1, "oito");
    b.paramByName("inteiro").asString(2, "99999999999");
    b.execute(3);
    ASSERT_EQ(vistas.size(), 1u);
    EXPECT_EQ(vistas[0].first.avisos, 2u);
    EXPECT_EQ(vistas[0].second.size(), 2u);

    // A refused statement keeps its place among the sender's own.
    exec("central", "delete from t_valores");
    exec("central", "alter table t_valores add unique key uq_inteiro (inteiro)");
    vistas.clear();
    const std::vector<std::string> quatro{"insert into t_valores (inteiro) values (1)",
                                          "insert into t_valores (inteiro) values ('2z')",
                                          "insert into t_valores (inteiro) values (1)",
                                          "insert into t_valores (inteiro) values (3)"};
    db::Troca troca = db::Troca::de(conn, quatro);
    EXPECT_THROW(db::Agenda::executar(troca), db::DbError);
    EXPECT_EQ(troca.falhou, 2u);
    EXPECT_EQ(count("central", "t_valores"), 2);
    ASSERT_EQ(vistas.size(), 2u);
    EXPECT_EQ(vistas[1].first.avisos, 1u);
    EXPECT_EQ(vistas[1].second.size(), 1u);
}

// Which warnings mean the store kept another value than the one it was
// sent, as the server words them. The empty text in a numeric column is the
// stores' own rule (a head-office NULL sent as text arrives as 0): no loss.
struct CasoDeAviso {
    const char* coluna;
    const char* valor;
    bool alteraOValor;
};

void PrintTo(const CasoDeAviso& c, std::ostream* os)
{
    *os << c.valor << " into " << c.coluna;
}

class Avisos : public ::testing::TestWithParam<CasoDeAviso> {};

TEST_P(Avisos, TheServersWarningIsToldApart)
{
    const CasoDeAviso& caso = GetParam();
    exec("central", "drop table if exists t_avisos");
    exec("central", std::string("create table t_avisos (c ") + caso.coluna + ") default charset=utf8mb4");
    db::Connection c("Central", {settingsFile(), "central"});
    std::vector<db::Aviso> avisos;
    c.setObservador([&](const db::Connection&, const db::Contagem& k) {
        avisos.assign(k.textos.begin(), k.textos.end());
    });
    c.execute(std::string("insert into t_avisos (c) values (") + caso.valor + ")");
    ASSERT_EQ(avisos.size(), 1u) << "the server said nothing of " << caso.valor << " in " << caso.coluna;
    EXPECT_EQ(db::alteraOValor(avisos[0]), caso.alteraOValor) << avisos[0].nivel << " " << avisos[0].mensagem;
    exec("central", "drop table t_avisos");
}

INSTANTIATE_TEST_SUITE_P(
    DataLayer, Avisos,
    ::testing::Values(CasoDeAviso{"int", "''", false}, CasoDeAviso{"bigint unsigned", "''", false},
                      CasoDeAviso{"smallint", "''", false}, CasoDeAviso{"decimal(6,2)", "''", false},
                      CasoDeAviso{"double", "''", false}, CasoDeAviso{"float", "''", false},
                      // Notes, but the store keeps another value all the same.
                      CasoDeAviso{"decimal(6,2)", "'12.345'", true}, CasoDeAviso{"decimal(6,2)", "12.345E0", true},
                      CasoDeAviso{"decimal(15,4)", "0.00005", true},
                      CasoDeAviso{"date", "'2024-03-05 13:05:09'", true},
                      CasoDeAviso{"time", "'2024-03-05 13:05:09'", true},
                      CasoDeAviso{"int", "'abc'", true}, CasoDeAviso{"int", "'12abc'", true},
                      CasoDeAviso{"int", "' '", true}, CasoDeAviso{"tinyint", "300", true},
                      CasoDeAviso{"decimal(4,2)", "150", true}, CasoDeAviso{"varchar(3)", "'abcdef'", true},
                      CasoDeAviso{"varchar(5) charset latin1", "'中文'", true},
                      CasoDeAviso{"datetime", "''", true}, CasoDeAviso{"date", "'2021-13-45'", true},
                      CasoDeAviso{"enum('a','b')", "'c'", true}));

// A note is no error in any server mode: a strict session refuses, itself,
// the statement whose value the store would keep changed, as the server
// refuses the others, by its place; a lenient one lets it through, and the
// observer hears of it. Statements and batches alike.
TEST_F(DataLayer, AStrictSessionRefusesWhatTheServerOnlyNotesAsChanged)
{
    conn.setEstrito(true);
    db::Transaction t(conn);
    db::Troca troca = db::Troca::de(conn, {"insert into t_valores (num) values (1.5)",
                                           "insert into t_valores (d) values ('2024-03-05 13:05:09')",
                                           "insert into t_valores (num) values (2)"});
    try {
        db::Agenda::executar(troca);
        ADD_FAILURE() << "the date-time cut to a date went through";
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.code(), 1265u);
        EXPECT_EQ(e.servidor(), "Central");
        EXPECT_NE(std::string(e.what()).find("'d'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("modo estrito"), std::string::npos) << e.what();
    }
    EXPECT_EQ(troca.falhou, 2u);  // START TRANSACTION travelled first
    EXPECT_EQ(troca.naFrente, 1u);
    EXPECT_EQ(troca.falhouEntreAsMinhas(), 1u);
    conn.rollback();
    EXPECT_EQ(count("central", "t_valores"), 0);
    // The session goes on: a value kept as sent passes.
    conn.execute("insert into t_valores (num, d) values (1.25, '2024-03-05')");
    // A write that waits for the commit is read before the commit leaves.
    {
        db::Transaction espera(conn);
        conn.execute("insert into t_valores (num) values (3.12345)");
        EXPECT_THROW(espera.commit(), db::DbError);
    }
    EXPECT_EQ(count("central", "t_valores"), 1);

    db::BatchQuery b;
    b.setConnection(&conn);
    b.add("insert into t_valores set num=:num");
    b.setArraySize(2);
    b.paramByName("num").asFloat(0, 1.5);
    b.paramByName("num").asFloat(1, 0.00005);
    {
        db::Transaction lote(conn);
        EXPECT_THROW(b.execute(2), db::DbError);
    }
    b.paramByName("num").asFloat(1, 0.0005);
    b.execute(2);
    EXPECT_EQ(rows("central", "select num from t_valores order by id"),
              (std::vector<Linha>{{"1.2500"}, {"1.5000"}, {"0.0005"}}));

    // Lenient: stored rounded, and told.
    db::Connection leniente("Central", {settingsFile(), "central"});
    std::vector<db::Aviso> avisos;
    leniente.setObservador([&](const db::Connection&, const db::Contagem& k) {
        avisos.insert(avisos.end(), k.textos.begin(), k.textos.end());
    });
    leniente.execute("insert into t_valores (num) values (0.00005)");
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_TRUE(db::alteraOValor(avisos[0]));
    EXPECT_EQ(count("central", "t_valores"), 4);
}

TEST_F(DataLayer, ARefusedStatementIsKnownByItsPlaceInTheExchange)
{
    exec("central", "alter table t_valores add unique key uq_inteiro (inteiro)");
    const std::vector<std::string> quatro{
        "insert into t_valores (inteiro) values (1)", "insert into t_valores (inteiro) values (2)",
        "insert into t_valores (inteiro) values (1)", "insert into t_valores (inteiro) values (3)"};
    db::Troca troca = db::Troca::de(conn, quatro, {"", "t_valores", "1", "3"});
    try {
        db::Agenda::executar(troca);
        FAIL();
    } catch (const db::DbError& e) {
        EXPECT_EQ(e.code(), 1062u);
        EXPECT_EQ(e.servidor(), "Central");
    }
    // The record keeps it, whatever the connection does next.
    conn.run("select 1");
    EXPECT_EQ(troca.falhou, 2u);
    EXPECT_EQ(troca.falhouEntreAsMinhas(), 2u);
    EXPECT_EQ(troca.dono.loja, "Central");
    EXPECT_EQ(troca.estado, db::Troca::Estado::Respondida);
    // What the server said about each statement it ran, and where each began.
    EXPECT_EQ(troca.afetadas, (std::vector<std::uint64_t>{1, 1}));
    ASSERT_EQ(troca.inicios.size(), 4u);
    EXPECT_EQ(troca.inicios[0], 0u);
    EXPECT_EQ(troca.inicios[1], quatro[0].size() + 1);
    EXPECT_EQ(count("central", "t_valores"), 2);  // the server ran none after it
}

}  // namespace

namespace {

// The link dies between two statements of a transaction and the first the
// connection hears of it is its own ROLLBACK: that fails, the connection is
// closed, and its next use is a fresh session outside any transaction.
TEST_F(DataLayer, AConnectionWhoseRollbackFailedIsClosed)
{
    conn.connect();
    const unsigned long antes = conn.threadId();
    conn.begin();
    conn.execute("insert into t_valores (inteiro) values (1)");
    conn.flush();
    exec("central", "kill connection " + std::to_string(antes));
    conn.rollback();
    EXPECT_FALSE(conn.connected());
    EXPECT_FALSE(conn.inTransaction());
    conn.execute("insert into t_valores (inteiro) values (2)");  // autocommit, on a new session
    EXPECT_NE(conn.threadId(), antes);
    EXPECT_EQ(rows("central", "select inteiro from t_valores"), (std::vector<Linha>{{"2"}}));
}

}  // namespace

namespace {

// --- Where each statement begins ---------------------------------------------------

// A session whose character set has characters with a backslash for second
// byte: the library escapes values for it from here on.
struct Multibyte {
    const char* conjunto;
    std::string caractere;  // as the session writes it
    std::string emUtf8;     // as the table keeps it
};

void PrintTo(const Multibyte& m, std::ostream* os)
{
    *os << m.conjunto;
}

class MultibyteSession : public DataLayer, public ::testing::WithParamInterface<Multibyte> {};

// The values a sender escaped for the session arrive byte for byte, whether
// they waited in a transaction or were given as a list, and every statement
// is told once, at its place, with its own text; no statement of the
// connection's own lands inside a value.
TEST_P(MultibyteSession, ValuesWhoseCharactersHideABackslashArriveWholeAndEveryStatementKeepsItsPlace)
{
    const Multibyte& m = GetParam();
    conn.connect();
    ASSERT_EQ(mysql_set_character_set(conn.handle(), m.conjunto), 0) << mysql_error(conn.handle());
    const std::vector<std::string> depois{"'a;b", "\\", "';select 1;'", "", "' -- x", "'#;"};
    std::vector<std::string> valores, esperados;
    for (const std::string& d : depois) {
        valores.push_back(m.caractere + d);
        esperados.push_back(m.emUtf8 + d);
    }
    std::vector<db::Contagem> contagens;
    std::vector<std::string> textos;
    conn.setObservador([&](const db::Connection&, const db::Contagem& k) {
        contagens.push_back(k);
        contagens.back().texto = {};
        contagens.back().textos = {};
        textos.emplace_back(k.texto);
    });

    {
        db::Transaction t(conn);
        db::Query q(&conn, {"insert into t_valores set inteiro=:i, txt=:t"});
        for (std::size_t i = 0; i < valores.size(); ++i) {
            q.paramByName("i").asInteger(std::int64_t(i));
            q.paramByName("t").asString(valores[i]);
            q.execSQL();
        }
        t.commit();
    }
    // START TRANSACTION, the inserts, COMMIT: one exchange.
    ASSERT_EQ(contagens.size(), valores.size() + 2);
    for (std::size_t k = 0; k < contagens.size(); ++k)
        EXPECT_EQ(contagens[k].instrucao, k);
    for (std::size_t k = 1; k <= valores.size(); ++k)
        EXPECT_EQ(contagens[k].afetadas, 1u) << textos[k];

    std::vector<std::string> lista;
    for (std::size_t i = 0; i < valores.size(); ++i) {
        std::string sql = "insert into t_valores set inteiro=" + std::to_string(100 + i) + ", txt=";
        conn.appendQuoted(sql, valores[i]);
        lista.push_back(sql);
    }
    contagens.clear();
    textos.clear();
    conn.runAll(lista);
    ASSERT_EQ(contagens.size(), lista.size());
    for (std::size_t k = 0; k < lista.size(); ++k) {
        EXPECT_EQ(contagens[k].instrucao, k);
        EXPECT_EQ(contagens[k].afetadas, 1u);
        EXPECT_EQ(textos[k], lista[k]);
    }

    std::vector<Linha> guardados;
    for (int base : {0, 100})
        for (std::size_t i = 0; i < esperados.size(); ++i)
            guardados.push_back({std::to_string(base + int(i)), esperados[i]});
    EXPECT_EQ(rows("central", "select inteiro, txt from t_valores order by inteiro"), guardados);
    EXPECT_EQ(scalar("central", "select count(*) from t_valores where txt like '%SHOW WARNINGS%'"), "0");
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(DataLayer, MultibyteSession,
                         ::testing::Values(Multibyte{"sjis", "\x83\x5c", "\xe3\x82\xbd"},  // U+30BD
                                           Multibyte{"gbk", "\x81\x5c", "\xe4\xb9\x97"},   // U+4E57
                                           Multibyte{"big5", "\xa5\x5c", "\xe5\x8a\x9f"}));  // U+529F

namespace {

// A text given as one statement is sent as one: it is never read back for
// others. Should it hold two, the answers do not match the list and the
// exchange fails instead of counting them wrong. A line comment at the end
// of a statement of a list does not swallow the next one.
TEST_F(DataLayer, ATextIsOneStatementAndAListKeepsItsBoundaries)
{
    EXPECT_THROW(conn.run("select 1;select 2"), db::DbError);
    db::Query q(&conn, {"select 3"});
    q.open();
    EXPECT_EQ(q.field(0).asInteger(), 3);

    const std::vector<std::string> lista{"insert into t_valores (inteiro) values (1) -- um comentário",
                                         "insert into t_valores (inteiro) values (2) # outro",
                                         "insert into t_valores (inteiro) values (3);  "};
    std::vector<std::size_t> lugares;
    conn.setObservador([&](const db::Connection&, const db::Contagem& k) { lugares.push_back(k.instrucao); });
    EXPECT_EQ(conn.runAll(lista).size(), 3u);
    EXPECT_EQ(lugares, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(rows("central", "select inteiro from t_valores order by inteiro"),
              (std::vector<Linha>{{"1"}, {"2"}, {"3"}}));
}

// --- Within each server's packet --------------------------------------------------------

// New sessions of a server take a packet of at most 1 MB; the old size comes
// back afterwards.
class PacoteDe1MB {
public:
    explicit PacoteDe1MB(std::string grupo) : grupo_(std::move(grupo))
    {
        antes_ = scalar(grupo_, "select @@global.max_allowed_packet").value();
        exec(grupo_, "set global max_allowed_packet = 1048576");
    }
    ~PacoteDe1MB() { exec(grupo_, "set global max_allowed_packet = " + antes_); }

private:
    std::string grupo_, antes_;
};

std::string insercao(db::Connection& c, int inteiro, std::size_t tamanho)
{
    std::string sql = "insert into t_valores (inteiro, txt) values (" + std::to_string(inteiro) + ", ";
    c.appendQuoted(sql, std::string(tamanho, char('a' + inteiro % 26)));
    return sql + ")";
}

TEST_F(DataLayer, EveryExchangeKeepsWithinTheServersOwnPacket)
{
    PacoteDe1MB pequeno("central");
    db::Connection c("Central", {settingsFile(), "central"});
    c.setObservador([](const db::Connection&, const db::Contagem&) {});  // warnings read: a SHOW WARNINGS each
    EXPECT_EQ(c.maxPacket(), 1048576u);
    EXPECT_LT(c.limiteDaTroca(), c.maxPacket());

    // 3 MB waiting in a transaction leave in several exchanges.
    const std::size_t antes = c.exchanges();
    {
        db::Transaction t(c);
        for (int i = 0; i < 30; ++i)
            c.execute(insercao(c, i, 100000));
        t.commit();
    }
    EXPECT_GE(c.exchanges() - antes, 3u);
    EXPECT_EQ(count("central", "t_valores"), 30);

    // A list cut where the server's packet says.
    std::vector<std::string> lista;
    for (int i = 30; i < 60; ++i)
        lista.push_back(insercao(c, i, 100000));
    const std::vector<std::size_t> inicios =
        db::agruparInstrucoes(c, lista.size(), [&](std::size_t i) -> std::string_view { return lista[i]; });
    EXPECT_GE(inicios.size(), 3u);
    for (std::size_t k = 0; k < inicios.size(); ++k) {
        const std::size_t fim = k + 1 < inicios.size() ? inicios[k + 1] : lista.size();
        c.runAll(std::span<const std::string>(lista).subspan(inicios[k], fim - inicios[k]));
    }
    EXPECT_EQ(count("central", "t_valores"), 60);
    EXPECT_EQ(scalar("central", "select sum(length(txt)) from t_valores"), "6000000");

    // One statement larger than any exchange is refused before it leaves,
    // alone or inside a transaction, naming the server and the sizes.
    GeneralLog log("central");
    const auto recusada = [&](const std::function<void()>& f) {
        try {
            f();
            ADD_FAILURE() << "sent";
        } catch (const db::DbError& e) {
            EXPECT_EQ(e.code(), 1153u);
            EXPECT_EQ(e.servidor(), "Central");
            const std::string m = e.what();
            EXPECT_NE(m.find("Central"), std::string::npos) << m;
            EXPECT_NE(m.find("1.100.0"), std::string::npos) << m;
            EXPECT_NE(m.find("1.048.576"), std::string::npos) << m;
            EXPECT_FALSE(db::isConnectionFailure(e));
        }
    };
    recusada([&] { c.execute(insercao(c, 99, 1100000)); });
    recusada([&] {
        db::Transaction t(c);
        c.execute(insercao(c, 98, 10));
        c.execute(insercao(c, 99, 1100000));
        t.commit();
    });
    db::BatchQuery b;
    b.setConnection(&c);
    b.add("insert into t_valores set inteiro=:inteiro, txt=:txt");
    b.setArraySize(2);
    b.paramByName("inteiro").asInteger(0, 97);
    b.paramByName("txt").asString(0, "cabe");
    b.paramByName("inteiro").asInteger(1, 99);
    b.paramByName("txt").asString(1, std::string(1100000, 'z'));
    recusada([&] { b.execute(2); });
    EXPECT_TRUE(log.queries(c.threadId()).empty());
    EXPECT_EQ(count("central", "t_valores"), 60);

    // A packet the server refuses all the same is told as such, not as a
    // lost network.
    try {
        c.prepare("select '" + std::string(2000000, 'p') + "'");
        ADD_FAILURE() << "the server took it";
    } catch (const db::DbError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("max_allowed_packet"), std::string::npos) << m;
        EXPECT_NE(m.find("2.000.00"), std::string::npos) << m;
        EXPECT_EQ(m.find("rede caída"), std::string::npos) << m;
    }
    c.run("select 1");  // a new session
}

// A group that asks for TLS sends no statement to a server without it: not
// the session's set-up, not the character-set check. (The library refuses
// such a server before the login; the cipher is checked after it as well.)
TEST(Connections, AGroupThatAsksForTlsSendsNoStatementToAServerWithout)
{
    const std::string porta = scalar("juazeiro", "select @@port").value();
    teste::SettingsVariant v("[sem-tls]\nhost=127.0.0.1\nport=" + porta + "\nssl=1\n", "sem-tls");
    GeneralLog log("juazeiro");
    db::Connection c("Juazeiro", {v.path(), "sem-tls"});
    EXPECT_THROW(c.connect(), db::ServerRefused);
    EXPECT_EQ(rows("juazeiro", "select command_type, argument from mysql.general_log where thread_id <> " +
                                   std::to_string(admin("juazeiro").threadId()) +
                                   " and command_type not in ('Connect', 'Quit')"),
              std::vector<Linha>{});
}

}  // namespace

// Every group of the program is cut by the same rule: a run closes when the
// next item would take it past the limit (the run's own head counted), and
// an item that can never fit goes alone, for its sender to refuse.
TEST(Medida, GroupsAreCutWhereTheLimitSays)
{
    struct Caso {
        const char* nome;
        std::vector<std::size_t> custos;
        std::size_t limite, cabeca;
        std::vector<std::size_t> inicios;
    };
    const std::vector<Caso> casos{
        {"nada", {}, 10, 0, {}},
        {"tudo cabe", {3, 3, 4}, 10, 0, {0}},
        {"exatamente o limite fecha depois", {5, 5, 1}, 10, 0, {0, 2}},
        {"a cabeça conta em cada grupo", {3, 3, 3}, 10, 2, {0, 2}},
        {"grande demais vai sozinho", {2, 50, 2}, 10, 0, {0, 1, 2}},
        {"grande demais no começo", {50, 2, 2}, 10, 0, {0, 1}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(db::agrupar(c.custos.size(), c.limite, [&](std::size_t i) { return c.custos[i]; }, c.cabeca),
                  c.inicios);
    }
}
