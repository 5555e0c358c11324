#!/usr/bin/env bash
# Renders the README's pictures of the records: the plot of the example data
# file (tarvo_cli plot), the certificate of that file imported into an
# archive of its own, with a company heading, and the procedure window at the
# end of a CONFORME unit of the example procedure on the simulated meter
# (tarvo_screenshots --procedura), and the "Banco multiplo" window at the end
# of four units on four simulated meters (tarvo_screenshots --banco). Needs a
# build and pdftoppm.
#   scripts/record_screenshots.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cli="$build/cli/tarvo_cli"
example="$root/docs/examples/collaudo_esempio.txt"
out="$root/docs/screenshots"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen
settings="$XDG_CONFIG_HOME/Applicazioni locali generate tramite la Creazione guidata applicazioni"
mkdir -p "$settings"
cat > "$settings/tarvo_prova3.conf" <<CONF
[Certificato]
azienda=Laboratorio Prove Strumenti S.r.l.
logo=$root/res/images/icon128_48.png
luogo=Bologna
CONF

"$cli" plot "$example" -o "$out/plot_esempio.png"
"$cli" records import "$example" >/dev/null
id="$("$cli" records list | cut -f1 | head -n1)"
"$cli" records export "$id" --pdf "$work/certificato.pdf"
pdftoppm -r 80 -png -singlefile "$work/certificato.pdf" "$out/Certificato"
"$build/app/tarvo_screenshots" --procedura "$out" >/dev/null
"$build/app/tarvo_screenshots" --banco "$out" >/dev/null
echo "$out/plot_esempio.png $out/Certificato.png $out/ProcedureWindow.png $out/StationWindow.png"
