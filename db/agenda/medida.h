#pragma once

// How large a group of what travels to a server may be: every limit on rows
// and bytes of the program, in one place. The bytes come from each server's
// own limit (its max_allowed_packet, read when the session opens), so a
// server that takes less gets smaller groups, and nothing else in the
// program sizes a group on its own.

#include <cstddef>
#include <string_view>
#include <vector>

namespace db {

class Connection;

// Rows gathered before they travel.
inline constexpr std::size_t linhasPorLote = 1000;     // a reload's chunk for a branch (one prepared execution)
inline constexpr std::size_t linhasPorRemessa = 500;   // a remessa of the copy by key
inline constexpr std::size_t linhasPorLeitura = 1000;  // a page the verification reads from the head office
// Rows of blocks whose digests differ gathered before the branches' own rows
// of them are asked for, when only what differs is sent (their head-office
// values are held meanwhile).
inline constexpr std::size_t linhasPorComparacao = 10 * linhasPorLote;
// Rows of a head-office stream read ahead of the walk while the branches
// work (db::Query::adiantar): what a remessa or a reload's chunk takes.
inline constexpr std::size_t linhasAdiante = linhasPorLote;
// Rows of a head-office stream kept in memory (db::Query::setFluxo): the copy
// by key goes back over its remessa, so it holds two of them, and the rows
// read ahead.
inline constexpr std::size_t linhasNaJanela = 2 * linhasPorRemessa + 2 + linhasAdiante;

// The bytes a group may take on one server.
struct Medida {
    std::size_t troca = 0;      // one exchange: the server's max_allowed_packet less the packet's header
    std::size_t instrucao = 0;  // the largest statement that fits in an exchange on its own
    std::size_t fila = 0;       // statements waiting in a transaction leave once they reach it
    std::size_t insercao = 0;   // a multi-row insert of the copy by key is closed once it reaches it
    std::size_t rodada = 0;     // the statements of one exchange of the copy by key
    std::size_t carga = 0;      // one multi-row insert of the verification's load
};

// The sizes for the server of `c` (connecting when needed).
Medida medida(Connection& c);

// Cuts `n` items (item i costs `custo(i)` bytes) into runs of consecutive
// ones that each take at most `limite` bytes, `cabeca` bytes of every run
// included; returns where each run begins. An item that could never fit
// gets a run of its own: whoever sends it raises the error that names the
// sizes.
template <class Custo>
std::vector<std::size_t> agrupar(std::size_t n, std::size_t limite, Custo&& custo, std::size_t cabeca = 0)
{
    std::vector<std::size_t> inicios;
    std::size_t tamanho = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = custo(i);
        if (inicios.empty() || tamanho + k > limite) {
            inicios.push_back(i);
            tamanho = cabeca;
        }
        tamanho += k;
    }
    return inicios;
}

// The same for statements of a text exchange with the server of `c` (the
// text of statement i is `texto(i)`), in `teto` bytes when one is given.
std::size_t custoDaInstrucao(std::string_view sql);
std::size_t limiteDaTroca(Connection& c);
template <class Texto>
std::vector<std::size_t> agruparInstrucoes(Connection& c, std::size_t n, Texto&& texto, std::size_t teto = 0)
{
    std::size_t limite = limiteDaTroca(c);
    if (teto && teto < limite)
        limite = teto;
    return agrupar(n, limite, [&](std::size_t i) { return custoDaInstrucao(texto(i)); });
}

}  // namespace db
