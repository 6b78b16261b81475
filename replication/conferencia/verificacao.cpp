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

ResultadoVerificacao verificar(rede::Rede& rede, const std::vector<std::string>& filiais, Tela& tela,
                               const std::vector<std::string>& tabelas)
{
    ResultadoVerificacao r{comparar(rede, filiais, tabelas, tela, "VERIFICANDO ")};
    tela.setStatus("VERIFICAÇÃO CONCLUÍDA");
    tela.processMessages();
    return r;
}

}  // namespace replication
