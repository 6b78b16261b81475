#include "colunas.h"

namespace replication {

void adicionarLinhas(db::Query& destino, std::span<const Coluna> colunas)
{
    for (const Coluna& c : colunas)
        destino.add(c.linha);
}

void vincular(db::Param& p, const db::Field& campo, Tipo tipo)
{
    switch (tipo) {
    case Tipo::Texto:
        p.asString(campo.asString());
        break;
    case Tipo::Numero:
        p.asFloat(campo.asFloat());
        break;
    case Tipo::DataHora:
        p.asDateTime(campo.asDateTime());
        break;
    case Tipo::Data:
        p.asDate(campo.asDateTime());
        break;
    case Tipo::Hora:
        p.asTime(campo.asDateTime());
        break;
    case Tipo::Inteiro:
        p.asInteger(campo.asInteger());
        break;
    case Tipo::InteiroDoTexto: {
        std::int64_t v = 0;
        p.asInteger(db::parseInteger(campo.view(), v) ? v : 0);
        break;
    }
    case Tipo::NumeroDoTexto: {
        double v = 0;
        p.asFloat(db::parseFloat(campo.view(), v) ? v : 0);
        break;
    }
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
