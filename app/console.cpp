#include "console.h"

#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

UINT paginaDeSaidaAnterior = 0;
UINT paginaDeEntradaAnterior = 0;

// The console is shared with the prompt that started us: leave it with the
// code pages it had.
void restaurarPaginas()
{
    if (paginaDeSaidaAnterior)
        SetConsoleOutputCP(paginaDeSaidaAnterior);
    if (paginaDeEntradaAnterior)
        SetConsoleCP(paginaDeEntradaAnterior);
}

// A handle inherited from the parent's redirection (a file, a pipe) is kept.
bool jaTemDestino(DWORD qual)
{
    HANDLE h = GetStdHandle(qual);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void prepararConsole()
{
    const bool saida = jaTemDestino(STD_OUTPUT_HANDLE);
    const bool erros = jaTemDestino(STD_ERROR_HANDLE);
    const bool entrada = jaTemDestino(STD_INPUT_HANDLE);
    if (!(saida && erros && entrada) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!saida)
            std::freopen("CONOUT$", "w", stdout);
        if (!erros)
            std::freopen("CONOUT$", "w", stderr);
        if (!entrada)
            std::freopen("CONIN$", "r", stdin);
    }
    if (GetConsoleWindow() != nullptr) {
        paginaDeSaidaAnterior = GetConsoleOutputCP();
        paginaDeEntradaAnterior = GetConsoleCP();
        SetConsoleOutputCP(CP_UTF8);
        SetConsoleCP(CP_UTF8);
        std::atexit(restaurarPaginas);
    }
}

#else

void prepararConsole() {}

#endif
