#include "arquivos.h"

#include "db/escrita.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string descricao(int erro) { return std::strerror(erro); }

// The folder of a path and its last component ("relatorio.json" -> ".").
std::string pastaDe(const std::string& caminho)
{
#ifdef _WIN32
    const std::size_t barra = caminho.find_last_of("/\\");
#else
    const std::size_t barra = caminho.rfind('/');
#endif
    if (barra == std::string::npos)
        return ".";
    return barra == 0 ? caminho.substr(0, 1) : caminho.substr(0, barra);
}

#ifdef _WIN32

std::wstring largo(const std::string& utf8) { return QString::fromStdString(utf8).toStdWString(); }

// A name that is a link (a symbolic link or a junction): refused.
bool ehLink(const std::string& caminho)
{
    const DWORD a = GetFileAttributesW(largo(caminho).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

int abrirDescritor(const std::string& caminho, int modos)
{
    int fd = -1;
    _wsopen_s(&fd, largo(caminho).c_str(), modos | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    return fd;
}

#else

bool ehLink(const std::string& caminho)
{
    struct stat s{};
    return ::lstat(caminho.c_str(), &s) == 0 && S_ISLNK(s.st_mode);
}

#endif

std::string semGravar(const std::string& caminho, const std::string& motivo)
{
    return "Não foi possível gravar o relatório em " + caminho + ": " + motivo + ".";
}

const char* ehUmLink = "é um link simbólico (o relatório nunca segue um)";
const char* naoEhComum = "não é um arquivo comum (um pipe ou um dispositivo): só se grava em arquivos comuns";

// An existing name that is no regular file (a device, a pipe): refused.
bool ehEspecial(const std::string& caminho)
{
#ifdef _WIN32
    (void)caminho;
    return false;
#else
    struct stat s{};
    return ::lstat(caminho.c_str(), &s) == 0 && !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode) && !S_ISLNK(s.st_mode);
#endif
}

}  // namespace

bool naoEhArquivoComum(const std::string& caminho)
{
    return ehEspecial(caminho);
}

std::string motivoParaNaoGravar(const std::string& caminho)
{
    if (caminho.empty())
        return "O caminho do relatório está vazio.";
    if (ehLink(caminho))
        return semGravar(caminho, ehUmLink);
#ifdef _WIN32
    const DWORD a = GetFileAttributesW(largo(caminho).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
        return semGravar(caminho, "é uma pasta");
    const DWORD p = GetFileAttributesW(largo(pastaDe(caminho)).c_str());
    if (p == INVALID_FILE_ATTRIBUTES || !(p & FILE_ATTRIBUTE_DIRECTORY))
        return semGravar(caminho, "a pasta " + pastaDe(caminho) + " não existe");
    return {};
#else
    struct stat s{};
    if (::stat(caminho.c_str(), &s) == 0 && S_ISDIR(s.st_mode))
        return semGravar(caminho, "é uma pasta");
    // Refused when written (status 5 then), never opened here: the run a
    // scheduler started is not lost for the report's name.
    if (ehEspecial(caminho))
        return {};
    const std::string pasta = pastaDe(caminho);
    if (::stat(pasta.c_str(), &s) != 0)
        return semGravar(caminho, "a pasta " + pasta + " não existe");
    if (!S_ISDIR(s.st_mode))
        return semGravar(caminho, pasta + " não é uma pasta");
    // The report is written beside its name and renamed into place.
    if (::access(pasta.c_str(), W_OK | X_OK) != 0)
        return semGravar(caminho, "a pasta " + pasta + " não aceita arquivos novos (" + descricao(errno) + ")");
    return {};
#endif
}

std::string gravarInteiro(const std::string& caminho, const std::string& texto)
{
    if (ehLink(caminho))
        return semGravar(caminho, ehUmLink);
#ifdef _WIN32
    const std::string temporario = caminho + ".gravando";
    const int fd = abrirDescritor(temporario, _O_WRONLY | _O_CREAT | _O_TRUNC);
    if (fd < 0)
        return semGravar(caminho, descricao(errno));
    int erro = db::escreverTudo(fd, texto);
    if (_commit(fd) != 0 && !erro)
        erro = errno;
    if (_close(fd) != 0 && !erro)
        erro = errno;
    if (erro) {
        _wunlink(largo(temporario).c_str());
        return semGravar(caminho, descricao(erro));
    }
    if (!MoveFileExW(largo(temporario).c_str(), largo(caminho).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        _wunlink(largo(temporario).c_str());
        return semGravar(caminho, "o arquivo não pôde ser substituído (erro " + std::to_string(GetLastError()) + ")");
    }
    return {};
#else
    // A pipe or a device put at the name during the run: refused, never
    // opened (the rename below would replace the name, never write into it).
    if (ehEspecial(caminho))
        return semGravar(caminho, naoEhComum);
    std::string modelo = caminho + ".XXXXXX";
    const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);  // created 0600, never an existing name
    if (fd < 0)
        return semGravar(caminho, descricao(errno));
    int erro = db::escreverTudo(fd, texto);
    if (!erro && ::fsync(fd) != 0)
        erro = errno;
    if (::close(fd) != 0 && !erro)
        erro = errno;
    // rename() replaces the name itself: a link planted meanwhile is
    // replaced, never followed.
    if (!erro && ::rename(modelo.c_str(), caminho.c_str()) != 0)
        erro = errno;
    if (erro) {
        ::unlink(modelo.c_str());
        return semGravar(caminho, descricao(erro));
    }
    return {};
#endif
}

std::FILE* abrirParaAcrescentar(const std::string& caminho, std::string& erro)
{
    erro.clear();
    if (ehLink(caminho)) {
        erro = "é um link simbólico (nunca seguido)";
        return nullptr;
    }
#ifdef _WIN32
    const int fd = abrirDescritor(caminho, _O_WRONLY | _O_APPEND | _O_CREAT);
    if (fd < 0) {
        erro = descricao(errno);
        return nullptr;
    }
    // A device name (NUL, CON, COM1) or a pipe: no file on a disk.
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != FILE_TYPE_DISK) {
        erro = "não é um arquivo comum (um pipe ou um dispositivo)";
        _close(fd);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "ab");
    if (!f) {
        erro = descricao(errno);
        _close(fd);
    }
    return f;
#else
    // Opened without waiting (a pipe with no reader would hold the run),
    // then checked on what was opened: a regular file only.
    const int fd =
        ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        erro = errno == ELOOP ? "é um link simbólico (nunca seguido)"
               : errno == ENXIO ? "não é um arquivo comum (um pipe ou um dispositivo)"
                                : descricao(errno);
        return nullptr;
    }
    struct stat s{};
    if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        erro = "não é um arquivo comum (um pipe ou um dispositivo)";
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "ab");
    if (!f) {
        erro = descricao(errno);
        ::close(fd);
    }
    return f;
#endif
}

bool criarPastaPrivada(const std::string& pasta, std::string& erro)
{
    erro.clear();
    if (pasta.empty())
        return true;
#ifdef _WIN32
    // The user's own data folder; its permissions come from the profile.
    if (!CreateDirectoryW(largo(pasta).c_str(), nullptr) && GetLastError() == ERROR_PATH_NOT_FOUND) {
        if (!criarPastaPrivada(pastaDe(pasta), erro))
            return false;
        CreateDirectoryW(largo(pasta).c_str(), nullptr);
    }
    const DWORD a = GetFileAttributesW(largo(pasta).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
        erro = "a pasta não pôde ser criada";
        return false;
    }
    return true;
#else
    struct stat s{};
    if (::stat(pasta.c_str(), &s) == 0) {
        if (S_ISDIR(s.st_mode))
            return true;
        erro = pasta + " não é uma pasta";
        return false;
    }
    const std::string acima = pastaDe(pasta);
    if (acima != pasta && !criarPastaPrivada(acima, erro))
        return false;
    if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) {
        erro = descricao(errno);
        return false;
    }
    return true;
#endif
}
