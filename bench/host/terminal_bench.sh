#!/usr/bin/env bash
# velmo run with a terminal on standard input against the same run without one: CORR over 20
# variables of N observations, the best of ROUNDS runs of each. The terminal is a tmux window
# (tmux: scripts/install-deps.sh). Goal: the run from the terminal takes at most 1.2 times the
# run without one. Prints both times and their ratio.
#
#   bench/host/terminal_bench.sh BUILD [N] [ROUNDS]     (defaults: build, 1000000, 5)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
n=${2:-1000000}
rounds=${3:-5}
velmo="$build/bin/velmo"
[ -x "$velmo" ] || { echo "terminal_bench: build velmo first" >&2; exit 1; }
command -v tmux > /dev/null || { echo "terminal_bench: tmux is missing" >&2; exit 1; }
dir=$(mktemp -d)
trap 'tmux -S "$dir/tmux.sock" kill-server 2> /dev/null || true; rm -rf "$dir"' EXIT
cd "$dir"

# The data: 20 fields of numbers with a few decimals.
awk -v n="$n" 'BEGIN {
    srand(7);
    for (k = 1; k <= 20; ++k) printf "%sX%d", (k > 1 ? "," : ""), k; print "";
    for (i = 1; i <= n; ++i) {
        for (k = 1; k <= 20; ++k) printf "%s%.3f", (k > 1 ? "," : ""), rand() * 100;
        print "";
    }
}' | "$velmo" data import - PERF --type "$(seq -s, -f 'X%g:4' 1 20)" > /dev/null
printf ' CORR PERF\n' > field.edt

# One timed run: "plain" with standard input from /dev/null, "terminal" inside the tmux
# window. Prints the seconds.
run_once() {
    rm -f time.txt done
    local timed="s=\$(date +%s.%N); '$velmo' run field.edt > /dev/null; e=\$(date +%s.%N);"
    timed+=" echo \"\$e - \$s\" | bc > time.txt; touch done"
    if [ "$1" = plain ]; then
        sh -c "$timed" < /dev/null
    else
        tmux -f /dev/null -S "$dir/tmux.sock" new-session -d -x 100 -y 30 -c "$dir" "$timed"
        while [ ! -e done ]; do sleep 0.05; done
    fi
    cat time.txt
}

best() {
    local kind=$1 best=
    for _ in $(seq "$rounds"); do
        t=$(run_once "$kind")
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    done
    echo "$best"
}

plain=$(best plain)
terminal=$(best terminal)
awk -v p="$plain" -v t="$terminal" -v n="$n" 'BEGIN {
    printf "CORR PERF, %d x 20: without a terminal %.3f s, from a terminal %.3f s, ratio %.2f\n",
        n, p, t, t / p }'
