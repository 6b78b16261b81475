#pragma once

// The files the program writes for the operator: the report (--relatorio),
// the log (--log) and the run history. They often live in shared folders
// (/tmp, /var/log), so no one else may point them elsewhere: each is created
// readable and writable by its owner only, a name that is a symbolic link is
// refused and never followed, and a report replaces the previous one whole
// (written beside it, then renamed over it), so that a reader never sees
// half of one. Paths are UTF-8 on every platform.

#include <cstdio>
#include <string>

// Why a whole file could not be written at `caminho` (its folder missing or
// closed to new files, the name a symbolic link or a folder); empty when it
// can. Checked before anything is contacted. These files are regular files
// only: a name that is a pipe or a device (then, or by the time it is
// written) is refused when written, never opened, and the run ends with
// status 5 at least, saying so on standard error.
std::string motivoParaNaoGravar(const std::string& caminho);

// Whether the name exists as something else than a regular file or a
// folder (a pipe, a device).
bool naoEhArquivoComum(const std::string& caminho);

// Writes `texto` as the whole file `caminho` (see above). Empty when it was
// written whole; else a Portuguese text naming the file and the reason.
std::string gravarInteiro(const std::string& caminho, const std::string& texto);

// Opens `caminho` for appending, created when missing (mode 0600), never
// through a symbolic link, never waiting for a pipe's reader, and only when
// what was opened is a regular file. Null with the reason in `erro` when it
// cannot.
std::FILE* abrirParaAcrescentar(const std::string& caminho, std::string& erro);

// Creates the folder and the missing ones above it, each readable by its
// owner only. False with the reason in `erro`.
bool criarPastaPrivada(const std::string& pasta, std::string& erro);
