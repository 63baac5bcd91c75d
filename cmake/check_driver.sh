#!/usr/bin/env bash
# check_driver.sh <objdump> <driver.sys>
#   A kernel driver image: subsystem native (1), the entry point at DriverEntry, nothing exported, no global
#   constructors (nothing would run them), and imports from the kernel's modules only (ntoskrnl.exe, HAL.dll, USBD.SYS): a C runtime, kernel32, libgcc or any
#   other user-mode module cannot be loaded in the kernel. Prints the modules it imports from.
set -euo pipefail
objdump=$1 sys=$2
name=$(basename "$sys")
headers=$("$objdump" -p "$sys")
fail() {
    echo "driver check FAILED for $sys: $*"
    exit 1
}

subsystem=$(awk '$1 == "Subsystem" { print $2 + 0 }' <<<"$headers")
[ "$subsystem" = "1" ] || fail "subsystem is ${subsystem:-missing}, not native (1)"

# The entry point's address against DriverEntry's: the symbol's offset in its section plus the section's
# address, less the image base.
entry=$(awk '$1 == "AddressOfEntryPoint" { print $2 }' <<<"$headers")
base=$(awk '$1 == "ImageBase" { print $2 }' <<<"$headers")
symbol=$("$objdump" -t "$sys" | awk '$NF == "DriverEntry" && /\(sec +[0-9]+\)/ {
    match($0, /\(sec +[0-9]+\)/); s = substr($0, RSTART + 4, RLENGTH - 5); gsub(/ /, "", s); print s, $(NF - 1) }')
[ -n "$symbol" ] || fail "no DriverEntry symbol"
read -r sec offset <<<"$symbol"
vma=$("$objdump" -h "$sys" | awk -v idx=$((sec - 1)) '$1 == idx { print $4 }')
[ -n "$vma" ] || fail "no section $sec for DriverEntry"
if (( 16#$entry != 16#$vma + 16#${offset#0x} - 16#$base )); then
    fail "entry point 0x$entry is not DriverEntry"
fi

exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { table = 1; next } table && NF == 0 { table = 0 } table' \
          <<<"$headers" | wc -l)
[ "$exports" -eq 0 ] || fail "it exports $exports name(s)"

# The linker's constructor list holds only its two end markers (8 bytes each) when there is nothing to run.
symbols=$("$objdump" -t "$sys")
ctors=$(awk '$NF == "__CTOR_LIST__" { print $(NF - 1) }' <<<"$symbols")
dtors=$(awk '$NF == "__DTOR_LIST__" { print $(NF - 1) }' <<<"$symbols")
if [ -n "$ctors" ] && [ -n "$dtors" ] && (( 16#${dtors#0x} - 16#${ctors#0x} != 16 )); then
    fail "it has global constructors"
fi

imports=$(awk '/DLL Name:/ { print $3 }' <<<"$headers")
[ -n "$imports" ] || fail "no imports"
while read -r dll; do
    case "${dll,,}" in
    ntoskrnl.exe | hal.dll | usbd.sys) ;;
    *) fail "imports from $dll" ;;
    esac
done <<<"$imports"
echo "   $name: native subsystem, entry DriverEntry, no exports, no constructors, imports: $(tr '\n' ' ' <<<"$imports")"
