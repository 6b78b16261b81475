// What a branch receives in the copy by key, composed without any server:
// the rows' values and the branch's keys in, the statements out.

#include "replication/fases/composicao.h"
#include "replication/fases/porchave.h"
#include "db/error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using replication::Coluna;
using replication::LinhaLida;
using replication::Tipo;

constexpr Coluna colunas[] = {
    {"descricao=:descricao", "descricao", Tipo::Texto},
    {",preco=:preco", "preco", Tipo::Numero},
    {",obs=:obs", "obs", Tipo::SemValor},
};

constexpr replication::PorChave copia{"cadprod", "codprod", "update cadprod set ", "where codprod=", colunas,
                                      "PRODUTOS ", "do produto", "produto", true, true};

// Quotes the way a session does, doubling a quote, so that the test sees
// every text go through it.
void citar(std::string& out, std::string_view t)
{
    out += '\'';
    for (char c : t) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
}

LinhaLida linha(std::string chave, std::string descricao, double preco, std::vector<std::string> barras = {})
{
    return {std::move(chave), {db::Value::ofString(std::move(descricao)), db::Value::ofFloat(preco), db::Value::null()},
            std::move(barras)};
}

db::Medida folgada()
{
    db::Medida m;
    m.troca = m.instrucao = m.rodada = m.carga = 1u << 20;
    m.insercao = 512u << 10;
    return m;
}

std::string update(const std::string& descricao, const std::string& preco, const std::string& chave)
{
    return "update cadprod set \r\ndescricao=" + descricao + "\r\n,preco=" + preco + "\r\n,obs=NULL\r\nwhere codprod="
           + chave;
}

const std::string cabeca = "insert into cadprod (descricao, preco, obs, codprod)\r\nvalues ";

TEST(Composicao, RunsOfMissingRowsAreOneInsertAndPresentOnesTheirUpdateInTheHeadOfficesOrder)
{
    const replication::Composicao composicao(copia);
    const std::vector<LinhaLida> linhas{linha("1", "Batom", 2.5), linha("2", "D'Ávila", 3),
                                        linha("3", "Pente", 4.25, {"789", "790"}), linha("4", "Escova", 1)};
    const auto v = composicao.oQueRecebe(linhas, {"3"}, folgada(), citar);
    const std::vector<std::string> esperado{
        cabeca + "('Batom',2.5,NULL,1),\r\n('D''Ávila',3,NULL,2)",
        update("'Pente'", "4.25", "3"),
        cabeca + "('Escova',1,NULL,4)",
        "delete from codbarras\r\nwhere codprod in (1,2,3,4)",
        "insert into codbarras  \r\n        (codprod, codbarras)\r\n VALUES ('3', '789'),\r\n('3', '790')",
    };
    EXPECT_EQ(v, esperado);
}

// Each row on its own when the branch takes little in one statement; the
// barcodes' insert is cut the same way; nothing at all for no rows.
TEST(Composicao, StatementsAreCutWhereTheBranchsSizesSay)
{
    const replication::Composicao composicao(copia);
    const std::vector<LinhaLida> linhas{linha("1", "A", 1, {"x"}), linha("2", "B", 2, {"y"})};
    db::Medida apertada = folgada();
    apertada.instrucao = cabeca.size() + 20;
    const auto v = composicao.oQueRecebe(linhas, {}, apertada, citar);
    const std::vector<std::string> esperado{
        cabeca + "('A',1,NULL,1)",
        cabeca + "('B',2,NULL,2)",
        "delete from codbarras\r\nwhere codprod in (1,2)",
        "insert into codbarras  \r\n        (codprod, codbarras)\r\n VALUES ('1', 'x')",
        "insert into codbarras  \r\n        (codprod, codbarras)\r\n VALUES ('2', 'y')",
    };
    EXPECT_EQ(v, esperado);
    EXPECT_TRUE(composicao.oQueRecebe({}, {}, folgada(), citar).empty());
}

// Without barcodes, only the rows; a value that is no number never reaches
// a statement's text.
TEST(Composicao, PriceTablesHaveNoBarcodesAndAnInvalidNumberIsRefused)
{
    replication::PorChave tabelas = copia;
    tabelas.codigosDeBarras = false;
    const replication::Composicao composicao(tabelas);
    EXPECT_EQ(composicao.oQueRecebe(std::vector<LinhaLida>{linha("9", "T", 0.5)}, {"9"}, folgada(), citar),
              (std::vector<std::string>{update("'T'", "0.5", "9")}));
    EXPECT_THROW(composicao.oQueRecebe(std::vector<LinhaLida>{linha("9", "T", 1.0 / 0.0)}, {}, folgada(), citar),
                 db::DbError);
}

}  // namespace
