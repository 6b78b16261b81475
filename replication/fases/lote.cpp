#include "lote.h"


namespace replication {

// Dates and times go as the server's own text of them, which the branch
// converts like a literal.
void preencher(db::BatchQuery::Param& p, std::size_t i, const db::Field& campo, Tipo tipo)
{
    struct ParaOLote {
        db::BatchQuery::Param& p;
        std::size_t i;
        void texto(std::string_view t) { p.asString(i, t); }
        void numero(double d) { p.asFloat(i, d); }
        void inteiro(std::int64_t v) { p.asInteger(i, v); }
        void data(const db::DateTime& d) { p.asString(i, d.dateText()); }
        void hora(const db::DateTime& d) { p.asString(i, d.timeText()); }
        void dataHora(const db::DateTime& d) { p.asString(i, d.dateTimeText()); }
    };
    lerPorTipo(campo, tipo, ParaOLote{p, i});
}

Lote::Lote(db::Connection& filial, std::span<const Coluna> colunas)
    : comando_(std::make_unique<db::BatchQuery>())
{
    comando_->setConnection(&filial);
    for (const Coluna& c : colunas)
        comando_->add(c.linha);
    comando_->setArraySize(linhasPorLote);
    // Every line is in, so the parameters stay where they are from here on.
    std::size_t lido = 0;
    for (const Coluna& c : colunas) {
        if (c.nome.empty())
            continue;
        if (c.tipo != Tipo::SemValor)
            vinculos_.push_back({c.tipo, c.nome, &comando_->paramByName(c.nome), -1, lido});
        ++lido;
    }
}

void Lote::localizarCampos(const db::Query& origem)
{
    for (Vinculo& v : vinculos_) {
        if (v.tipo == Tipo::NumeroDaLinha)
            continue;
        v.campo = origem.fieldIndex(v.nome);
        if (v.campo < 0)
            origem.fieldByName(v.nome);  // raises "Field '…' not found"
    }
}

void Lote::adicionar(const db::Query& origem)
{
    if (linhas_ == 0)
        localizarCampos(origem);
    ++numeradas_;
    for (const Vinculo& v : vinculos_) {
        if (v.tipo == Tipo::NumeroDaLinha)
            v.parametro->asInteger(linhas_, numeradas_);
        else
            preencher(*v.parametro, linhas_, origem.field(v.campo), v.tipo);
    }
    ++linhas_;
}

void Lote::adicionar(std::span<const db::Value> valores, std::int64_t numero)
{
    for (const Vinculo& v : vinculos_) {
        if (v.tipo == Tipo::NumeroDaLinha) {
            v.parametro->asInteger(linhas_, numero);
            continue;
        }
        if (v.lido >= valores.size())
            continue;
        const db::Value& x = valores[v.lido];
        switch (x.kind) {
        case db::ValueKind::Null: break;  // the row's element stays NULL
        case db::ValueKind::String: v.parametro->asString(linhas_, x.text); break;
        case db::ValueKind::Integer: v.parametro->asInteger(linhas_, x.integer); break;
        case db::ValueKind::Float: v.parametro->asFloat(linhas_, x.real); break;
        case db::ValueKind::Date: v.parametro->asString(linhas_, x.when.dateText()); break;
        case db::ValueKind::Time: v.parametro->asString(linhas_, x.when.timeText()); break;
        case db::ValueKind::DateTime: v.parametro->asString(linhas_, x.when.dateTimeText()); break;
        }
    }
    ++linhas_;
}

db::Troca Lote::execucao()
{
    if (linhas_ == 0)
        return db::Troca{};
    // Reset first: a refused chunk must not be sent again with the next one.
    const std::size_t n = linhas_;
    linhas_ = 0;
    return comando_->execucao(n);
}

void enviarJuntos(std::span<Lote> lotes, db::Query* adiante)
{
    // Each chunk leaves as soon as it is bound, none after one that could not
    // leave; every answer is taken, even after an error, before it goes on.
    db::Agenda agenda;
    for (Lote& lote : lotes) {
        db::Troca* t = nullptr;
        try {
            t = &agenda.pedir(lote.execucao());
        } catch (...) {
            t = &agenda.pedir(db::Troca{});
            t->erro = std::current_exception();
            break;
        }
        db::Agenda::enviar(*t);
        if (t->erro)
            break;
    }
    if (adiante)
        adiante->adiantar(linhasPorLote);
    agenda.aguardarTodas();
    agenda.lancarPrimeiroErro();
}

std::size_t lerLote(db::Query& origem, std::span<Lote> lotes)
{
    std::size_t n = 0;
    for (; n < linhasPorLote && !origem.eof(); ++n, origem.next())
        for (Lote& lote : lotes)
            lote.adicionar(origem);
    return n;
}

}  // namespace replication
