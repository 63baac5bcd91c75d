#!/usr/bin/env bash
# One entry point for a fresh Debian machine:
#   ./ozm.sh test   install what is missing, build with sanitizers, run every test
#   ./ozm.sh run    install what is missing, build optimised, run the example against the simulated board
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libcrypto++-dev liblz4-dev zlib1g-dev qt6-base-dev)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
    fi
}

jobs() { nproc 2>/dev/null || echo 2; }

case "${1:-}" in
test)
    install_missing
    cmake --preset test
    cmake --build --preset test -j "$(jobs)"
    export QT_QPA_PLATFORM=offscreen
    ctest --preset test -j "$(jobs)"
    ;;
run)
    install_missing
    cmake --preset release
    cmake --build --preset release -j "$(jobs)"
    shift
    if [ -x build/release/bin/ozm_example_upload ]; then
        exec build/release/bin/ozm_example_upload "$@"
    fi
    exec build/release/bin/ozm_list_boards "$@"
    ;;
*)
    echo "usage: $0 test|run" >&2
    exit 2
    ;;
esac
