/*
 * Runs the comparison for the chosen branches and tables and reads its outcome. verificar wraps
 * comparar with the verification's status prefix and closing status, igual reduces every table to
 * one yes or no, and textoDosExemplos turns each table's sample keys into lines for a terminal.
 */
#include "verificacao.h"

namespace replication {

// Stops at the first table that differs; a result with no branches or no tables counts as in line.
bool ResultadoVerificacao::igual() const
{
    for (const ComparacaoDaFilial& f : filiais)
        for (const Comparacao& t : f.tabelas)
            if (!t.igual())
                return false;
    return true;
}

ResultadoVerificacao verificar(rede::Rede& rede, const std::vector<std::string>& filiais, Tela& tela,
                               const std::vector<std::string>& tabelas)
{
    ResultadoVerificacao r{comparar(rede, filiais, tabelas, tela, "VERIFICANDO ")};
    tela.setStatus("VERIFICAÇÃO CONCLUÍDA");
    tela.processMessages();
    return r;
}

std::string textoDosExemplos(const ResultadoVerificacao& r)
{
    std::string linhas;
    for (const ComparacaoDaFilial& f : r.filiais)
        for (const Comparacao& c : f.tabelas) {
            if (c.exemplos.empty())
                continue;
            std::string linha = "  " + f.nome + ", " + c.tabela + ":";
            for (std::size_t i = 0; i < c.exemplos.size(); ++i)
                linha += (i ? ", " : " ") + c.exemplos[i];
            linhas += linha + "\n";
        }
    // The heading is added only when some line was written, so a result in line gives an empty
    // string.
    return linhas.empty() ? linhas : "Primeiros códigos diferentes ou em falta:\n" + linhas;
}

}  // namespace replication
