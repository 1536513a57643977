#!/usr/bin/env bash
# Prints the slowest translation units of a build and the compile time of all
# of them, read from the build folder's .ninja_log.
#
#   scripts/slowest-units.sh BUILD_DIR [N]
#
# Ninja logs each step's start and end in milliseconds; a compiler runs on one
# core, so the sum over the compile steps is the build's CPU time (link steps
# are left out). The log grows with every build: for an output built several
# times the last entry counts, so after incremental builds the figure is what
# a clean build would cost if every unit took as long as its latest compile.
set -euo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 BUILD_DIR [N]" >&2
    exit 2
fi
log="$1/.ninja_log"
count="${2:-10}"
if [[ ! -f "$log" ]]; then
    echo "$0: no $log (build with Ninja first)" >&2
    exit 1
fi
if ! [[ "$count" =~ ^[0-9]+$ ]]; then
    echo "$0: N must be a number, got '$count'" >&2
    exit 2
fi

# Fields: start end mtime output hash. Object files and precompiled headers
# are the compiler's work.
units=$(awk -F '\t' '
    /^#/ { next }
    $4 ~ /\.(o|obj|gch|pch)$/ { seconds[$4] = ($2 - $1) / 1000 }
    END { for (output in seconds) printf "%.1f\t%s\n", seconds[output], output }
' "$log" | sort -t $'\t' -k1,1 -rn)

if [[ -z "$units" ]]; then
    echo "$0: $log lists no compiled units" >&2
    exit 1
fi
printf '%s\n' "$units" | awk -F '\t' -v count="$count" 'NR <= count { printf "%8.1f s  %s\n", $1, $2 }'
printf '%s\n' "$units" | awk -F '\t' '{ total += $1 } END { printf "%8.1f s  in %d translation units (CPU time)\n", total, NR }'
