#!/usr/bin/env bash
# One entry point for a fresh Debian machine:
#   ./ozm.sh test      install what is missing, check formatting, build with sanitizers, run every test; then the
#                      fuzz, ThreadSanitizer and Windows stages
#   ./ozm.sh fuzz [SECONDS]  every libFuzzer harness SECONDS (default 20) on its growing corpus: a new search
#   ./ozm.sh windows   the Windows stage alone: cross-build (x64, x86), export and import checks, tests under Wine
#   ./ozm.sh tsan      the ThreadSanitizer stage alone: the concurrency tests built with -fsanitize=thread
#   ./ozm.sh run       install what is missing, build optimised, run the example against the simulated board
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ pkg-config clang-format libgtest-dev libgmock-dev libbenchmark-dev
          libcrypto++-dev liblz4-dev zlib1g-dev qt6-base-dev)
# The Windows stage: mingw-w64 with the posix thread model, GoogleTest's sources (built for the target),
# 64-bit Wine for the tests (without the recommended extras) and a virtual X display for OzmBasic.exe's windows.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64 mingw-w64-tools
                  googletest wine wine64 xvfb)

# install_missing [--no-install-recommends] package...
install_missing() {
    local options=()
    if [ "${1:-}" = "--no-install-recommends" ]; then
        options+=("$1")
        shift
    fi
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${options[@]}" "${missing[@]}"
    fi
}

jobs() { nproc 2>/dev/null || echo 2; }

# Crypto++ for the Windows build of the basic library: Debian's own source package, unpacked once under
# build/third_party (never committed), where cmake/cryptopp_target.cmake finds it. apt-get source needs a
# deb-src twin of the Debian sources entry.
fetch_cryptopp_source() {
    ls -d build/third_party/libcrypto++-*/ >/dev/null 2>&1 && return 0
    local sudo="" list=/etc/apt/sources.list.d/debian-src.sources
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    install_missing --no-install-recommends dpkg-dev
    if [ ! -f "$list" ]; then
        grep -v '^#' /etc/apt/sources.list.d/debian.sources | sed 's/^Types: deb$/Types: deb-src/' | $sudo tee "$list" >/dev/null
    fi
    $sudo apt-get update -qq
    mkdir -p build/third_party
    local fetch=(apt-get source -qq)
    [ -n "$sudo" ] || fetch+=(-o APT::Sandbox::User=root) # as root: no download user to hand the files to
    (cd build/third_party && "${fetch[@]}" libcrypto++ >/dev/null)
}

# start_xvfb: a virtual X server of our own, stopped when the script ends; DISPLAY names it. The server
# chooses a free display number itself and writes it into the pipe once it accepts connections (the read
# ends there, or at the end of the pipe when the server fails), so two runs on one machine never meet.
start_xvfb() {
    local fifo display=""
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    XVFB_PID=$!
    trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
    read -r display <"$fifo" || true
    rm -f "$fifo"
    if [ -z "$display" ]; then echo "Xvfb did not start" >&2; return 1; fi
    export DISPLAY=":${display}"
    echo "   Xvfb on display $DISPLAY"
}

# The Windows deliverables cross-built with mingw-w64, their export and import tables checked, and the
# 64-bit test programs run under Wine. 32-bit programs are built, not run (no 32-bit Wine). The driver's
# tests run there as well, over the user-space kernel layer built for Windows.
windows_stage() {
    install_missing --no-install-recommends "${WINDOWS_PACKAGES[@]}"
    fetch_cryptopp_source
    echo "== Windows: cross-build x64 (build/win64) and x86 (build/win32)"
    cmake --preset win64
    cmake --build --preset win64 -j "$(jobs)"
    cmake --preset win32
    cmake --build --preset win32 -j "$(jobs)"

    echo "== Windows: export and import tables"
    local objdump=x86_64-w64-mingw32-objdump
    # ozmV42.dll: the names of ozmV42.def at their fixed ordinals.
    cmake/check_exports.sh "$objdump" build/win64/bin/ozmV42.dll build/win64/API/ozmV42_exports.def
    local listed
    listed=$(grep -cE '^[[:space:]]+Ozm[A-Za-z0-9]+[[:space:]]+@[0-9]+' build/win64/API/ozmV42_exports.def || true)
    echo "   ozmV42.dll: ${listed} of the 30 functions of API/ozmV42.def exported"
    cmake/check_exports.sh "$objdump" build/win64/bin/TkrWinUsbCoInstaller.dll --names CoDeviceInstall
    local basic_exports=(OzmbDllControl OzmbDllInquire OzmbDllGetResultText OzmbDevAlloc OzmbDevFree OzmbDevControl
                         OzmbDevInquire OzmbDevLoadRows OzmbDevClear OzmbDevReset)
    cmake/check_exports.sh i686-w64-mingw32-objdump build/win32/bin/ozmV42basic.dll --names "${basic_exports[@]}"
    cmake/check_exports.sh "$objdump" build/win64/bin/ozmV42basic.dll --names "${basic_exports[@]}"
    # The deliverables, each self-contained: system libraries only in their import tables (the driver's own
    # check follows). OzmBasic.exe is a GUI program.
    cmake/check_imports.sh "$objdump" build/win64/bin/ozmV42.dll build/win64/bin/ozmV42basic.dll \
        build/win32/bin/ozmV42basic.dll build/win64/bin/OzmBasic.exe build/win32/bin/OsLevelProbe.exe \
        build/win64/bin/TkrWinUsbCoInstaller.dll
    local headers
    headers=$("$objdump" -p build/win64/bin/OzmBasic.exe)
    grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || { echo "   OzmBasic.exe is not a GUI program" >&2; exit 1; }
    # The boot-loader driver: a native kernel image that imports from the kernel's modules only.
    cmake/check_driver.sh "$objdump" build/win64/bin/TkrUsbLd.sys
    # Whether the driver core finds its resources in the built file is a case of loader_tests under Wine.

    echo "== Windows: tests under Wine"
    export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "   making the Wine prefix $WINEPREFIX"
        wineboot --init >/dev/null 2>&1 || true
    fi
    # The prefix's session must end before the tests start. wineboot leaves its desktop process running
    # a few seconds, and that process, started before our display exists, would serve every program that
    # joins the session: none of them could create a window. The server also writes the registry as it ends.
    wineserver -w
    start_xvfb
    ctest --preset win64 -j "$(jobs)"
}

# Every C and C++ source of the tree formatted with the repository's .clang-format (Debian's clang-format).
format_check() {
    echo "== Formatting (.clang-format)"
    git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

# The libFuzzer harnesses of tests/fuzz, built with clang (the `fuzz` preset, build/fuzz: the harnesses and
# the libraries they link, nothing else), then run as many at once as there are cores. Inputs that crash,
# leak or break a harness's property fail the stage; libFuzzer leaves them as
# build/fuzz/findings/<harness>/crash-* (keep such an input in tests/fuzz/regressions/<harness>/ so that the
# normal suite replays it).
#   fuzz_stage runs     the test command's stage: every harness its fixed number of runs (RUNS in
#                       tests/fuzz/CMakeLists.txt) from seed 1, starting from the seeds the build wrote in a
#                       corpus folder emptied first, so that every run on every machine tries the same inputs
#                       and passes or fails the same way, however fast the machine is.
#   fuzz_stage SECONDS  the hand command: every harness SECONDS on its corpus, which grows from run to run in
#                       build/fuzz/corpus/<harness>; a new search each time.
fuzz_stage() {
    local mode="${1:-20}"
    install_missing clang
    # libFuzzer's runtime comes with the clang package's recommended runtime package.
    [ -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ] ||
        install_missing "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
    echo "== Fuzz: build (build/fuzz)"
    local start=$SECONDS
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$(jobs)"
    echo "   built in $((SECONDS - start)) s"
    start=$SECONDS
    if [ "$mode" = runs ]; then
        echo "== Fuzz: each harness its fixed number of runs from seed 1, $(jobs) at a time"
    else
        echo "== Fuzz: each harness ${mode} s on its corpus, $(jobs) at a time"
    fi
    local entries entry name corpus limit norandom failed=0 pids=() running=0
    read -r -a entries <<<"$(tr ';' ' ' <build/fuzz/fuzz_harnesses.txt)"
    mkdir -p build/fuzz/logs
    for entry in "${entries[@]}"; do
        name="${entry%%:*}"
        if [ "$mode" = runs ]; then
            corpus="build/fuzz/fixed_corpus/$name"
            rm -rf "$corpus"
            # No rereading of the corpus folder (it happens by the clock) and no address randomisation
            # (compared addresses steer the mutations): the same inputs on every run.
            limit=(-runs="${entry#*:}" -seed=1 -reload=0)
            norandom=(setarch "$(uname -m)" -R)
        else
            corpus="build/fuzz/corpus/$name"
            limit=(-max_total_time="$mode")
            norandom=()
        fi
        mkdir -p "$corpus" "build/fuzz/findings/$name"
        # New inputs land in the first folder; the seeds the build wrote stay as they are.
        (QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 "${norandom[@]}" "build/fuzz/bin/fuzz_$name" \
            "${limit[@]}" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="build/fuzz/findings/$name/" \
            "$corpus" "build/fuzz/fuzz_corpus/$name" >"build/fuzz/logs/$name.log" 2>&1) &
        pids+=("$!:$name")
        running=$((running + 1))
        if [ "$running" -ge "$(jobs)" ]; then
            wait -n || true
            running=$((running - 1))
        fi
    done
    for entry in "${pids[@]}"; do
        name="${entry#*:}"
        if wait "${entry%%:*}"; then
            echo "   $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz/logs/$name.log" | awk '{print $2}') runs, no finding"
        else
            echo "   $name: FAILED (build/fuzz/logs/$name.log, build/fuzz/findings/$name/)" >&2
            tail -n 30 "build/fuzz/logs/$name.log" >&2
            failed=1
        fi
    done
    echo "   ran in $((SECONDS - start)) s"
    return "$failed"
}

# The concurrency tests under ThreadSanitizer (preset tsan, build/tsan): only the programs that
# OZM_TSAN_TESTS in tests/CMakeLists.txt names are built, and only their cases run. Reports whose both
# stacks lie inside Qt are suppressed by tests/tsan/qt_suppressions.txt; any other report fails its case.
tsan_stage() {
    echo "== ThreadSanitizer: the concurrency tests (build/tsan)"
    local start=$SECONDS
    cmake --preset tsan
    cmake --build --preset tsan -j "$(jobs)"
    # Without address-space randomisation: ThreadSanitizer's fixed shadow layout does not fit every
    # randomised layout of newer kernels.
    setarch "$(uname -m)" -R ctest --preset tsan -j "$(jobs)"
    echo "   ThreadSanitizer stage: $((SECONDS - start)) s on $(jobs) cores"
}

case "${1:-}" in
test)
    install_missing "${PACKAGES[@]}"
    format_check
    cmake --preset test
    cmake --build --preset test -j "$(jobs)"
    export QT_QPA_PLATFORM=offscreen
    ctest --preset test -j "$(jobs)"
    fuzz_stage runs
    tsan_stage
    windows_stage
    ;;
fuzz)
    fuzz_stage "${2:-20}"
    ;;
windows)
    windows_stage
    ;;
tsan)
    install_missing "${PACKAGES[@]}"
    tsan_stage
    ;;
run)
    install_missing "${PACKAGES[@]}"
    cmake --preset release
    cmake --build --preset release -j "$(jobs)"
    shift
    if [ -x build/release/bin/ozm_example_upload ]; then
        exec build/release/bin/ozm_example_upload "$@"
    fi
    exec build/release/bin/ozm_list_boards "$@"
    ;;
*)
    echo "usage: $0 test|fuzz [SECONDS]|windows|tsan|run" >&2
    exit 2
    ;;
esac
