#!/bin/sh
# Writes one program's compressed manual page from the program's own --help
# and --version with help2man, so that the page cannot drift from what the
# program says about itself:
#
#   make-man-page.sh PROGRAM NAME OUTPUT.1.gz LOCALE [INCLUDE.h2m] [--subcommands]
#
# NAME is the page's one-line description, LOCALE the language of its headings
# (LOCPATH may point to a folder where that locale was compiled). INCLUDE adds
# what --help has no place for: files, examples, see also. With --subcommands
# the program lists its commands under "Comandi:" in --help and describes
# each with "PROGRAM COMMAND --help": every command's usage line and
# description become the page's COMANDI section.
set -eu
program=$1 name=$2 output=$3 locale=$4 include=${5:-} subcommands=${6:-}
page=${output%.gz}
extra=$page.h2m

# Text for roff: backslashes and minus signs escaped, a leading dot or quote
# made literal; indented lines (option lists) keep their layout.
to_roff='
function roff(s) {
    gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s)
    if (s ~ /^[.\047]/) s = "\\&" s
    return s
}'

: > "$extra"
if [ "$subcommands" = --subcommands ]; then
    help=$("$program" --help)
    commands=$(printf '%s\n' "$help" | awk '/^Comandi:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
    [ -n "$commands" ] || { echo "$program --help lists no commands" >&2; exit 1; }
    echo "[COMANDI]" >> "$extra"
    for command in $commands; do
        help=$("$program" "$command" --help)
        printf '%s\n' "$help" | awk "$to_roff"'
            NR == 1 { sub(/^Uso: /, ""); print ".TP\n.B " roff($0); next }
            /^$/ { exit }
            /^ / { if (!nf) print ".nf"; nf = 1; print roff($0); next }
            { if (nf) print ".fi"; nf = 0; print roff($0) }
            END { if (nf) print ".fi" }' >> "$extra"
    done
fi
[ -z "$include" ] || cat "$include" >> "$extra"

help2man --no-info --section=1 --locale="$locale" --name="$name" --include="$extra" \
    --output="$page" "$program"
# Compressed as Debian wants it: best compression, no name or time stamp.
gzip -9nf "$page"
