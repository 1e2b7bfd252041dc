#!/usr/bin/env bash
# Installs the build into a temporary prefix and starts the installed host
# there: init a data folder, run it on a free port until it listens, stop it.
#   install_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake="$1"
build="$2"
# In the build folder: a temporary folder may be mounted noexec.
work="$(mktemp -d "$build/install-test-XXXXXX")"
host_pid=
cleanup() {
    if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill -KILL "$host_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/run.log" ] && sed 's/^/  run: /' "$work/run.log" >&2; exit 1; }

prefix="$work/prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install"; }
for f in bin/karven-host lib/libkarven_server.so lib/karven/libkarven.so share/doc/karven/README.md; do
    [ -e "$prefix/$f" ] || fail "$f not installed"
done
# The installed files must not lean on the build tree.
if readelf -d "$prefix/bin/karven-host" "$prefix/lib/karven/libkarven.so" | grep -E "RPATH|RUNPATH" | grep -F "$build" >/dev/null; then
    fail "an installed file keeps a path into the build tree"
fi

# The unit runs the binary of this prefix, hardened, and systemd takes it.
unit="$prefix/share/karven/karven.service"
[ -f "$unit" ] || fail "the systemd unit is not installed"
grep -qx "ExecStart=$prefix/bin/karven-host run --data /var/lib/karven" "$unit" ||
    fail "the installed unit does not run $prefix/bin/karven-host: $(grep ExecStart "$unit")"
if grep -v '^#' "$unit" | grep -q /opt/karven; then fail "the installed unit still names /opt/karven"; fi
for setting in PrivateDevices=yes CapabilityBoundingSet= RestrictNamespaces=yes SystemCallFilter=@system-service \
    LimitNOFILE=65536; do
    grep -qx "$setting" "$unit" || fail "the installed unit lacks $setting"
done
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify "$unit" >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "systemd-analyze verify"; }
    systemd-analyze security --offline=yes "$unit" 2>/dev/null | tail -1 || true
fi
# Installed, its data folder is the system's, never ./data.
"$prefix/bin/karven-host" init --help | grep -qF "else /var/lib/karven)" ||
    fail "the installed host does not default to /var/lib/karven: $("$prefix/bin/karven-host" init --help | grep -F -- --data)"

data="$work/data"
"$prefix/bin/karven-host" init --data "$data" --sysop-password sysop1 >"$work/init.log" 2>&1 ||
    { cat "$work/init.log" >&2; fail "init"; }

"$prefix/bin/karven-host" run --data "$data" --telnet 127.0.0.1:0 --web 127.0.0.1:0 --ssh 127.0.0.1:0 >"$work/run.log" 2>&1 &
host_pid=$!
for _ in $(seq 1 300); do
    grep -q "telnet: listening on 127.0.0.1:" "$work/run.log" && break
    kill -0 "$host_pid" 2>/dev/null || fail "the installed host stopped before it listened"
    sleep 0.05
done
grep -q "telnet: listening on 127.0.0.1:" "$work/run.log" || fail "the installed host did not listen within 15 s"
grep -q "module libkarven.so loaded" "$work/run.log" || fail "the installed host did not load its module"
kill -TERM "$host_pid"
status=0
wait "$host_pid" || status=$?
host_pid=
[ "$status" -eq 0 ] || fail "the installed host exited with $status after SIGTERM"
echo "installed host initialised, listened and stopped"
