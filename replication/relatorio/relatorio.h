#pragma once

// What a command did, per store: rows inserted, updated and deleted per
// table, data-changing warnings, the time each store took and how it ended;
// for the command its start, end, options and outcome. The same report is
// printed as a table, written as JSON (--relatorio), kept as one line of the
// run history and shown in the window.

#include "replication/tela.h"

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace replication {

class Json;

struct ContagemDaTabela {
    std::uint64_t inseridas = 0;
    std::uint64_t atualizadas = 0;  // rows changed, as the server counts them
    std::uint64_t apagadas = 0;
    std::uint64_t avisos = 0;       // data-changing warnings
    // A run that sends only what differs: the rows found equal and left
    // untouched, and the chunks of rows compared equal (not sent) and sent.
    std::uint64_t iguais = 0;
    std::uint64_t blocosIguais = 0;
    std::uint64_t blocosEnviados = 0;
    // What it decided to send (the JSON's plano; a preview's counts).
    Planejados plano{};

    bool vazia() const
    {
        return !inseridas && !atualizadas && !apagadas && !avisos && !iguais && !blocosIguais && !blocosEnviados &&
               plano.nenhum();
    }
    // Adds what a comparison found.
    void somar(const Comparados& c)
    {
        iguais += c.iguais;
        blocosIguais += c.blocosIguais;
        blocosEnviados += c.blocosEnviados;
        plano.somar(c.plano);
    }
};

// What a branch holds of a copy by key (products, price tables) that
// stopped: for one table, the first and the last key it has for certain;
// `talvezAte` the last key of rows whose commit's answer was lost (the
// branch may hold them, or not).
struct Recebidas {
    std::string tabela;
    std::string primeira, ultima;
    std::string talvezAte;
};

struct RelatorioDaFilial {
    std::string chave;      // "juazeiro", "crato", "saopedro", "cd"
    std::string nome;       // "Juazeiro", "Crato", "São Pedro", "CD"
    // concluido, avisos, falhou, nao_marcada, nao_alcancada (never contacted),
    // intocada (contacted, nothing written: the command stopped elsewhere);
    // after a failure elsewhere, parcial (it holds part of the run),
    // desconhecido (the answer to one of its commits was lost)
    std::string resultado;
    double segundos = 0;
    std::string erro;       // the error, when it failed here
    std::vector<std::pair<std::string, ContagemDaTabela>> tabelas;  // in the order first written
    // The first data-changing warnings, as "cadprod: Data truncated for
    // column 'descricao' at row 1" (at most `exemplosPorFilial`).
    std::vector<std::string> primeirosAvisos{};
    static constexpr std::size_t exemplosPorFilial = 3;
    std::vector<Recebidas> recebidas{};  // after a failure, per table copied by key

    ContagemDaTabela& tabela(std::string_view nome);
    const ContagemDaTabela* tabela(std::string_view nome) const;
    std::uint64_t avisos() const;
};

struct Relatorio {
    std::string comando;    // atualizar, fornecedores, marcas, itens
    std::string inicio;     // ISO 8601 local time with offset
    std::string fim;
    double segundos = 0;
    std::string resultado;  // concluido, avisos, falhou, cancelado
    int saida = 0;          // the program's exit status
    std::string erro;       // the error that ended the command, with where it happened
    std::vector<std::string> opcoes;  // as on the command line: "--filiais=crato,cd", "--sem-precos"
    std::vector<RelatorioDaFilial> filiais;  // the branches the command serves, in the chain's order
    // The run sent only what differs: each table tells what it found equal
    // (the JSON's iguais, blocos_iguais and blocos_enviados; absent from the
    // report of a full run).
    bool soDiferencas = false;
    // Where it ran, for whoever reads the report later: the program's
    // version, the machine and the settings file (empty: not told).
    std::string versao;
    std::string maquina;
    std::string configuracao;

    RelatorioDaFilial* filial(std::string_view chave);

    // The JSON document (--relatorio), indented; `mais` writes members of
    // its own at the end of the top object (a verification run after it).
    std::string json(const std::function<void(Json&)>& mais = {}) const;
    // One line of JSON for the run history.
    std::string linhaDeHistorico() const;
    // A compact table for 80 columns: branches as rows.
    std::string tabela() const;
};

// What the operator is told after a command whose stores changed values
// they were sent (truncated, clipped, converted): how many, where, the first
// few, and how to have them refused instead. Empty when there were none.
std::string textoDosAvisos(const Relatorio& r);

// Writes `"plano": {"inserir": n, "atualizar": n, "excluir": n,
// "sem_mudanca": n}` as the next member of the open object of `json`: what a
// run that sends only what differs decided for a table, and a preview's
// counts, alike.
void escrever(Json& json, const Planejados& plano);

// Now, and a moment, as ISO 8601 local time with its offset:
// "2026-12-13T02:30:00-03:00".
std::string horaIso(std::chrono::system_clock::time_point t = std::chrono::system_clock::now());

// How a result reads for the operator: "concluída", "não marcada", ...
std::string resultadoEmPalavras(std::string_view resultado);

// A count with its words agreeing: quantos(1, "produto novo", "produtos
// novos") is "1 produto novo", and 0 or 2 take the plural.
std::string quantos(long long n, std::string_view um, std::string_view varios);

// A text broken at blanks into lines of at most `largura` characters (UTF-8
// counted by characters; a word longer than a line stays whole), each line
// after the first starting with `recuo`. Line breaks already in the text
// are kept. No line break at the end.
std::string quebrar(std::string_view texto, std::size_t largura = 80, std::string_view recuo = {});

}  // namespace replication
