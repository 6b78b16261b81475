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
    switch (tipo) {
    case Tipo::Texto:
        p.asString(std::string(lerTexto(campo)));
        break;
    case Tipo::Numero:
        p.asFloat(lerNumero(campo));
        break;
    case Tipo::DataHora:
        p.asDateTime(lerDataHora(campo));
        break;
    case Tipo::Data:
        p.asDate(lerDataHora(campo));
        break;
    case Tipo::Hora:
        p.asTime(lerDataHora(campo));
        break;
    case Tipo::Inteiro:
        p.asInteger(lerInteiro(campo));
        break;
    case Tipo::InteiroDoTexto:
        p.asInteger(lerInteiroDoTexto(campo));
        break;
    case Tipo::NumeroDoTexto:
        p.asFloat(lerNumeroDoTexto(campo));
        break;
    case Tipo::SemValor:
        break;
    }
}

void vincular(db::Query& destino, const db::Query& origem, std::span<const Coluna> colunas)
{
    for (const Coluna& c : colunas)
        if (!c.nome.empty() && c.tipo != Tipo::SemValor)
            vincular(destino.paramByName(c.nome), origem.fieldByName(c.nome), c.tipo);
}

}  // namespace replication
