#!/usr/bin/env bash
#
# generate.sh - the reference catalogue of the benchmark, on a running sandbox
# (scripts/sandbox.sh).
#
# Usage:
#   bench/generate.sh N [DIR]               Central at scale N (N products), then
#                                           the branches' stale state
#   bench/generate.sh --central-only N [DIR]  only Central
#   bench/generate.sh --stale-only N [DIR]  only the branches' stale state
#   bench/generate.sh --changes N [DIR]     the day's changes on Central and
#                                           Juazeiro, over a catalogue of
#                                           scale N brought to the branches;
#                                           prints what each change touched
#
# DIR is the sandbox directory (default $REPLICADOR_SANDBOX, else
# ${TMPDIR:-/tmp}/replicador-sandbox-UID); the servers are found through
# DIR/port and DIR/admin.cnf.
#
# The same N always gives the same rows: every value is computed on the
# server from the row number of a SEQUENCE table (seq_1_to_N) with modular
# arithmetic and word lists (ELT), never from RAND() or NOW(), and every
# auto-numbered id is given explicitly.
#
# Central (database beleza, every table dropped and created again from
# scripts/schema.sql):
#   cadprod         N products, codprod 1..N, all columns filled; about 1 %
#                   NULL in every replicated column; excluido 'S' on every
#                   41st product and NULL on every 83rd
#   codbarras       1 to 3 per product (2 on average), a few codes NULL
#   produtograde    3 per product
#   cadsecao        N/10 sections
#   cadgrade        30, cadcores 40, cadpadroes 20 rows
#   cadtabprecos    20 price tables
#   tabprecositens  5 items per product (4 on every 7th), ids with gaps, plus
#                   N/1000 items of products that do not exist
#   cadfornec       N/20 suppliers; cadmarca N/50 brands
#
# Each branch (juazeiro, crato, saopedro, cd; schema re-created too) starts
# stale, a little differently per branch:
#   cadprod         a third of Central's codprods with other values, plus
#                   branch-only products (codprod from 9000001)
#   codbarras       old codes of those products
#   produtograde    N/2 old rows; cadsecao N/20; cadgrade, cadcores,
#                   cadpadroes a few rows
#   cadtabprecos    tables 1..12 with other values, plus two branch-only ones
#   tabprecositens  N old items
#   cadfornec       N/40 old suppliers; cadmarca N/100 old brands
#
# The day's changes (--changes), for a run that sends only what differs;
# which rows is chosen by arithmetic on N, so the same N changes the same rows:
#   Central         1 % of the products repriced and renamed; N/1000 new
#                   products (copies of the first ones) with two barcodes and
#                   one price item each; a barcode added to N/500 products and
#                   the first one removed from N/500 others; one section
#                   renamed; every item of one price table 5 % dearer
#   Juazeiro        behind the program's back: one product's descricao and
#                   punit, one of its barcodes deleted, one colour added, one
#                   of its price items repriced

set -euo pipefail

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SCHEMA_SQL=$SCRIPT_DIR/../scripts/schema.sql
BRANCHES=(juazeiro crato saopedro cd)
DATABASE=beleza
# Branch-only products are numbered from here, clear of any Central at any N.
BRANCH_ONLY_BASE=9000000
MAX_N=5000000

say() { printf 'generate: %s\n' "$*" >&2; }
die() { printf 'generate: error: %s\n' "$*" >&2; exit 1; }
usage() {
    sed -n '/^# Usage:/,/admin.cnf.$/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

# --- arguments ----------------------------------------------------------------

MODE=all
N=
DIR=
for arg in "$@"; do
    case $arg in
        --stale-only) MODE=stale ;;
        --central-only) MODE=central ;;
        --changes) MODE=changes ;;
        -h | --help) usage ;;
        -*) die "unknown option '$arg'" ;;
        *)
            if [ -z "$N" ]; then
                N=$arg
            elif [ -z "$DIR" ]; then
                DIR=$arg
            else
                usage
            fi
            ;;
    esac
done
[ -n "$N" ] || usage
case $N in
    '' | *[!0-9]*) die "N must be a whole number, not '$N'" ;;
esac
N=$((10#$N))
[ "$N" -ge 10 ] && [ "$N" -le "$MAX_N" ] || die "N must lie between 10 and $MAX_N"
DIR=${DIR:-${REPLICADOR_SANDBOX:-${TMPDIR:-/tmp}/replicador-sandbox-$(id -u)}}
[ -s "$DIR/port" ] || die "no running sandbox in $DIR (scripts/sandbox.sh start $DIR)"
[ -r "$DIR/admin.cnf" ] || die "missing $DIR/admin.cnf"
[ -r "$SCHEMA_SQL" ] || die "missing $SCHEMA_SQL"
BASE_PORT=$(cat "$DIR/port")
CLIENT=$(command -v mariadb || command -v mysql) || die "mariadb client not found"

port_of() {
    case $1 in
        central) echo $((BASE_PORT + 1)) ;;
        juazeiro) echo $((BASE_PORT + 2)) ;;
        crato) echo $((BASE_PORT + 3)) ;;
        saopedro) echo $((BASE_PORT + 4)) ;;
        cd) echo $((BASE_PORT + 5)) ;;
    esac
}

# Runs the SQL of standard input on server $1, in database beleza.
run_sql() {
    "$CLIENT" --defaults-file="$DIR/admin.cnf" --protocol=TCP --host=127.0.0.1 \
        --port="$(port_of "$1")" --batch --skip-column-names "$DATABASE"
}

at_least_1() { if [ "$1" -lt 1 ]; then echo 1; else echo "$1"; fi; }

SECTIONS=$(at_least_1 $((N / 10)))
SUPPLIERS=$(at_least_1 $((N / 20)))
BRANDS=$(at_least_1 $((N / 50)))
ORPHAN_ITEMS=$(at_least_1 $((N / 1000)))
BRANCH_ONLY=$(at_least_1 $((N / 50)))
STALE_SECTIONS=$(at_least_1 $((N / 20)))
STALE_SUPPLIERS=$(at_least_1 $((N / 40)))
STALE_BRANDS=$(at_least_1 $((N / 100)))

# --- word lists ----------------------------------------------------------------

# ELT(1 + (expr) % count, words...) picks a word by arithmetic.
pick() {
    local expr=$1
    shift
    local IFS=,
    local quoted=() w
    for w in "$@"; do quoted+=("'${w//\'/\'\'}'"); done
    printf "ELT(1 + (%s) %% %d, %s)" "$expr" "$#" "${quoted[*]}"
}

PRODUCTS=("SHAMPOO" "CONDICIONADOR" "MÁSCARA CAPILAR" "CREME DE PENTEAR" "TINTURA PERMANENTE"
    "BATOM" "BASE LÍQUIDA" "PÓ COMPACTO" "MÁSCARA PARA CÍLIOS" "DELINEADOR" "ESMALTE"
    "REMOVEDOR DE ESMALTE" "PERFUME" "DESODORANTE COLÔNIA" "BODY SPLASH" "SABONETE LÍQUIDO"
    "LOÇÃO HIDRATANTE" "PROTETOR SOLAR" "SANDÁLIA" "RASTEIRA" "CAMISETA" "ESCOVA DE CABELO"
    "PRENDEDOR DE CABELO" "BOLSA")
VARIANTS=("HIDRATAÇÃO" "NUTRIÇÃO" "RECONSTRUÇÃO" "CACHOS DEFINIDOS" "LISO PERFEITO" "ÓLEO DE COCO"
    "AVELÃ" "MAÇÃ VERDE" "CAFÉ" "CÔCO E BAUNILHA" "FLOR DE MANDACARU" "ALGODÃO" "ROSA CHÁ"
    "À PROVA D'ÁGUA" "VERÃO" "MARACUJÁ" "ALFAZEMA" "PÊSSEGO" "JASMIM" "LIMÃO SICILIANO")
SIZES=("350ML" "500G" "200ML" "3,5G" "30ML" "UN" "100ML" "TAM. ÚNICO")
COLOURS=("PRETO" "BRANCO" "NUDE" "VERMELHO" "AZUL MARINHO" "CARAMELO" "VERDE ÁGUA" "ROSÉ" "DOURADO"
    "PRATA" "CAFÉ" "MARROM" "LILÁS" "BORDÔ" "CINZA" "AMARELO" "LARANJA" "VINHO" "CORAL" "ÔNIX")
PATTERNS=("LISO" "LISTRADO" "XADREZ" "FLORAL" "POÁ" "ANIMAL PRINT" "ESTAMPADO" "BORDADO" "CROCHÊ"
    "RENDA" "TIE-DYE" "GEOMÉTRICO" "ÉTNICO" "PAISLEY" "CAMUFLADO" "PIED-DE-POULE" "LISTRA FINA"
    "XADREZ VICHY" "ARABESCO" "TROPICAL")
SECTION_NAMES=("CABELOS" "MAQUIAGEM" "PERFUMARIA" "UNHAS" "CALÇADOS" "CONFECÇÃO" "ACESSÓRIOS"
    "HIGIENE" "BANHO" "BEBÊ" "MASCULINO" "DERMOCOSMÉTICOS")
PEOPLE=("FRANCISCA ARAÚJO" "JOSÉ WELLINGTON" "MARIA DO SOCORRO" "ANTÔNIO CARLOS" "CÍCERO ROMÃO"
    "CONCEIÇÃO LIMA" "JOÃO BATISTA" "SEBASTIÃO ALVES" "RAIMUNDA GONÇALVES" "LUÍS FERNANDO")
USERS=("JOÃO" "MARIA" "JOSÉ" "ANTÔNIO" "FRANCISCA" "CONCEIÇÃO" "RAIMUNDO" "SEBASTIÃO")
CITIES=("JUAZEIRO DO NORTE" "CRATO" "BARBALHA" "SÃO PEDRO" "FORTALEZA" "CARUARU" "RECIFE"
    "JUNDIAÍ" "NOVA OLINDA" "IGUATU")
STREETS=("RUA SÃO PEDRO" "AV. PADRE CÍCERO" "RUA DR. JOÃO PESSOA" "RUA DO ALGODÃO"
    "AV. SANTOS DUMONT" "RUA SÃO FRANCISCO" "TRAVESSA DA CONCEIÇÃO" "AV. LEÃO SAMPAIO")
DISTRICTS=("CENTRO" "TRIÂNGULO" "ALDEOTA" "SÃO MIGUEL" "PARQUE INDUSTRIAL" "ZONA RURAL" "PIRAJÁ")
COMPANY_WORDS=("DISTRIBUIDORA" "COSMÉTICOS" "CALÇADOS" "PERFUMARIA" "CONFECÇÕES" "ACESSÓRIOS"
    "INDÚSTRIA" "COMÉRCIO" "ESMALTES" "TÊXTIL")
BRAND_WORDS=("LUMIÊ" "BELEZA FÁCIL" "AÇAÍ NATURAL" "SERTÃO" "CARIRI" "AURORA" "D'ÁVILA" "BOM JESUS"
    "FLOR DE LÓTUS" "PÉROLA" "CANÇÃO" "MANDACARU")
TABLES=("VAREJO" "ATACADO" "PROMOÇÃO" "FUNCIONÁRIOS" "REVENDA" "SALÃO" "CARTÃO" "À VISTA"
    "PRAZO 30 DIAS" "DISTRIBUIÇÃO")

# --- Central ------------------------------------------------------------------

# The 53 number columns of cadprod. "per..." columns are percentages (0 to
# 29.99), the others amounts proportional to the product's purchase price;
# each column has its own stride and its own NULL rows.
NUMBER_COLUMNS=(pcompra perccredicms vlcredicms percipi vlipi per_icms_antec vl_icms_antec
    percfrete vlfrete percredicmsfrete vlcredicmsfrete percsubstituicao vlsubstituicao
    perccredpiscofins perccredcofins vlcredpiscofins vlcredcofins pcusto lucrozero perlucro
    vllucro MarkUp perclucromenorpreco vllucromenpreco MarkUpMPreco percdebicms vldebicms
    percofins vlcofins percdebpiscofins vldebpiscofins percdebipi vldebipi PerFreteEntrega
    VlFreteEntrega PercMarketing VlMarketing PercCartao VlCartao percustoop vlcustooperacional
    PercProlabore VlProlabore percomis vlcomissao PerComissExt VlComissExt PercComisGerente
    VlComisGerente PercDesconto punit vlmenorpreco prconcorrente)

# The purchase price of product s, 1.50 to 491.49; prices and items follow it.
base_price() { printf '((%s * 7919) %% 49000 + 150) / 100' "$1"; }

number_expr() {
    local name=$1 i=$2 value
    case $name in
        pcompra) value="$(base_price s)" ;;
        pcusto) value="ROUND($(base_price s) * 1.18, 4)" ;;
        punit) value="ROUND($(base_price s) * 1.9, 2)" ;;
        vlmenorpreco) value="ROUND($(base_price s) * 1.7, 2)" ;;
        prconcorrente) value="ROUND($(base_price s) * (1.6 + (s % 7) / 10), 2)" ;;
        MarkUp | MarkUpMPreco | lucrozero) value="ROUND(1 + ((s * $((i + 13))) % 1500) / 1000, 4)" ;;
        [Pp]er*) value="ROUND(((s * $((2 * i + 31)) + $((7 * i))) % 3000) / 100, 2)" ;;
        *) value="ROUND($(base_price s) * ((s * $((i + 17))) % 300) / 1000, 4)" ;;
    esac
    printf 'CASE WHEN (s + %d) %% %d = 0 THEN NULL ELSE %s END' "$i" $((101 + i)) "$value"
}

number_columns() {
    local IFS=,
    printf '%s' "${NUMBER_COLUMNS[*]}"
}

number_values() {
    local i=0 name sep=
    for name in "${NUMBER_COLUMNS[@]}"; do
        i=$((i + 1))
        printf '%s\n  %s' "$sep" "$(number_expr "$name" "$i")"
        sep=,
    done
}

# NULL on every m-th row (shifted by k), else the expression.
nul() { printf 'CASE WHEN (s + %s) %% %d = 0 THEN NULL ELSE %s END' "$2" "$1" "$3"; }

central_sql() {
    cat <<EOF
SET NAMES utf8mb4;
SET SESSION foreign_key_checks = 0, unique_checks = 0;

INSERT INTO cadsecao
  (codsecao, secao, coddepto, OrdemTabela, EnviaTabela, DescPedido, CodImpressora, PerComissao, ativa, dtalteracao)
SELECT s,
  $(nul 47 0 "CONCAT($(pick s "${SECTION_NAMES[@]}"), ' ', s)"),
  1 + s % 6,
  $(nul 29 3 s),
  IF(s % 9 = 0, 'N', 'S'),
  $(nul 5 1 "CONCAT('PEDIDO ', $(pick 's * 5' "${SECTION_NAMES[@]}"))"),
  $(nul 31 2 "1 + s % 3"),
  $(nul 23 0 "CONCAT(s % 6, IF(s % 2 = 0, ',50', '.00'))"),
  IF(s % 13 = 0, 'N', 'S'),
  $(nul 3 0 "TIMESTAMP('2023-01-01') + INTERVAL (s * 37 % 500) DAY")
FROM (SELECT seq AS s FROM seq_1_to_${SECTIONS}) q;

INSERT INTO cadgrade (codGrade, Grade, qtGrade, ForaDeLinha, pktemp, DescrResumida, OrdemImp, obs, dtalteracao)
SELECT s,
  CASE WHEN s <= 6 THEN ELT(s, 'PP', 'PEQUENO', 'MÉDIO', 'GRANDE', 'EXTRA GRANDE', 'TAMANHO ÚNICO')
       WHEN s = 29 THEN NULL ELSE CONCAT('NUMERAÇÃO ', 26 + s) END,
  $(nul 11 0 1),
  CASE WHEN s = 17 THEN NULL WHEN s % 8 = 0 THEN 'S' ELSE 'N' END,
  IF(s % 10 = 0, CONCAT('TMP', s), NULL),
  CASE WHEN s <= 6 THEN ELT(s, 'PP', 'P', 'M', 'G', 'GG', 'U') ELSE 26 + s END,
  $(nul 13 0 s),
  IF(s <= 6, 'confecção', 'calçados'),
  NULL
FROM (SELECT seq AS s FROM seq_1_to_30) q;

INSERT INTO cadcores (CodCor, Ref, Cor, ativa, hexa)
SELECT s,
  $(nul 9 0 "CONCAT('C', LPAD(s, 2, '0'))"),
  $(nul 37 0 "CONCAT($(pick 's - 1' "${COLOURS[@]}"), IF(s > 20, ' CLARO', ''))"),
  IF(s % 7 = 0, 'N', 'S'),
  CONCAT('#', LPAD(HEX(s * 399617 % 16777216), 6, '0'))
FROM (SELECT seq AS s FROM seq_1_to_40) q;

INSERT INTO cadpadroes (codPadrao, Padrao, pktemp, ativo)
SELECT s,
  $(nul 19 0 "$(pick 's - 1' "${PATTERNS[@]}")"),
  IF(s % 6 = 0, CONCAT('PT', s), NULL),
  IF(s % 5 = 0, 'N', 'S')
FROM (SELECT seq AS s FROM seq_1_to_20) q;

INSERT INTO cadprod (codprod, $(number_columns),
  descricao, codsecao, CodGrupo, codfabricante, ean13, CodSubSecao, peso, und, Referencia, CodMarca,
  TipoFracionamento, cubagem, codfornec, CodModelo, importado, revenda, materiaprima, excluido, TabPreco,
  Calcados, Lente, Separacao, ImpOS, Veiculo, prodMontado, EnviaTablet, CotrolIBAMA, cst, CSTIPISai,
  CSTPisSai, CSTCofinsSai, CFOPEntrada, CFOPVendaPDV, CFOPVenda, TributECF, NomenclaturaMercosul,
  codgenero, CEST, dtcadastro, foradelinha, UsaGrade, estoque_loja, obs_filial, dtalteracao)
SELECT s, $(number_values),
  $(nul 997 0 "CONCAT_WS(' ', $(pick s "${PRODUCTS[@]}"), $(pick 's DIV 24 + s * 3' "${VARIANTS[@]}"), $(pick 's DIV 7 + s DIV 480' "${SIZES[@]}"))"),
  $(nul 53 0 "1 + (s * 7) % ${SECTIONS}"),
  $(nul 29 1 "1 + s % 12"),
  $(nul 31 2 "CONCAT('FAB', LPAD(s % 500, 4, '0'))"),
  $(nul 13 3 "CONCAT('789', LPAD((s * 104729) % 1000000000, 9, '0'), s % 10)"),
  $(nul 37 4 "s % 40"),
  $(nul 43 5 "CONCAT(s % 5, ',', LPAD(s * 7 % 1000, 3, '0'))"),
  $(nul 59 6 "$(pick s UN CX KG PCT FR POTE)"),
  $(nul 61 7 "CONCAT('REF-', s * 3 % 100000)"),
  $(nul 67 8 "1 + s % ${BRANDS}"),
  $(nul 71 9 "$(pick s INTEIRO FRAÇÃO PESO)"),
  $(nul 73 10 "CONCAT('0,', LPAD(s % 1000, 3, '0'))"),
  $(nul 79 11 "1 + s % ${SUPPLIERS}"),
  $(nul 89 12 "s % 25"),
  $(nul 101 13 "IF(s % 9 = 0, 'S', 'N')"),
  $(nul 103 14 "IF(s % 15 = 0, 'N', 'S')"),
  $(nul 107 15 "IF(s % 50 = 0, 'S', 'N')"),
  CASE WHEN s % 83 = 0 THEN NULL WHEN s % 41 = 0 THEN 'S' ELSE 'N' END,
  $(nul 109 16 "1 + s % 20"),
  $(nul 113 17 "IF(s % 24 IN (18, 19), 'S', 'N')"),
  $(nul 127 18 "IF(s % 200 = 0, 'S', 'N')"),
  $(nul 131 19 "IF(s % 3 = 0, 'S', 'N')"),
  $(nul 137 20 "IF(s % 70 = 0, 'S', 'N')"),
  'N',
  $(nul 139 21 "IF(s % 90 = 0, 'S', 'N')"),
  $(nul 149 22 "IF(s % 6 = 0, 'N', 'S')"),
  'N',
  $(nul 151 23 "$(pick s 000 060 040 010 500)"),
  $(nul 157 24 "$(pick s 50 53 99)"),
  $(nul 163 25 "$(pick s 01 04 06 49)"),
  $(nul 167 26 "$(pick 's + 1' 01 04 06 49)"),
  $(nul 173 27 "$(pick s 1102 2102 1403)"),
  $(nul 179 28 "$(pick s 5102 5405)"),
  $(nul 181 29 "$(pick s 5102 5405 6102)"),
  $(nul 191 30 "$(pick s 'T18,00' F1 I1 'T12,00' N1)"),
  $(nul 193 31 "$(pick s 33051000 33049990 33030010 64029990 61091000 42022100 96032900)"),
  $(nul 197 32 "$(pick s 33 33 33 64 61 42 96)"),
  $(nul 199 33 "$(pick s 20.024.00 20.019.00 20.001.00 28.059.00 28.038.00 28.060.00)"),
  $(nul 19 34 "TIMESTAMP('2012-01-01') + INTERVAL (s * 37 % 4380) DAY + INTERVAL (s * 7919 % 86400) SECOND"),
  $(nul 211 35 "IF(s % 33 = 0, 'S', 'N')"),
  $(nul 223 36 "IF(s % 4 = 0, 'S', 'N')"),
  (s * 13 % 50000) / 100,
  IF(s % 3 = 0, NULL, 'central'),
  IF(s % 2 = 0, NULL, TIMESTAMP('2024-01-01') + INTERVAL (s % 300) DAY)
FROM (SELECT seq AS s FROM seq_1_to_${N}) q;

INSERT INTO codbarras (id, codprod, codbarras, principal)
SELECT (p.seq - 1) * 3 + b.seq, p.seq,
  CASE WHEN p.seq % 389 = 0 AND b.seq = 1 THEN NULL
       ELSE CONCAT('789', LPAD((p.seq * 104729 + b.seq * 7) % 1000000000, 9, '0'), (p.seq + b.seq) % 10) END,
  IF(b.seq = 1, 'S', 'N')
FROM seq_1_to_${N} p JOIN seq_1_to_3 b ON b.seq <= 1 + p.seq % 3;

INSERT INTO produtograde
  (id, codprod, codgrade, codcor, dtCadastro, hrCadastro, CodUsur, Usuario, QtEstoque, CodBarras, ReferCor,
   QtMinima, Ativo, dtalteracao)
SELECT (s - 1) * 3 + g, s,
  $(nul 97 g "1 + (s + g * 7) % 30"),
  $(nul 101 g "1 + (s * 3 + g) % 40"),
  $(nul 89 g "DATE('2015-01-01') + INTERVAL ((s * 11 + g) % 3000) DAY"),
  $(nul 83 g "SEC_TO_TIME((s * 7919 + g * 60) % 86400)"),
  $(nul 79 g "1 + s % 15"),
  $(nul 503 g "$(pick 's + g' "${USERS[@]}")"),
  $(nul 73 g "ROUND(((s * 31 + g * 17) % 20000) / 100, 3)"),
  $(nul 509 g "CONCAT('2', LPAD(s, 8, '0'), g)"),
  $(nul 211 g "CONCAT('COR-', (s * 3 + g) % 40, '-', $(pick 's + g' "${COLOURS[@]}"))"),
  (s % 5),
  IF((s + g) % 17 = 0, 'N', 'S'),
  NULL
FROM (SELECT p.seq AS s, x.seq AS g FROM seq_1_to_${N} p JOIN seq_1_to_3 x) q;

INSERT INTO cadtabprecos
  (codtab, descricao, percvariacao, ativo, codfilial, padrao, EnviaTablet, PrecoSite, MaxDesc, ValorMinimo,
   ordem, abreviatura, Tipo, PrecoPorItem, minVolume, AcescPrVenda, usuario, dtalteracao)
SELECT s,
  $(nul 19 0 "CONCAT($(pick 's - 1' "${TABLES[@]}"), IF(s > 10, CONCAT(' ', s), ''))"),
  $(nul 17 0 "ROUND((s % 10) * 2.5 - 10, 4)"),
  IF(s % 7 = 0, 'N', 'S'),
  $(nul 6 0 "1 + s % 4"),
  IF(s = 1, 'S', 'N'),
  $(nul 11 0 "IF(s % 2 = 0, 'S', 'N')"),
  IF(s % 3 = 0, 'S', 'N'),
  $(nul 9 0 "CONCAT(s % 10, ',5')"),
  $(nul 4 0 "CONCAT(s * 25, '.00')"),
  s,
  $(nul 13 0 "LEFT($(pick 's - 1' "${TABLES[@]}"), 5)"),
  $(nul 8 0 "$(pick s V A P)"),
  $(nul 12 0 "IF(s % 2 = 0, 'S', 'N')"),
  $(nul 5 0 "1 + s % 6"),
  $(nul 3 0 "CONCAT(s % 3, ',', s % 10)"),
  'gerente',
  NULL
FROM (SELECT seq AS s FROM seq_1_to_20) q;

INSERT INTO tabprecositens
  (id, codprod, preco, menorpreco, codtab, percvariacao, promocao, precoanterior, dtalteracao)
SELECT s * 8 + j, s,
  $(nul 151 j "ROUND($(base_price s) * (1.8 + j / 10), 4)"),
  $(nul 157 j "ROUND($(base_price s) * 1.7, 4)"),
  1 + (s + j * 4) % 20,
  $(nul 163 j "ROUND(((s + j) % 40) / 2 - 10, 4)"),
  $(nul 167 j "IF((s + j) % 11 = 0, 'S', 'N')"),
  ROUND($(base_price s) * 2, 4),
  NULL
FROM (SELECT p.seq AS s, x.seq AS j FROM seq_1_to_${N} p JOIN seq_1_to_5 x) q
WHERE s % 7 <> 0 OR j < 5;

-- Items of products that do not exist: never sent to a branch.
INSERT INTO tabprecositens (id, codprod, preco, menorpreco, codtab, percvariacao, promocao)
SELECT (${N} + 1) * 8 + s, ${N} + s, 10.5, 9.9, 1 + s % 20, 0, 'N'
FROM (SELECT seq AS s FROM seq_1_to_${ORPHAN_ITEMS}) q;

INSERT INTO cadfornec
  (codfornec, fornecedor, fantasia, endereco, bairro, uf, cidade, cep, cgc, ie, cpf, tel1, tel2, tel3, contato,
   telcontato, PrazoEntrega, dtulcompra, dtultrecebimento, ativo, fornecgarantia, codcli, codpais, codmunicipio,
   insc_municipal, ie_st, nit, caixapostal, complemento, cep_caixapostal, cei, numero, TipoLogradouro, TipoBairro,
   CodContaPrestador, CodContaTomador, mercadoria, CodPartFortes, pais, email, Classificacao, TipoMaterial,
   TipoFornec, banco, agencia, contacorrente, tipoconta1, tipoconta2, banco1, agencia1, contacorrente1,
   titularconta1, titularconta2, limite_credito, situacao, dtalteracao)
SELECT s,
  $(nul 97 0 "CONCAT_WS(' ', $(pick s "${COMPANY_WORDS[@]}"), $(pick 's DIV 10' "${BRAND_WORDS[@]}"), s, 'LTDA')"),
  $(nul 7 0 "CONCAT_WS(' ', $(pick 's DIV 10' "${BRAND_WORDS[@]}"), $(pick s "${COMPANY_WORDS[@]}"))"),
  $(nul 11 0 "CONCAT($(pick s "${STREETS[@]}"), ', ', s % 900 + 10)"),
  $(nul 13 0 "$(pick s "${DISTRICTS[@]}")"),
  $(nul 17 0 "$(pick s CE CE CE PE SP PB)"),
  $(nul 19 0 "$(pick s "${CITIES[@]}")"),
  $(nul 23 0 "CONCAT(63000 + s % 1000, '-', LPAD(s % 1000, 3, '0'))"),
  $(nul 5 0 "CONCAT(LPAD(s % 100, 2, '0'), '.', LPAD(s * 7 % 1000, 3, '0'), '.', LPAD(s * 13 % 1000, 3, '0'), '/0001-', LPAD(s % 100, 2, '0'))"),
  $(nul 8 0 "IF(s % 10 = 0, 'ISENTO', CONCAT('06.', LPAD(s * 31 % 1000000, 6, '0'), '-', s % 10))"),
  IF(s % 10 = 0, CONCAT(LPAD(s % 1000, 3, '0'), '.456.789-', LPAD(s % 100, 2, '0')), NULL),
  $(nul 29 0 "CONCAT('(88) 35', LPAD(s % 100, 2, '0'), '-', LPAD(s * 7 % 10000, 4, '0'))"),
  $(nul 3 0 "CONCAT('(88) 99', LPAD(s % 1000, 3, '0'), '-', LPAD(s * 11 % 10000, 4, '0'))"),
  $(nul 2 0 "CONCAT('(88) 3512-', LPAD(s % 10000, 4, '0'))"),
  $(nul 9 0 "$(pick s "${PEOPLE[@]}")"),
  $(nul 9 0 "CONCAT('(88) 98', LPAD(s % 1000, 3, '0'), '-', LPAD(s * 3 % 10000, 4, '0'))"),
  $(nul 6 0 "5 * (1 + s % 6)"),
  $(nul 7 1 "DATE('2023-01-01') + INTERVAL (s * 17 % 700) DAY"),
  $(nul 4 1 "DATE('2023-01-08') + INTERVAL (s * 17 % 700) DAY"),
  $(nul 41 0 "IF(s % 12 = 0, 'N', 'S')"),
  $(nul 43 0 "IF(s % 5 = 0, 'S', 'N')"),
  $(nul 3 2 "1000 + s"),
  $(nul 31 0 "1058"),
  $(nul 37 0 "$(pick s 2307304 2304202 2301901 2604106 2304400 3525904)"),
  $(nul 2 1 "s * 37 % 100000"),
  $(nul 11 1 "CONCAT('4071', LPAD(s, 8, '0'))"),
  $(nul 13 1 "CONCAT('1', LPAD(s * 13 % 10000000000, 10, '0'))"),
  $(nul 4 3 "s % 500"),
  $(nul 3 1 "CONCAT('GALPÃO ', s % 9, IF(s % 2 = 0, ' - PRÓXIMO À ESTAÇÃO', ''))"),
  $(nul 5 2 "CONCAT(63000 + s % 1000, '-970')"),
  $(nul 7 3 "CONCAT('CEI', s)"),
  $(nul 17 1 "IF(s % 10 = 0, 'S/N', s % 5000)"),
  $(nul 19 1 "$(pick s RUA AVENIDA TRAVESSA RODOVIA SÍTIO)"),
  $(nul 23 1 "$(pick s BAIRRO DISTRITO 'ZONA RURAL' PARQUE)"),
  $(nul 5 1 "CONCAT('2.1.1.', s)"),
  $(nul 5 3 "CONCAT('1.1.3.', s)"),
  $(nul 29 1 "$(pick s COSMÉTICOS CALÇADOS PERFUMES ACESSÓRIOS CONFECÇÃO 'HIGIENE PESSOAL')"),
  $(nul 31 1 "CONCAT('F', LPAD(s, 4, '0'))"),
  $(nul 37 1 "'BRASIL'"),
  $(nul 6 1 "CONCAT('contato', s, '@fornecedor', s % 50, '.com.br')"),
  $(nul 41 1 "$(pick s A B C)"),
  $(nul 43 1 "$(pick s REVENDA 'MATÉRIA-PRIMA' CONSUMO)"),
  $(nul 47 1 "$(pick s NACIONAL IMPORTADOR FABRICANTE)"),
  $(nul 7 2 "$(pick s 001 104 237 341 033)"),
  $(nul 7 2 "CONCAT(s % 9000 + 1000, '-', s % 10)"),
  $(nul 7 2 "CONCAT(s * 97 % 1000000, '-', s % 9)"),
  $(nul 7 2 "'CORRENTE'"),
  $(nul 3 0 "'POUPANÇA'"),
  $(nul 3 0 "$(pick s 001 104 237)"),
  $(nul 3 0 "CONCAT(s % 9000 + 1000, '-', (s + 1) % 10)"),
  $(nul 3 0 "CONCAT(s * 89 % 1000000, '-', (s + 3) % 9)"),
  $(nul 7 2 "$(pick s "${PEOPLE[@]}")"),
  $(nul 3 0 "$(pick 's + 3' "${PEOPLE[@]}")"),
  (s * 1000) % 100000 + 500,
  IF(s % 15 = 0, 'I', 'A'),
  NULL
FROM (SELECT seq AS s FROM seq_1_to_${SUPPLIERS}) q;

INSERT INTO cadmarca (codmarca, marca, AlteraPrecoAutoRegiao, ativa, dtalteracao)
SELECT s,
  $(nul 23 0 "CONCAT($(pick s "${BRAND_WORDS[@]}"), IF(s > 12, CONCAT(' ', s), ''))"),
  $(nul 7 0 "IF(s % 4 = 0, 'S', 'N')"),
  IF(s % 9 = 0, 'N', 'S'),
  NULL
FROM (SELECT seq AS s FROM seq_1_to_${BRANDS}) q;
EOF
}

# --- branches -----------------------------------------------------------------

# The stale rows of branch number $1 (1 to 4).
stale_sql() {
    local b=$1 name
    name=$(pick "$b - 1" juazeiro crato 'são pedro' cd)
    cat <<EOF
SET NAMES utf8mb4;
SET SESSION foreign_key_checks = 0, unique_checks = 0;

-- A third of Central's products, with other values.
INSERT INTO cadprod (codprod, descricao, pcompra, pcusto, punit, vlmenorpreco, codsecao, CodMarca, codfornec,
  und, ean13, excluido, dtcadastro, estoque_loja, obs_filial, dtalteracao)
SELECT s,
  CONCAT('ANTIGO ', $(pick "s + $b" "${PRODUCTS[@]}"), ' ', $(pick s "${VARIANTS[@]}")),
  ROUND($(base_price s) * 0.9, 4), ROUND($(base_price s) * 1.05, 4), ROUND($(base_price s) * 1.5, 2),
  IF(s % 5 = 0, NULL, ROUND($(base_price s) * 1.4, 2)),
  1 + s % 7, 1 + s % 3, 1 + s % 4,
  'UN',
  CONCAT('780', LPAD(s * $((7 + b)) % 1000000000, 9, '0'), s % 10),
  IF(s % 37 = 0, 'S', 'N'),
  TIMESTAMP('2010-06-01') + INTERVAL (s % 900) DAY,
  (s * $b) % 1000,
  ${name},
  TIMESTAMP('2023-06-01') + INTERVAL (s % 200) DAY
FROM (SELECT seq AS s FROM seq_1_to_${N}) q
WHERE (s + $b) % 3 = 0;

-- Products only this branch has; the run never deletes them.
INSERT INTO cadprod (codprod, descricao, pcompra, punit, codsecao, und, excluido, estoque_loja, obs_filial)
SELECT ${BRANCH_ONLY_BASE} + s,
  CONCAT('SÓ NA FILIAL ', $(pick s "${PRODUCTS[@]}"), ' Nº ', s),
  ROUND(s % 100 + 0.25, 4), ROUND(s % 100 + 9.9, 2), 1, 'UN', 'N', s % 50, ${name}
FROM (SELECT seq AS s FROM seq_1_to_${BRANCH_ONLY}) q
WHERE s % 5 <> $b;

INSERT INTO codbarras (codprod, codbarras, principal)
SELECT codprod, CONCAT('780', LPAD(codprod * $((3 + b)) % 1000000000, 9, '0'), codprod % 10), 'S'
FROM cadprod;
INSERT INTO codbarras (codprod, codbarras)
SELECT codprod, CONCAT('781', LPAD(codprod * 11 % 1000000000, 9, '0'), $b)
FROM cadprod WHERE codprod % 4 = $((b - 1));

INSERT INTO produtograde (codprod, codgrade, codcor, dtCadastro, hrCadastro, CodUsur, Usuario, QtEstoque,
  CodBarras, ReferCor, QtMinima)
SELECT s, 1 + s % 6, 1 + s % 20, DATE('2014-01-01') + INTERVAL (s % 1000) DAY, '08:00:00', $b,
  'ANTIGO', (s * $b) % 300, CONCAT('1', LPAD(s, 8, '0')), 'ANTIGA', 1
FROM (SELECT seq AS s FROM seq_1_to_${N}) q
WHERE s % 2 = $((b % 2));

INSERT INTO cadsecao (codsecao, secao, coddepto, EnviaTabela, PerComissao)
SELECT s, CONCAT('SEÇÃO ANTIGA ', s), 9, 'S', '1,00'
FROM (SELECT seq AS s FROM seq_1_to_${STALE_SECTIONS}) q;

INSERT INTO cadgrade (codGrade, Grade, qtGrade, ForaDeLinha, DescrResumida, OrdemImp)
SELECT s, CONCAT('GRADE ANTIGA ', s), 1, 'S', s, s
FROM (SELECT seq AS s FROM seq_1_to_$((8 + b))) q;

INSERT INTO cadcores (CodCor, Ref, Cor)
SELECT s, CONCAT('A', s), CONCAT('COR ANTIGA ', s)
FROM (SELECT seq AS s FROM seq_1_to_$((10 + b))) q;

INSERT INTO cadpadroes (codPadrao, Padrao)
SELECT s, CONCAT('PADRÃO ANTIGO ', s)
FROM (SELECT seq AS s FROM seq_1_to_$((4 + b))) q;

-- Tables 1 to 12 exist with other values (updated by the run); two exist
-- only here (kept by the run).
INSERT INTO cadtabprecos (codtab, descricao, percvariacao, ativo, codfilial, padrao, MaxDesc, ordem, usuario)
SELECT s, CONCAT('TABELA ANTIGA ', s), -1.5, 'S', $b, 'N', '5', s, 'filial'
FROM (SELECT seq AS s FROM seq_1_to_12) q;
INSERT INTO cadtabprecos (codtab, descricao, ativo, codfilial, usuario)
VALUES ($((90 + b)), CONCAT('SÓ NA FILIAL ', ${name}), 'S', $b, 'filial'),
       ($((95 + b)), 'LIQUIDAÇÃO DE VERÃO', 'N', $b, 'filial');

INSERT INTO tabprecositens (id, codprod, preco, menorpreco, codtab, percvariacao, promocao, precoanterior)
SELECT s, 1 + s * 7 % ${N}, ROUND((s % 400) + 0.99, 4), ROUND((s % 400) + 0.5, 4), 1 + s % 12, 0, 'N',
  (s % 100) + 0.1
FROM (SELECT seq AS s FROM seq_1_to_${N}) q;

INSERT INTO cadfornec (codfornec, fornecedor, fantasia, cidade, uf, ativo, codpais, limite_credito, situacao)
SELECT s, CONCAT('FORNECEDOR ANTIGO ', s, ' LTDA'), CONCAT('ANTIGO ', s), ${name}, 'CE', 'S', 1058, s * 10, 'A'
FROM (SELECT seq AS s FROM seq_1_to_${STALE_SUPPLIERS}) q;

INSERT INTO cadmarca (codmarca, marca, AlteraPrecoAutoRegiao)
SELECT s, CONCAT('MARCA ANTIGA ', s), 'N'
FROM (SELECT seq AS s FROM seq_1_to_${STALE_BRANDS}) q;
EOF
}

# --- the day's changes ----------------------------------------------------------

NEW_PRODUCTS=$(at_least_1 $((N / 1000)))
# New products come after the codprods of the items of missing products.
NEW_BASE=$((N + ORPHAN_ITEMS))
# Barcode ids: Central's own go up to 3N; an added one takes 3N + codprod, the
# new products' ones 4N onwards.
ADDED_CODES_BASE=$((3 * N))
NEW_CODES_BASE=$((4 * N))

# Each change is followed by a row "what<TAB>rows it touched". Every set of
# rows chosen by arithmetic also takes one product named outright, so that a
# small N changes something too.
changes_central_sql() {
    cat <<EOF
SET NAMES utf8mb4;

UPDATE cadprod SET
  descricao = CONCAT(LEFT(COALESCE(descricao, 'PRODUTO'), 100), ' - NOVA EMBALAGEM'),
  pcompra = ROUND(COALESCE(pcompra, 10) * 1.04 + 0.01, 4),
  pcusto = ROUND(COALESCE(pcusto, 12) * 1.04 + 0.01, 4),
  punit = ROUND(COALESCE(punit, 19) * 1.06 + 0.01, 2),
  vlmenorpreco = ROUND(COALESCE(vlmenorpreco, 17) * 1.05 + 0.01, 2),
  dtalteracao = TIMESTAMP('2025-01-02 08:00:00')
WHERE codprod <= ${N} AND ((codprod * 31 + ${N}) % 100 = 0 OR codprod = $((N / 2)));
SELECT 'products repriced and renamed', ROW_COUNT();

CREATE TEMPORARY TABLE novos SELECT * FROM cadprod WHERE codprod <= ${NEW_PRODUCTS};
UPDATE novos SET
  descricao = CONCAT('LANÇAMENTO ', $(pick codprod "${PRODUCTS[@]}"), ' Nº ', codprod),
  codprod = ${NEW_BASE} + codprod,
  excluido = 'N',
  dtcadastro = TIMESTAMP('2025-01-02 08:00:00');
INSERT INTO cadprod SELECT * FROM novos;
SELECT 'new products', ROW_COUNT();
DROP TEMPORARY TABLE novos;

INSERT INTO codbarras (id, codprod, codbarras, principal)
SELECT ${NEW_CODES_BASE} + (p.seq - 1) * 2 + b.seq, ${NEW_BASE} + p.seq,
  CONCAT('790', LPAD((p.seq * 7919 + b.seq) % 1000000000, 9, '0'), b.seq), IF(b.seq = 1, 'S', 'N')
FROM seq_1_to_${NEW_PRODUCTS} p JOIN seq_1_to_2 b;
SELECT 'barcodes of the new products', ROW_COUNT();

INSERT INTO tabprecositens (id, codprod, preco, menorpreco, codtab, percvariacao, promocao, precoanterior)
SELECT (${NEW_BASE} + s) * 8 + 1, ${NEW_BASE} + s, 29.9 + s % 10, 27.5, 1 + s % 20, 0, 'N', 0
FROM (SELECT seq AS s FROM seq_1_to_${NEW_PRODUCTS}) q;
SELECT 'price items of the new products', ROW_COUNT();

INSERT INTO codbarras (id, codprod, codbarras, principal)
SELECT ${ADDED_CODES_BASE} + codprod, codprod,
  CONCAT('791', LPAD(codprod * 6007 % 1000000000, 9, '0'), codprod % 10), 'N'
FROM cadprod
WHERE codprod <= ${N} AND ((codprod * 7 + ${N}) % 500 = 1 OR codprod = $((N / 3)));
SELECT 'barcodes added', ROW_COUNT();

DELETE FROM codbarras
WHERE codprod <= ${N} AND ((codprod * 11 + ${N}) % 500 = 3 OR codprod = $((N / 5)))
  AND id = (codprod - 1) * 3 + 1;
SELECT 'barcodes removed', ROW_COUNT();

UPDATE cadsecao SET secao = CONCAT('SEÇÃO REORGANIZADA ', codsecao), DescPedido = 'PEDIDO REVISTO'
WHERE codsecao = '$((1 + N % SECTIONS))';
SELECT 'section $((1 + N % SECTIONS)) renamed', ROW_COUNT();

SET @tabela = COALESCE(
  (SELECT MIN(codtab) FROM tabprecositens WHERE codtab >= $((1 + N % 20)) AND codprod <= ${N}),
  (SELECT MIN(codtab) FROM tabprecositens WHERE codprod <= ${N}));
UPDATE tabprecositens SET preco = ROUND(preco * 1.05, 4) WHERE codtab = @tabela;
SELECT CONCAT('items of price table ', @tabela, ' repriced'), ROW_COUNT();
EOF
}

# A product of Central's that every branch has, with barcodes and price
# items: not deleted (every 41st and 83rd), its first barcode not NULL.
edited_product() {
    local p=$((N / 3 + 1))
    while [ $((p % 41)) -eq 0 ] || [ $((p % 83)) -eq 0 ] || [ $((p % 389)) -eq 0 ]; do
        p=$((p + 1))
    done
    echo "$p"
}

# Edits made at a store behind the program's back.
changes_store_sql() {
    local p
    p=$(edited_product)
    cat <<EOF
SET NAMES utf8mb4;

UPDATE cadprod SET descricao = 'AJUSTADO NA LOJA', punit = COALESCE(punit, 0) + 1.11 WHERE codprod = ${p};
SELECT 'product ${p} edited', ROW_COUNT();

DELETE FROM codbarras WHERE codprod = ${p} ORDER BY codbarras DESC LIMIT 1;
SELECT 'a barcode of product ${p} deleted', ROW_COUNT();

INSERT INTO cadcores (CodCor, Ref, Cor) VALUES ('999', 'LOJA', 'COR CRIADA NA LOJA');
SELECT 'colour added', ROW_COUNT();

UPDATE tabprecositens SET preco = COALESCE(preco, 0) + 0.5 WHERE codprod = ${p} ORDER BY id LIMIT 1;
SELECT 'a price item of product ${p} repriced', ROW_COUNT();
EOF
}

# Applies the changes of $2 on server $1 and prints "server<TAB>what<TAB>rows"
# for each. A change that touched no row would leave the scenario without it.
apply_changes() {
    local server=$1 sql=$2 out
    out=$(printf '%s\n' "$sql" | run_sql "$server") || die "the day's changes on $server failed"
    printf '%s\n' "$out" | awk -F'\t' -v s="$server" '{ print s "\t" $1 "\t" $2 }'
    if printf '%s\n' "$out" | awk -F'\t' '$2 == 0 { none = 1 } END { exit !none }'; then
        die "a change on $server touched no row: $(printf '%s\n' "$out" | awk -F'\t' '$2 == 0 { print $1; exit }')"
    fi
}

# --- loading ------------------------------------------------------------------

# Schema, then rows: the SQL of $2 on server $1. Reports failures with the
# client's messages.
load() {
    local server=$1 rows=$2 log
    log=$(mktemp "${TMPDIR:-/tmp}/generate-$server.XXXXXX")
    if ! {
        echo "SET SESSION lock_wait_timeout = 60;"
        cat "$SCHEMA_SQL"
        printf '%s\n' "$rows"
    } | run_sql "$server" >"$log" 2>&1; then
        say "loading $server failed:"
        tail -n 20 "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

now() { echo "${EPOCHREALTIME/,/.}"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

load_central() {
    local t0
    t0=$(now)
    load central "$(central_sql)"
    say "central at N=$N in $(since "$t0")s"
}

load_branches() {
    local t0 i failed=0
    local -a jobs=()
    t0=$(now)
    for i in "${!BRANCHES[@]}"; do
        load "${BRANCHES[$i]}" "$(stale_sql $((i + 1)))" &
        jobs+=($!)
    done
    for i in "${!jobs[@]}"; do
        wait "${jobs[$i]}" || failed=1
    done
    [ "$failed" -eq 0 ] || die "the stale state could not be loaded"
    say "stale state on ${BRANCHES[*]} in $(since "$t0")s"
}

case $MODE in
    all)
        load_central
        load_branches
        ;;
    central) load_central ;;
    stale) load_branches ;;
    changes)
        apply_changes central "$(changes_central_sql)"
        apply_changes juazeiro "$(changes_store_sql)"
        ;;
esac
