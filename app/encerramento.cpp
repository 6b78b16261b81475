/*
 * Ends a command in a fixed order through a FrenteDoComando (the error, the report, the history
 * line, then the stores' warnings) and returns the report's status, raised when the history cannot
 * be written.
 */
#include "encerramento.h"

#include "app/historico.h"
#include "replication/relatorio/saidas.h"

#include <algorithm>

int encerrarComando(const replication::Relatorio& r, const std::exception_ptr& erro,
                    const std::optional<std::string>& historico, FrenteDoComando& frente)
{
    if (erro) {
        try {
            // Rethrown only to reach a std::exception; an exception of any other type is dropped
            // without a word and the steps below still run.
            std::rethrow_exception(erro);
        } catch (const std::exception& e) {
            frente.falhou(e);
        } catch (...) {
        }
    }
    frente.relatorio(r);
    int saida = r.saida;
    if (std::string motivo; !acrescentarAoHistorico(caminhoDoHistorico(historico), r.linhaDeHistorico(), motivo)) {
        frente.aviso(motivo);
        saida = std::max(saida, int(replication::saidaAvisos));
    }
    if (erro && !frente.avisosAposErro())
        return saida;
    if (const std::string avisos = replication::textoDosAvisos(r); !avisos.empty())
        frente.aviso(avisos);
    return saida;
}
