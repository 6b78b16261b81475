#pragma once

// The end of a command that writes, one for both front ends: its error told,
// its report shown and kept in the run history, what the stores did not keep
// as sent told, and the exit status. What each step looks like is the front
// end's; which steps, in which order, and the status are written here once.

#include "replication/relatorio/relatorio.h"

#include <exception>
#include <optional>
#include <string>

// How a front end shows the steps of a command's end.
class FrenteDoComando {
public:
    virtual ~FrenteDoComando() = default;
    // The error the command stopped on, before its report.
    virtual void falhou(const std::exception& e) = 0;
    // The report of the run.
    virtual void relatorio(const replication::Relatorio& r) = 0;
    // A warning of the program's own.
    virtual void aviso(const std::string& texto) = 0;
    // Whether what the stores did not keep as sent is told after an error
    // too (the window tells it only after the command's success text).
    virtual bool avisosAposErro() const { return true; }
};

// Ends a command whose run left `relatorio` and, when it stopped on one,
// `erro`; `historico` is the run history's file as the settings name it.
// Returns the exit status: the report's, and at least that of a run with
// warnings when the history could not be written.
int encerrarComando(const replication::Relatorio& relatorio, const std::exception_ptr& erro,
                    const std::optional<std::string>& historico, FrenteDoComando& frente);
