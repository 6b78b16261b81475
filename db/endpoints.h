#pragma once

#include "batch.h"
#include "connection.h"
#include "query.h"

#include <string>

namespace db {

// Every connection and query object of the program, alive as long as the
// window (or the headless front end) that owns them. Nothing connects here:
// each connection opens on its first use. Endpoints are read from the
// settings file, one group each.
struct Componentes {
    explicit Componentes(const std::string& settingsFile);
    Componentes(const Componentes&) = delete;
    Componentes& operator=(const Componentes&) = delete;

    // Points every connection at another settings file (closed ones only
    // notice on their next connect).
    void setSettingsFile(const std::string& file);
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

}  // namespace db
