#pragma once

namespace replication {

// The program's exit statuses, one table for every command and front end.
enum Saida : int {
    saidaSucesso = 0,         // the command's own success text was reached
    saidaCancelado = 1,       // cancelled or unanswered
    saidaUso = 2,             // bad command line (nothing connected)
    saidaSemConexao = 3,      // a server could not be reached at the start (nothing written)
    saidaErro = 4,            // an error during the run (what was finished stays, every table whole)
    saidaAvisos = 5,          // finished, with warnings from a store
    saidaConfiguracao = 6,    // the settings were refused (nothing connected)
    saidaOcupado = 7,         // another run holds the chain
    saidaSeguranca = 8,       // stopped by a safety check before writing
    saidaDiferencas = 9,      // a verification found differences
};

}  // namespace replication
