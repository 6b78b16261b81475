/*
 * Turns requested settings groups of one option file into endpoint descriptions, then formats them
 * as a Portuguese report. describeEndpoints reads the file once and builds one description per
 * requested group, in the order given, copying each group's effective values and whether the group
 * is present. formatEndpoints renders one block per description and shortens an absent group to a
 * single line.
 */
#include "endpoints.h"

#include "error.h"
#include "settings.h"

namespace db {

std::vector<EndpointDescription> describeEndpoints(const std::string& file, const std::vector<Grupo>& grupos)
{
    // An empty file name is first passed to checkSettings with the central group, before
    // readOptionFile ever sees it.
    if (file.empty())
        checkSettings({file, "central"});  // says where the file is looked for
    // Read once, outside the loop, so every group is resolved against the same parsed contents.
    const OptionFile options = readOptionFile(file);
    std::vector<EndpointDescription> out;
    for (const auto& [grupo, servidor] : grupos) {
        const EffectiveEndpoint e = effectiveEndpoint(options, grupo);
        EndpointDescription d;
        d.group = grupo;
        d.server = servidor;
        d.present = e.present;
        d.host = e.host;
        d.port = e.port;
        d.socket = e.socket;
        d.database = e.database;
        d.user = e.user;
        d.charset = e.charset;
        d.tls = e.tls;
        d.tlsVerified = e.tlsVerified;
        d.readTimeout = e.readTimeout;
        d.writeTimeout = e.writeTimeout;
        out.push_back(std::move(d));
    }
    return out;
}

std::string formatEndpoints(const std::string& file, const std::vector<EndpointDescription>& endpoints)
{
    std::string out = "Configurações lidas de " + file + "\n";
    for (const EndpointDescription& d : endpoints) {
        out += "\n[" + d.group + "] " + d.server + "\n";
        if (!d.present) {
            out += "  grupo ausente\n";
            continue;
        }
        out += "  servidor: " + (d.host.empty() ? std::string("(não informado)") : d.host) + ":" + d.port;
        if (!d.socket.empty())
            out += "  socket: " + d.socket;
        out += "\n  banco: " + d.database + "  usuário: " + d.user + "  conjunto de caracteres: " + d.charset + "\n";
        out += std::string("  TLS: ") + (d.tls ? (d.tlsVerified ? "sim, certificado verificado" : "sim, sem verificar o certificado") : "não");
        out += "  tempo-limite: leitura " + std::to_string(d.readTimeout) + " s, escrita "
               + std::to_string(d.writeTimeout) + " s\n";
    }
    return out;
}

}  // namespace db
