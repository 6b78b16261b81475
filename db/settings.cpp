#include "settings.h"

#include "error.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace db {

namespace fs = std::filesystem;

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string trim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

std::string userSettingsPath()
{
#ifdef _WIN32
    std::string base = env("APPDATA");
    if (base.empty())
        return {};
    return (fs::path(base) / "replicador-lumiara" / "replicador.cnf").string();
#else
    std::string base = env("XDG_CONFIG_HOME");
    if (base.empty()) {
        std::string home = env("HOME");
        if (home.empty())
            return {};
        base = (fs::path(home) / ".config").string();
    }
    return (fs::path(base) / "replicador-lumiara" / "replicador.cnf").string();
#endif
}

std::string systemSettingsPath()
{
#ifdef _WIN32
    std::string base = env("PROGRAMDATA");
    if (base.empty())
        return {};
    return (fs::path(base) / "replicador-lumiara" / "replicador.cnf").string();
#else
    return "/etc/replicador-lumiara/replicador.cnf";
#endif
}

std::string locateSettingsFile(const std::optional<std::string>& explicitPath)
{
    if (explicitPath && !explicitPath->empty())
        return *explicitPath;
    std::string fromEnv = env("REPLICADOR_CONFIG");
    if (!fromEnv.empty())
        return fromEnv;
    std::error_code ec;
    for (const std::string& candidate : {userSettingsPath(), systemSettingsPath()})
        if (!candidate.empty() && fs::exists(candidate, ec))
            return candidate;
    return {};
}

void checkSettings(const EndpointSettings& settings)
{
    if (settings.file.empty())
        throw SettingsError("Nenhum arquivo de configuração encontrado. Informe-o com --config ARQUIVO "
                            "ou na variável REPLICADOR_CONFIG, ou crie " + userSettingsPath()
                            + " a partir de config/replicador.cnf.example.");
    std::error_code ec;
    if (!fs::is_regular_file(settings.file, ec))
        throw SettingsError("O arquivo de configuração " + settings.file + " não existe ou não é um arquivo.");
    std::ifstream in(settings.file, std::ios::binary);
    if (!in)
        throw SettingsError("Não foi possível ler o arquivo de configuração " + settings.file + ".");

    // Only looks for section headers and password keys; the client library
    // does the real reading.
    bool hasPassword = false, hasGroup = false, hasInclude = false;
    const std::string wanted = lower(settings.group);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';')
            continue;
        if (t[0] == '[') {
            std::size_t close = t.find(']');
            if (close != std::string::npos && lower(trim(t.substr(1, close - 1))) == wanted)
                hasGroup = true;
        } else if (t[0] == '!') {
            hasInclude = true;
        } else {
            std::string key = lower(trim(t.substr(0, t.find('='))));
            if (key == "password" || key == "pass" || key == "passwd")
                hasPassword = true;
        }
    }

#ifndef _WIN32
    struct stat st {};
    if (hasPassword && ::stat(settings.file.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
        throw SettingsError("O arquivo de configuração " + settings.file
                            + " guarda senha e pode ser lido por outros usuários. Corrija com: chmod 600 "
                            + settings.file);
#endif
    if (!hasGroup && !hasInclude)
        throw SettingsError("O arquivo de configuração " + settings.file + " não tem o grupo [" + settings.group + "].");
}

}  // namespace db
