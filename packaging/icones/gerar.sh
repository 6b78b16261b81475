#!/usr/bin/env bash
# Draws the PNG sizes and the Windows .ico of the program's icon from
# replicador-lumiara.svg (needs rsvg-convert, Debian's librsvg2-bin, and
# python3). The results are kept in the repository, so building needs
# neither; run this again after changing the drawing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
TAMANHOS=(16 24 32 48 64 128 256)
for t in "${TAMANHOS[@]}"; do
    rsvg-convert -w "$t" -h "$t" replicador-lumiara.svg -o "replicador-lumiara-$t.png"
done
# An .ico made of PNG images (read by Windows Vista and later).
python3 - "${TAMANHOS[@]}" <<'PY'
import struct, sys
tamanhos = [int(t) for t in sys.argv[1:] if int(t) in (16, 24, 32, 48, 256)]
imagens = [open(f"replicador-lumiara-{t}.png", "rb").read() for t in tamanhos]
cabecalho = struct.pack("<HHH", 0, 1, len(imagens))
posicao = 6 + 16 * len(imagens)
entradas = b""
for t, dados in zip(tamanhos, imagens):
    lado = 0 if t == 256 else t
    entradas += struct.pack("<BBBBHHII", lado, lado, 0, 0, 1, 32, len(dados), posicao)
    posicao += len(dados)
with open("replicador-lumiara.ico", "wb") as f:
    f.write(cabecalho + entradas + b"".join(imagens))
PY
