# The branches as the Windows tests compare them, for tests/windows_wine.sh
# and tests/windows_janela.sh (sourced): the tables the commands write,
# retrato() (a digest per branch and table), mexer() (the same changes on
# every branch before a run) and reset(). Needs ROOT, SANDBOX, OUT and
# falha().
TABELAS=(cadprod codbarras cadsecao produtograde cadgrade cadcores cadpadroes cadtabprecos tabprecositens
         cadfornec cadmarca)
FILIAIS=(juazeiro crato saopedro cd)
sql() { bash "$ROOT/scripts/sandbox.sh" sql "$1" "$SANDBOX" -N -B -e "$2"; }
# What a branch holds, one digest a table: its rows sorted (the columns the
# run writes where the store keeps columns of its own).
retrato() {
    local f t colunas
    for f in "${FILIAIS[@]}"; do
        for t in "${TABELAS[@]}"; do
            case $t in
                produtograde) colunas="id, codprod, codgrade, codcor, dtCadastro, hrCadastro, CodUsur, Usuario, QtEstoque, CodBarras, ReferCor" ;;
                tabprecositens) colunas="id, codprod, preco, menorpreco, codtab, percvariacao, promocao" ;;
                codbarras) colunas="codprod, codbarras, principal" ;;
                *) colunas="*" ;;
            esac
            printf '%s %s %s %s\n' "$f" "$t" "$(sql "$f" "select count(*) from $t")" \
                "$(sql "$f" "select $colunas from $t" | LC_ALL=C sort | sha256sum | cut -c1-16)"
        done
    done
}
# The same changes on every branch before each run: rows gone, rows changed,
# rows the head office lacks, a whole small table gone.
mexer() {
    local f
    for f in "${FILIAIS[@]}"; do
        sql "$f" "set foreign_key_checks = 0;
                  delete from codbarras where codprod % 7 = 0;
                  update cadprod set descricao = concat(descricao, ' (filial)') where codprod % 5 = 0;
                  delete from cadprod where codprod % 11 = 0;
                  delete from tabprecositens where id % 3 = 0;
                  update tabprecositens set preco = preco + 1 where id % 4 = 0;
                  delete from cadcores;
                  update cadsecao set secao = 'mexida' where codsecao like '%2';
                  delete from produtograde where id % 9 = 0;" >/dev/null ||
            falha "não mexeu em $f"
    done
}
reset() {
    bash "$ROOT/scripts/sandbox.sh" reset "$SANDBOX" >/dev/null 2>"$OUT/reset.log" ||
        { cat "$OUT/reset.log" >&2; falha "não recarregou os servidores locais"; }
}
