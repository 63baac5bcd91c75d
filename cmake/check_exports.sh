#!/usr/bin/env bash
# check_exports.sh <objdump> <dll> <def-file>
#   The DLL's export table must hold exactly the names of the .def file's "Name @ordinal" lines, each at
#   its ordinal.
# check_exports.sh <objdump> <dll> --names <name>...
#   The DLL must export exactly these names.
set -euo pipefail
objdump=$1 dll=$2
shift 2

# "name ordinal" for every export by name, from objdump's export table.
actual=$("$objdump" -p "$dll" | awk '
    /Export Address Table -- Ordinal Base/ { base = $NF }
    /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
    table && NF == 0 { table = 0 }
    table { line = $0; gsub(/[][]/, " ", line); split(line, f, " "); print f[2], f[1] + base }' | sort)

if [ "${1:-}" = "--names" ]; then
    shift
    expected=$(printf '%s\n' "$@" | sort)
    actual=$(printf '%s\n' "$actual" | awk 'NF { print $1 }' | sort)
else
    expected=$(awk '$1 != "LIBRARY" && $1 != "EXPORTS" && $2 ~ /^@[0-9]+$/ { sub(/^@/, "", $2); print $1, $2 }' "$1" | sort)
fi

if [ "$actual" != "$expected" ]; then
    echo "export check FAILED for $dll"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | sed 's/^</  missing:/; s/^>/  unexpected:/' || true
    exit 1
fi
count=$(printf '%s\n' "$actual" | awk 'NF' | wc -l)
echo "export check ok: $(basename "$dll") exports $count name(s) as listed"
