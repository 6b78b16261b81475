/*
 * Keeps the run history as one JSON object per line and turns its last lines into fixed-width text
 * of 80 columns. acrescentarAoHistorico creates the private folder, opens the file for appending
 * without following links, ends a line an earlier run left unterminated and writes the new line
 * unbuffered. lerUltimasExecucoes reads the file backwards in 64 KiB blocks until it has n
 * readable runs, and linhaDaExecucao formats each: start, command, result, duration, then the
 * branches in the chain's order and the errors that ended the run.
 */
#include "historico.h"

#include "rede/lojas.h"

#include "arquivos.h"
#include "replication/relatorio/relatorio.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <exception>
#include <utility>

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The columns of a run's first line; the branches go on the lines below it,
// from the second column, so that a run fits 80 columns.
constexpr int colunaDaData = 16, colunaDoComando = 13, colunaDoResultado = 10, colunaDaDuracao = 8;
// Branch and error lines are indented by the date column plus its two-space gap, 18 spaces.
const QString recuoDasFiliais(colunaDaData + 2, QLatin1Char(' '));
constexpr int largura = 80;

const QString ondeCorrigir =
    QStringLiteral("Confira se a pasta existe e aceita gravação, ou indique outro arquivo para o histórico nas "
                   "configurações. A execução não foi afetada.");

// The chain's own stores in their order, with the names the messages use:
// a JSON object keeps no order, and an old history line may lack a name. The
// stores a settings file adds come after them, by the names their lines keep.
const rede::Lojas filiaisDaRede = rede::Lojas::padrao();

// Shown in local time to the minute; a value Qt cannot parse is cut to its first 16 characters,
// its T made a space and padded, so the columns still line up.
QString quando(const QString& iso)
{
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    if (t.isValid())
        return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    QString s = iso.left(16);
    s.replace(QLatin1Char('T'), QLatin1Char(' '));
    return s.leftJustified(16);
}

// Prefers the stored seconds; an older line without them falls back to the span between inicio and
// fim, and anything unknown or negative shows as "? s". Right-aligned to 8 columns: 61.6 seconds
// rounds to "62 s" after four spaces.
QString duracao(const QJsonObject& o)
{
    double s = -1;
    if (o.value(QLatin1String("segundos")).isDouble()) {
        s = o.value(QLatin1String("segundos")).toDouble();
    } else {
        const QDateTime a = QDateTime::fromString(o.value(QLatin1String("inicio")).toString(), Qt::ISODate);
        const QDateTime b = QDateTime::fromString(o.value(QLatin1String("fim")).toString(), Qt::ISODate);
        if (a.isValid() && b.isValid())
            s = static_cast<double>(a.secsTo(b));
    }
    if (s < 0)
        return QStringLiteral("? s").rightJustified(colunaDaDuracao);
    return (QString::number(std::llround(s)) + QStringLiteral(" s")).rightJustified(colunaDaDuracao);
}

// A stored name wins; else the chain's name for the id, else the raw key.
QString nomeDaFilial(const QString& chave, const QJsonObject& f)
{
    QString nome = f.value(QLatin1String("nome")).toString();
    if (nome.isEmpty()) {
        nome = chave;
        if (const rede::Loja* l = filiaisDaRede.porId(chave.toStdString()))
            nome = q(l->nome);
    }
    return nome;
}

QString resultadoDaFilial(const QString& chave, const QJsonObject& f)
{
    return nomeDaFilial(chave, f) + QLatin1Char(' ') +
           q(replication::resultadoEmPalavras(f.value(QLatin1String("resultado")).toString().toStdString()));
}

// The chain's stores come first in the chain's order, then every other key in the object's own key
// order; a value that is not an object is skipped.
QStringList filiais(const QJsonObject& todas)
{
    QStringList partes;
    for (const rede::Loja& l : filiaisDaRede.todas()) {
        const QString chave = q(l.id);
        if (todas.value(chave).isObject())
            partes << resultadoDaFilial(chave, todas.value(chave).toObject());
    }
    for (auto it = todas.begin(); it != todas.end(); ++it) {
        const bool conhecida = filiaisDaRede.porId(it.key().toStdString()) != nullptr;
        if (!conhecida && it.value().isObject())
            partes << resultadoDaFilial(it.key(), it.value().toObject());
    }
    return partes;
}

// "Juazeiro concluída, Crato falhou, ..." in lines that fit, never breaking
// one branch's words apart.
QString linhasDasFiliais(const QStringList& partes)
{
    QString out, linha;
    for (qsizetype i = 0; i < partes.size(); ++i) {
        const QString parte = partes[i] + (i + 1 < partes.size() ? QStringLiteral(",") : QString());
        // A part starts a new line when the 18-space indent, the line so far, a joining space and
        // the part would pass 80 columns: 18 + 50 + 1 + 12 = 81 wraps. A part that is too long
        // alone still goes whole on its own line.
        if (!linha.isEmpty() && recuoDasFiliais.size() + linha.size() + 1 + parte.size() > largura) {
            out += QLatin1Char('\n') + recuoDasFiliais + linha;
            linha.clear();
        }
        linha += (linha.isEmpty() ? QString() : QStringLiteral(" ")) + parte;
    }
    if (!linha.isEmpty())
        out += QLatin1Char('\n') + recuoDasFiliais + linha;
    return out;
}

// A run that sent only what differs says so in its options; a line written
// before they were kept still has the tables' counts of equal rows.
bool soDiferencas(const QJsonObject& o)
{
    // A missing or non-array opcoes reads as empty, so such lines fall through to the check of the
    // tables.
    for (const QJsonValue& v : o.value(QLatin1String("opcoes")).toArray())
        if (v.toString() == QLatin1String("--so-diferencas"))
            return true;
    const QJsonObject todas = o.value(QLatin1String("filiais")).toObject();
    for (auto f = todas.begin(); f != todas.end(); ++f) {
        const QJsonObject tabelas = f.value().toObject().value(QLatin1String("tabelas")).toObject();
        for (auto t = tabelas.begin(); t != tabelas.end(); ++t)
            if (t.value().toObject().contains(QLatin1String("iguais")))
                return true;
    }
    return false;
}

// Why a run failed, below its branches: the error that ended it, else (a
// run that failed store by store) each failed store's own.
QString porQueFalhou(const QJsonObject& o)
{
    QStringList erros;
    // An erro on the run itself wins and hides the stores' own; those are gathered only when the
    // result is falhou, in the same chain-first order as the branch list.
    if (const QString e = o.value(QLatin1String("erro")).toString(); !e.isEmpty()) {
        erros << e;
    } else if (o.value(QLatin1String("resultado")).toString() == QLatin1String("falhou")) {
        const QJsonObject todas = o.value(QLatin1String("filiais")).toObject();
        auto daFilial = [&](const QString& chave, const QJsonObject& f) {
            if (const QString e = f.value(QLatin1String("erro")).toString(); !e.isEmpty())
                erros << nomeDaFilial(chave, f) + QStringLiteral(": ") + e;
        };
        for (const rede::Loja& l : filiaisDaRede.todas())
            if (todas.value(q(l.id)).isObject())
                daFilial(q(l.id), todas.value(q(l.id)).toObject());
        for (auto it = todas.begin(); it != todas.end(); ++it)
            if (!filiaisDaRede.porId(it.key().toStdString()) && it.value().isObject())
                daFilial(it.key(), it.value().toObject());
    }
    QString out;
    const std::string recuo = recuoDasFiliais.toStdString();
    // Each error is collapsed to single spaces and wrapped to 80 columns, its continuation lines
    // indented six more so that they sit under the text after "erro: ".
    for (const QString& e : erros)
        out += QLatin1Char('\n') +
               q(replication::quebrar(recuo + "erro: " + e.simplified().toStdString(), largura, recuo + "      "));
    return out;
}

}  // namespace

// A non-empty setting wins; else the user's generic data folder. An empty result means no place,
// which acrescentarAoHistorico reports as its first refusal.
QString caminhoDoHistorico(const std::optional<std::string>& doAjuste)
{
    if (doAjuste && !doAjuste->empty())
        return q(*doAjuste);
    const QString dados = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dados.isEmpty())
        return {};
    return dados + QStringLiteral("/replicador-lumiara/historico.jsonl");
}

bool acrescentarAoHistorico(const QString& caminho, const std::string& linha, std::string& erro)
{
    erro.clear();
    try {
        if (caminho.isEmpty()) {
            erro = "O histórico de execuções não foi gravado: este usuário não tem pasta de dados. Indique um "
                   "arquivo para o histórico nas configurações. A execução não foi afetada.";
            return false;
        }
        // The folder is created before the file is opened, since opening for appending creates
        // only the file.
        const QString pasta = QFileInfo(caminho).absolutePath();
        std::string motivo;
        if (!criarPastaPrivada(pasta.toStdString(), motivo)) {
            erro = ("O histórico de execuções não foi gravado: a pasta " + QDir::toNativeSeparators(pasta) +
                    " não pôde ser criada (" + q(motivo) + "). " + ondeCorrigir)
                       .toStdString();
            return false;
        }

        // Opened first: never through a link planted in its place, and
        // created readable by its owner only.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(abrirParaAcrescentar(caminho.toStdString(), motivo),
                                                          &std::fclose);
        if (!f) {
            erro = ("O histórico de execuções não foi gravado em " + QDir::toNativeSeparators(caminho) + ": " +
                    q(motivo) + ". " + ondeCorrigir)
                       .toStdString();
            return false;
        }

        // A line cut short by an earlier crash gets its end here, so that
        // this run's line stays a line of its own.
        bool quebraAntes = false;
        {
            // The last byte is read through a separate QFile; an empty or unreadable file counts
            // as ending in a line break, so nothing is added before the line.
            QFile antes(caminho);
            char ultimo = '\n';
            if (antes.open(QIODevice::ReadOnly) && antes.size() > 0 && antes.seek(antes.size() - 1) &&
                antes.getChar(&ultimo))
                quebraAntes = ultimo != '\n';
        }

        std::string dados;
        if (quebraAntes)
            dados += '\n';
        std::string texto = linha;
        // Carriage returns and line breaks inside the line become spaces, so that one run is one
        // line of the file.
        std::replace(texto.begin(), texto.end(), '\r', ' ');
        std::replace(texto.begin(), texto.end(), '\n', ' ');
        dados += texto;
        dados += '\n';

        // One write at the end of the file, so that two runs ending at once
        // do not mix their lines.
        std::setvbuf(f.get(), nullptr, _IONBF, 0);
        const bool escrito = std::fwrite(dados.data(), 1, dados.size(), f.get()) == dados.size();
        // errno is kept now, since the fclose below may overwrite it; when only the close fails,
        // the close's own errno is reported.
        const int falha = escrito ? 0 : errno;
        // release() gives the stream to this fclose so that the unique_ptr's deleter does not
        // close it a second time; a failing close counts as a failed write.
        if (std::fclose(f.release()) != 0 || !escrito) {
            erro = ("O histórico de execuções não foi gravado por inteiro em " + QDir::toNativeSeparators(caminho) +
                    ": " + q(std::strerror(falha ? falha : errno)) + ". " + ondeCorrigir)
                       .toStdString();
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        erro = std::string("O histórico de execuções não foi gravado: ") + e.what() + ". A execução não foi afetada.";
    } catch (...) {
        erro = "O histórico de execuções não foi gravado. A execução não foi afetada.";
    }
    return false;
}

// Column titles padded to the widths linhaDaExecucao uses, with "Filiais" on a second line at the
// branches' indent.
std::string cabecalhoDoHistorico()
{
    return (QStringLiteral("Início").leftJustified(colunaDaData + 2) +
            QStringLiteral("Comando").leftJustified(colunaDoComando + 1) +
            QStringLiteral("Resultado").leftJustified(colunaDoResultado + 1) +
            QStringLiteral("Duração").rightJustified(colunaDaDuracao) + QLatin1Char('\n') + recuoDasFiliais +
            QStringLiteral("Filiais"))
        .toStdString();
}

std::string linhaDaExecucao(const std::string& json)
{
    QJsonParseError falha{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &falha);
    // Empty for invalid JSON, a value that is not an object, or a line without a command;
    // lerUltimasExecucoes counts these as unreadable.
    if (falha.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    const QJsonObject o = doc.object();
    const QString comando = o.value(QLatin1String("comando")).toString();
    if (comando.isEmpty())
        return {};

    // A 16-character time, two spaces, the command padded to 13 and the result to 10, each
    // followed by a space, then the 8-character duration: 16+2+13+1+10+1+8 = 51 columns before any
    // suffix.
    QString t = quando(o.value(QLatin1String("inicio")).toString()) + QStringLiteral("  ") +
                comando.leftJustified(colunaDoComando) + QLatin1Char(' ') +
                q(replication::resultadoEmPalavras(o.value(QLatin1String("resultado")).toString().toStdString()))
                    .leftJustified(colunaDoResultado) +
                QLatin1Char(' ') + duracao(o);
    if (soDiferencas(o))
        t += QStringLiteral("  só diferenças");
    t += linhasDasFiliais(filiais(o.value(QLatin1String("filiais")).toObject()));
    t += porQueFalhou(o);
    return t.toStdString();
}

UltimasExecucoes lerUltimasExecucoes(const QString& caminho, int n)
{
    UltimasExecucoes r;
    try {
        // A missing file, or n of zero or less, gives no lines and no error: an empty history is
        // no failure.
        if (n <= 0 || !QFileInfo::exists(caminho))
            return r;
        QFile f(caminho);
        if (!f.open(QIODevice::ReadOnly)) {
            r.erro = ("O histórico " + QDir::toNativeSeparators(caminho) + " não pôde ser lido: " + f.errorString() +
                      ". Confira a permissão do arquivo.")
                         .toStdString();
            return r;
        }

        // Blank lines are skipped; a line linhaDaExecucao rejects adds to ilegiveis and does not
        // count toward n.
        auto considerar = [&](QByteArray linha) {
            linha = linha.trimmed();
            if (linha.isEmpty())
                return;
            std::string texto = linhaDaExecucao(linha.toStdString());
            if (texto.empty())
                ++r.ilegiveis;
            else
                r.linhas.push_back(std::move(texto));
        };

        // Backwards in blocks from the end: a history grows a line a night for
        // years, and only its last lines are asked for.
        constexpr qint64 bloco = 64 * 1024;
        constexpr qsizetype linhaLongaDemais = 16 * 1024 * 1024;
        // Lines are pushed from the end of the file, so r.linhas holds the newest run first.
        qint64 pos = f.size();
        QByteArray resto;  // the end of a line whose start lies further back
        while (static_cast<int>(r.linhas.size()) < n) {
            if (pos == 0) {
                // With the whole file read, what is left is its first line, which no line break
                // precedes.
                considerar(resto);  // the file's first line
                break;
            }
            const qint64 inicio = std::max<qint64>(0, pos - bloco);
            if (!f.seek(inicio)) {
                r.erro = ("O histórico " + QDir::toNativeSeparators(caminho) + " não pôde ser lido: " +
                          f.errorString() + ".")
                             .toStdString();
                break;
            }
            const QByteArray dados = f.read(pos - inicio);
            if (dados.size() != pos - inicio) {
                r.erro = ("O histórico " + QDir::toNativeSeparators(caminho) + " não pôde ser lido: " +
                          f.errorString() + ".")
                             .toStdString();
                break;
            }
            pos = inicio;
            // resto now holds the new block followed by the unfinished tail of the previous pass,
            // so a line split across two blocks is joined here.
            resto.prepend(dados);

            // Every line that starts after a line break in hand is whole.
            qsizetype fim = resto.size();
            while (fim > 0 && static_cast<int>(r.linhas.size()) < n) {
                // Searching back from fim - 1 finds the break before the current line. For
                // "a\nbc\nde" with fim 7 it finds 4 and takes "de", then from fim 4 takes "bc";
                // "a" stays in resto.
                const qsizetype quebra = resto.lastIndexOf('\n', fim - 1);
                if (quebra < 0)
                    break;
                considerar(resto.mid(quebra + 1, fim - quebra - 1));
                fim = quebra;
            }
            resto.truncate(fim);
            // A tail over 16 MiB with no line break yet ends the scan as one unreadable line,
            // bounding the memory resto may hold.
            if (resto.size() > linhaLongaDemais) {
                // Not a run's line; nothing before it is read.
                ++r.ilegiveis;
                break;
            }
        }
    } catch (const std::exception& e) {
        r.erro = std::string("O histórico não pôde ser lido: ") + e.what();
    }
    return r;
}

// Only the formatted lines; the read error and the count of unreadable lines are dropped.
std::vector<std::string> ultimasExecucoes(const QString& caminho, int n)
{
    return lerUltimasExecucoes(caminho, n).linhas;
}
