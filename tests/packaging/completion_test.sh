#!/usr/bin/env bash
# The bash completion of tarvo_cli against the built program, as bash runs it
# with bash-completion loaded: one row per command line being completed.
#
#   completion_test.sh COMPLETION_FILE FOLDER_OF_TARVO_CLI
set -uo pipefail
completion=$1
PATH=$2:$PATH
# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion
# shellcheck source=/dev/null
source "$completion"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/collaudo.txt" "$scratch/device"

# The sorted replies for the line "$1", the cursor at its end.
complete_line() {
    local line=$1
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _tarvo_cli tarvo_cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

failures=0
# line | how | expected: "is" the whole sorted reply, "has" these words among others
cases=(
    "tarvo_cli |has|acceptance calibrate iout ports read-par read-stack read-user read-var recover save set"
    "tarvo_cli re|is|read-par read-stack read-user read-var records recover"
    "tarvo_cli records |is|export import list migrate show sync unita"
    "tarvo_cli acceptance --max|is|--max-failed --max-sd"
    "tarvo_cli records list --verdict |is|conforme importata in-corso interrotta non-conforme non-giudicata sospesa"
    "tarvo_cli records unita list --esito |is|conforme errore incompleta interrotto non-conforme"
    "tarvo_cli set |is|Sigma_max Sigma_min Vdda alfa_T k_cella n_infinito n_medie soglia_allarme soglia_pulizia"
    "tarvo_cli set --device /dev/null soglia_|is|soglia_allarme soglia_pulizia"
    "tarvo_cli set n_medie |is|"
    "tarvo_cli iout |is|12 16 20 4 8 normal"
    "tarvo_cli read-var --b|is|--baud"
    "tarvo_cli read-var --baud |is|115200 9600"
    "tarvo_cli ports --|is|--help --port"
    "tarvo_cli acceptance -|has|--baud --device --help --port --verbose -h -n -o -s -v"
    "tarvo_cli --|has|--baud --device --help --port --verbose --version"
    "tarvo_cli --port COM7=$scratch/device read-var --port |has|COM7"
    "tarvo_cli --port=COM42=$scratch/device save --port COM4|has|COM42"
    "tarvo_cli --baud 9600 calibrate |is|"
    "tarvo_cli acceptance -o $scratch/coll|is|$scratch/collaudo.txt"
    "tarvo_cli read-par --port COM3=$scratch/dev|is|COM3=$scratch/device"
)
for row in "${cases[@]}"; do
    IFS='|' read -r line how expected <<<"$row"
    got=$(complete_line "$line")
    case $how in
        is) [ "$got" = "$expected" ] ;;
        has)
            missing=0
            for word in $expected; do [[ " $got " == *" $word "* ]] || missing=1; done
            [ "$missing" = 0 ]
            ;;
    esac || {
        echo "FAIL: \"$line\": expected ($how) \"$expected\", got \"$got\"" >&2
        failures=$((failures + 1))
    }
done
[ "$failures" -eq 0 ] || exit 1
echo "${#cases[@]} completions checked"
