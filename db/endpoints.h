#pragma once

#include "batch.h"
#include "connection.h"
#include "query.h"

#include <string>
#include <vector>

namespace db {

// Every connection and query object of the program, alive as long as the
// window (or the headless front end) that owns them. Nothing connects here:
// each connection opens on its first use. Endpoints are read from the
// settings file, one group each.
struct Componentes {
    explicit Componentes(const std::string& settingsFile);
    Componentes(const Componentes&) = delete;
    Componentes& operator=(const Componentes&) = delete;

    const std::string& settingsFile() const { return settingsFile_; }

    std::string settingsFile_;

    // Main set: the head office and the four branches.
    Connection Origem;
    Connection Juazeiro;
    Connection Crato;
    Connection SaoPedro;
    Connection CD;

    // Second set: the same three branch servers under their own account
    // settings, used only by the price item refresh.
    Connection ConCRATO;
    Connection ConJUAZEIRO;
    Connection ConSAOPEDRO;

    // Head-office readers with their preset statements.
    Query qryProduto;
    Query qryBarras;
    Query qrySecao;
    Query qryTabelas;
    Query qryTabelaItens;
    Query qryFornec;
    Query qryMarca;
    Query qryPromocao;

    // One statement holder per branch.
    Query qryJuazeiro;
    Query qryCrato;
    Query qrySaoPedro;
    Query qryCD;

    // Batched statements over the second set.
    BatchQuery qryComando;
};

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

// Every group the program uses (the main set, then the second set), read
// from `file` with its includes. Throws SettingsError for a file that cannot
// be used (malformed, unsafe); a group that is missing is described as such.
std::vector<EndpointDescription> describeEndpoints(const std::string& file);

// One block per group, in Portuguese, e.g.
//   [crato] Crato
//     servidor: crato.loja.example:3306
//     banco: beleza  usuário: root  conjunto de caracteres: utf8mb4
//     TLS: sim, certificado verificado  tempo-limite: leitura 300 s, escrita 300 s
std::string formatEndpoints(const std::string& file, const std::vector<EndpointDescription>& endpoints);

}  // namespace db
