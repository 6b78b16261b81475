/*
 * Implements the per-kind readers and the binding helpers. Binding one parameter goes through
 * lerPorTipo with an adapter that calls the matching Param setter, so single statements and
 * batches read each value alike.
 */
#include "colunas.h"

namespace replication {

void adicionarLinhas(db::Query& destino, std::span<const Coluna> colunas)
{
    for (const Coluna& c : colunas)
        destino.add(c.linha);
}

std::string_view lerTexto(const db::Field& campo)
{
    return campo.view();
}

double lerNumero(const db::Field& campo)
{
    return campo.asFloat();
}

double lerNumeroDoTexto(const db::Field& campo)
{
    // v is returned only when the parse succeeds; any other text gives 0.
    double v = 0;
    return db::parseFloat(campo.view(), v) ? v : 0;
}

std::int64_t lerInteiro(const db::Field& campo)
{
    return campo.asInteger();
}

std::int64_t lerInteiroDoTexto(const db::Field& campo)
{
    std::int64_t v = 0;
    return db::parseInteger(campo.view(), v) ? v : 0;
}

db::DateTime lerDataHora(const db::Field& campo)
{
    return campo.asDateTime();
}

void vincular(db::Param& p, const db::Field& campo, Tipo tipo)
{
    struct ParaOParametro {
        db::Param& p;
        // Param takes a std::string, so the view is copied.
        void texto(std::string_view t) { p.asString(std::string(t)); }
        void numero(double d) { p.asFloat(d); }
        void inteiro(std::int64_t i) { p.asInteger(i); }
        void data(const db::DateTime& d) { p.asDate(d); }
        void hora(const db::DateTime& d) { p.asTime(d); }
        void dataHora(const db::DateTime& d) { p.asDateTime(d); }
    };
    lerPorTipo(campo, tipo, ParaOParametro{p});
}

void vincular(db::Query& destino, const db::Query& origem, std::span<const Coluna> colunas)
{
    // Skips lines without a parameter, SemValor ones (left unbound, so NULL) and NumeroDaLinha
    // ones, which have no head-office field.
    for (const Coluna& c : colunas)
        if (!c.nome.empty() && c.tipo != Tipo::SemValor && c.tipo != Tipo::NumeroDaLinha)
            vincular(destino.paramByName(c.nome), origem.fieldByName(c.nome), c.tipo);
}

}  // namespace replication
