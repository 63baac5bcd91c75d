#!/usr/bin/env bash
# check_imports.sh <objdump> <binary>...
#   Every binary imports from system libraries only: the ones below, which every supported Windows has. Any
#   other import fails the check: a library of ours (each deliverable is self-contained) or a compiler
#   runtime (libstdc++, libgcc, libwinpthread), which the build links in. Prints what each binary imports.
set -euo pipefail
objdump=$1
shift
system='^(advapi32|comctl32|comdlg32|gdi32|gdiplus|kernel32|msvcrt|ole32|shell32|user32|version)\.dll$'
failed=0
for binary in "$@"; do
    imports=$("$objdump" -p "$binary" | awk '/DLL Name:/ { print $3 }')
    echo "   ${binary#build/} imports: $(tr '\n' ' ' <<<"$imports")"
    for dll in $imports; do
        if ! grep -qiE "$system" <<<"$dll"; then
            echo "import check FAILED for $binary: $dll is not a system library" >&2
            failed=1
        fi
    done
done
exit "$failed"
