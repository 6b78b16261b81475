/*
 * Compares the given tables on the given branches under the status prefix "VERIFICANDO ", then
 * reports completion on the screen. The result counts as equal only when every compared table of
 * every branch is equal.
 */
#include "verificacao.h"

namespace replication {

bool ResultadoVerificacao::igual() const
{
    for (const ComparacaoDaFilial& f : filiais)
        for (const Comparacao& t : f.tabelas)
            if (!t.igual())
                return false;
    return true;
}

ResultadoVerificacao verificar(db::Componentes& c, const std::vector<std::string>& filiais, Tela& tela,
                               const std::vector<std::string>& tabelas)
{
    ResultadoVerificacao r{comparar(c, filiais, tabelas, tela, "VERIFICANDO ")};
    tela.setStatus("VERIFICAÇÃO CONCLUÍDA");
    tela.processMessages();
    return r;
}

}  // namespace replication
