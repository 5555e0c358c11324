#!/usr/bin/env bash
# Sets up, builds and starts the program with COM1 mapped to a simulated meter.
# Extra arguments go to the program. Closing the program stops the simulator.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"

link="${XDG_RUNTIME_DIR:-/tmp}/tarvo-com1-$$"
"$root/build/sim/tarvo_meter_sim" --link "$link" >/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done

echo "Simulated meter on $link, mapped to COM1. In the program: Set_com_e_baud, then Connetti!"
"$root/build/app/tarvo_prova3" --port "COM1=$link" "$@"
