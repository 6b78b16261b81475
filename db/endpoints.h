#pragma once

#include <string>
#include <vector>

namespace db {

// The effective endpoint of one settings group, as --mostrar-config prints
// it. Never holds a password.
struct EndpointDescription {
    std::string group;      // "central", "crato-lote", ...
    std::string server;     // "Central", "Crato", ... as the messages name it
    bool present = false;   // the file has the group; the rest is meaningless when not
    std::string host, port, socket, database, user, charset;
    bool tls = false;          // TLS required (some ssl-*/tls-* key set)
    bool tlsVerified = false;  // the server's certificate verified (a CA given)
    unsigned readTimeout = 0, writeTimeout = 0;
};

// A settings group and the server it stands for: {"crato-lote", "Crato"}.
struct Grupo {
    std::string group;
    std::string server;
};

// The groups `grupos`, read from `file` with its includes. Throws
// SettingsError for a file that cannot be used (malformed, unsafe); a group
// that is missing is described as such.
std::vector<EndpointDescription> describeEndpoints(const std::string& file, const std::vector<Grupo>& grupos);

// One block per group, in Portuguese, e.g.
//   [crato] Crato
//     servidor: crato.loja.example:3306
//     banco: beleza  usuário: root  conjunto de caracteres: utf8mb4
//     TLS: sim, certificado verificado  tempo-limite: leitura 300 s, escrita 300 s
std::string formatEndpoints(const std::string& file, const std::vector<EndpointDescription>& endpoints);

}  // namespace db
