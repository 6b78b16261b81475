#pragma once

// How a verification or a preview is shown: a grid of tables by branches
// (as text for a terminal, or as cells for a window) and JSON for a report.

#include "json.h"
#include "replication/conferencia/previa.h"
#include "replication/conferencia/verificacao.h"

#include <string>
#include <vector>

namespace replication {

// Tables down, branches across; each cell "igual" or its counts.
struct Grade {
    struct Celula {
        std::string texto;
        bool igual = true;
    };
    std::vector<std::string> filiais;  // column heads: "Juazeiro", "Crato" ...
    std::vector<std::string> tabelas;  // row heads
    std::vector<std::vector<Celula>> celulas;  // [tabela][filial]
    std::string legenda;               // what the letters of a cell mean
};

// Verification cells: "igual", or "f3 s1 d12" (faltando, sobrando, diferentes; zeros left out).
Grade gradeDe(const ResultadoVerificacao& r);
// Preview cells: "igual", or "+3 ~12 -1" (inserir, atualizar, excluir; zeros left out).
Grade gradeDe(const ResultadoPrevia& r);

// The grid as lines of text, at most `largura` characters wide (counted in
// characters, not bytes); a number too long for its cell is shortened ("21k").
std::string textoDaGrade(const Grade& g, std::size_t largura = 80);

// The preview's lines in the store's words, one per branch:
// "Crato: 3 produtos novos, 5 com preço de venda alterado, ...".
std::string textoDoResumo(const ResultadoPrevia& r);

// Writes `"verificacao": {...}` as the next member of the open object of
// `json`; likewise `"previa": {...}`.
void escrever(Json& json, const ResultadoVerificacao& r);
void escrever(Json& json, const ResultadoPrevia& r);

// A whole report holding only that member.
std::string jsonDe(const ResultadoVerificacao& r);
std::string jsonDe(const ResultadoPrevia& r);

}  // namespace replication
