/*
 * Builds the SQL that brings a branch's table in line with the head office's rows, from a PorChave
 * description. lerValores reads a row's values in the order of its named columns. The constructor
 * prepares an insert head, a values template and an update template, and maps each template
 * parameter to a column position. oQueRecebe writes, in the rows' order, inserts for keys the
 * branch lacks and updates for keys it holds, then for barcodes a delete and re-insert. Statements
 * are cut by the limits in db::Medida.
 */
#include "composicao.h"

#include "porchave.h"

#include "db/error.h"

#include <cmath>

namespace replication {

std::vector<db::Value> lerValores(const db::Query& origem, std::span<const Coluna> colunas)
{
    std::vector<db::Value> valores;
    db::Param p;
    for (const Coluna& c : colunas) {
        // Unnamed columns are skipped here and in the constructor's nomes_, so value k matches
        // nomes_[k].
        if (c.nome.empty())
            continue;
        // These kinds take a default Value only to keep the positions aligned.
        if (c.tipo == Tipo::SemValor || c.tipo == Tipo::NumeroDaLinha) {
            valores.emplace_back();
            continue;
        }
        vincular(p, origem.fieldByName(c.nome), c.tipo);
        // A non-finite float stops the run with a DbError instead of being written.
        if (p.value().kind == db::ValueKind::Float && !std::isfinite(p.value().real))
            throw db::DbError("Valor numérico inválido para o parâmetro.");
        valores.push_back(p.value());
        // p is reused for the next column, so it is cleared once its value is stored.
        p.clear();
    }
    return valores;
}

Composicao::Composicao(const PorChave& c) : copia_(c)
{
    // With columns a, b and key codprod, the head is "insert into cadprod (a, b,
    // codprod)\r\nvalues " and the row template "(:a,:b,"; oQueRecebe appends the key and ')' to
    // each row.
    cabecaDoInsert_ = "insert into " + std::string(c.tabela) + " (";
    std::string linha = "(";
    for (const Coluna& col : c.colunas) {
        if (col.nome.empty())
            continue;
        nomes_.push_back(col.nome);
        cabecaDoInsert_.append(col.nome).append(", ");
        linha.append(":").append(col.nome).append(",");
    }
    cabecaDoInsert_.append(c.chave).append(")\r\nvalues ");
    valores_.texto.addLine(linha);
    ligar(valores_);
    // c.onde is followed directly by the key text in oQueRecebe.
    atualizacao_.texto.addLine(c.update);
    for (const Coluna& col : c.colunas)
        atualizacao_.texto.addLine(col.linha);
    atualizacao_.texto.addLine(c.onde);
    ligar(atualizacao_);
}

void Composicao::ligar(Molde& m) const
{
    // A name matching no column gets nomes_.size(), which escrever turns into a null pointer;
    // names are compared ignoring ASCII case.
    for (const std::string& nome : m.texto.names()) {
        std::size_t k = 0;
        while (k < nomes_.size() && db::lowerAscii(nomes_[k]) != db::lowerAscii(nome))
            ++k;
        m.valor.push_back(k);
    }
}

std::string Composicao::escrever(const Molde& m, const LinhaLida& l, const db::Citar& citar) const
{
    std::vector<const db::Value*> valores;
    valores.reserve(m.valor.size());
    for (std::size_t k : m.valor)
        valores.push_back(k < l.valores.size() ? &l.valores[k] : nullptr);
    return db::comValores(m.texto, valores, citar);
}

std::vector<std::string> Composicao::oQueRecebe(std::span<const LinhaLida> linhas,
                                                const std::unordered_set<std::string>& existentes,
                                                const db::Medida& medida, const db::Citar& citar) const
{
    std::vector<std::string> out;
    // The largest statement allowed; insercao below is a smaller size at which a growing insert is
    // closed.
    const std::size_t maior = medida.instrucao;

    // The rows in the head office's order: a run of rows the branch lacks
    // in one insert (or a few, when large), each row it has in its update.
    std::string insert;
    auto fecharInsert = [&] {
        if (!insert.empty())
            out.push_back(std::move(insert));
        insert.clear();
    };
    for (const LinhaLida& l : linhas) {
        if (!existentes.count(l.chave)) {
            std::string valores = escrever(valores_, l, citar);
            valores += l.chave;
            valores += ')';
            // The 3 counts the ",\r\n" separator. An insert that already holds rows is closed
            // before it would pass the limit, while a single longer row still goes alone.
            if (!insert.empty() && insert.size() + 3 + valores.size() > maior)
                fecharInsert();
            insert += insert.empty() ? cabecaDoInsert_ : std::string(",\r\n");
            insert += valores;
            if (insert.size() >= medida.insercao)
                fecharInsert();
            continue;
        }
        // An update breaks a run of inserts, so the statements keep the rows' order.
        fecharInsert();
        out.push_back(escrever(atualizacao_, l, citar) + l.chave);
    }
    fecharInsert();

    if (!copia_.codigosDeBarras || linhas.empty())
        return out;
    // Every barcode of these products goes, then the head office's come: the
    // barcodes end as the product-by-product replacement leaves them, and
    // every step on the way holds a part of that end.
    std::string lista;
    for (const LinhaLida& l : linhas) {
        if (!lista.empty())
            lista += ',';
        lista += l.chave;
    }
    // Every product of this batch is named, including those with no barcode, so those end with
    // none.
    out.push_back("delete from codbarras\r\nwhere codprod in (" + lista + ")");
    std::string barras;
    for (const LinhaLida& l : linhas) {
        for (const std::string& codbarras : l.barras) {
            std::string par;
            citar(par, l.chave);
            par += ", ";
            citar(par, codbarras);
            par += ')';
            // The 4 counts ",\r\n(" and the cutting follows the same rules as for inserts.
            if (!barras.empty() && barras.size() + 4 + par.size() > maior) {
                out.push_back(std::move(barras));
                barras.clear();
            }
            barras += barras.empty() ? "insert into codbarras  \r\n        (codprod, codbarras)\r\n VALUES (" : ",\r\n(";
            barras += par;
            if (barras.size() >= medida.insercao) {
                out.push_back(std::move(barras));
                barras.clear();
            }
        }
    }
    if (!barras.empty())
        out.push_back(std::move(barras));
    return out;
}

}  // namespace replication
