#!/usr/bin/env bash
# Installs the Debian packages the build needs when one is missing, and the
# page's npm libraries.  As root it runs apt-get; otherwise it prints the
# command to run and stops.
#   scripts/deps.sh            what scripts/run needs
#   scripts/deps.sh --browser  and what the browser tests need (scripts/test)
# scripts/run and scripts/test source it for karven_install_deps and
# karven_build; sourced, it only defines them.
KARVEN_PACKAGES="g++ cmake ninja-build pkg-config libsqlite3-dev libsodium-dev libtelnet-dev \
libssh-dev libssl-dev libtomlplusplus-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libcli11-dev libboost-dev libgtest-dev libgmock-dev \
libbenchmark-dev clang libclang-rt-14-dev llvm"
# clang with libclang-rt-14-dev (the libFuzzer and sanitizer runtimes, only
# recommended by clang) builds the fuzzers; llvm gives llvm-symbolizer for
# readable sanitizer reports.

# Node.js and npm build the page (its libraries come from npm); a command
# that is there already counts, since a Node.js from elsewhere brings its
# own npm and Debian's npm package would not install beside it.
KARVEN_NODE_PACKAGES="nodejs:node npm:npm"
# The browser tests drive Debian's Chromium; only scripts/test needs it.
# fonts-dejavu-core gives the terminal a monospace font in a bare container.
# faketime runs the class-limit end-to-end tests with a clock that goes fast.
# openssl makes the certificate of the browser tests' https endpoint.
KARVEN_BROWSER_PACKAGES="chromium:chromium fonts-dejavu-core: faketime:faketime openssl:openssl"

# karven_install_deps [--browser]
karven_install_deps() {
    local missing=() p pkg cmd
    for p in $KARVEN_PACKAGES; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    local extra="$KARVEN_NODE_PACKAGES"
    [ "${1:-}" = --browser ] && extra="$extra $KARVEN_BROWSER_PACKAGES"
    for p in $extra; do
        pkg="${p%%:*}" cmd="${p#*:}"
        [ -n "$cmd" ] && command -v "$cmd" >/dev/null && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        if [ "$(id -u)" -eq 0 ]; then
            echo "Installing: ${missing[*]}"
            export DEBIAN_FRONTEND=noninteractive
            apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
        else
            echo "These Debian packages are missing. Install them with:"
            echo "  sudo apt-get install -y ${missing[*]}"
            exit 1
        fi
    fi
    "$(dirname "${BASH_SOURCE[0]}")/npm-ci"
}

# karven_build TOP BUILD [CMAKE-OPTION]...
karven_build() {
    local top="$1" build="$2"
    shift 2
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$build" -j "$(nproc)"
}

# Run, not sourced: install.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    case "${1:-}" in
        "" | --browser) karven_install_deps "$@" ;;
        *) echo "scripts/deps.sh: unknown argument $1 (expected --browser)" >&2; exit 2 ;;
    esac
fi
