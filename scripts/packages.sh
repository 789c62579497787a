#!/usr/bin/env bash
# The Debian packages as a till gets them. Builds them from the build folder and checks them with lintian,
# installs them on this machine (purging any left by an earlier run first), checks the installed layout,
# runs a till day with the installed qzfp-host against the installed velmo-proxy-sim, builds and runs the
# example hosts in C and Python from the installed header, pkg-config file and examples, runs
# qzfp-host --check (as a till user of the group qzfp, and with the window helper on a virtual screen),
# then purges the packages and checks that nothing is left behind but what Debian keeps (the group qzfp).
# Everything that talks to the proxy port runs in a private network, so port 5001 of this machine is never
# touched. Needs root. Exits non-zero when anything went wrong.
#
# Environment:
#   QZ_BUILD_DIR   build folder (default: build/); it is configured for the prefix /usr
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_BUILD_DIR:-$root/build}"
packages=(qzfp-dev qzfp-tools qzfp-confirm qzfp-io-spool qzfp-io-http qzfp-driver)
data_root=/var/lib/QZ_FPR_DB

fail() {
  echo "packages: FAILED: $*" >&2
  exit 1
}
step() { echo "=== packages: $*"; }
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }
installed_packages() {
  { dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true; } |
    awk '$2 != "not-installed" { print $1 }'
}
purge_packages() {
  local present
  present=$(installed_packages)
  if [[ -n "$present" ]]; then
    # shellcheck disable=SC2086
    apt_get purge $present >/dev/null
  fi
}
# Runs a command with a loopback of its own: its port 5001 is nobody else's.
private_network() { unshare -n bash -c 'ip link set lo up && exec "$@"' bash "$@"; }

[[ $(id -u) == 0 ]] || fail "installing packages needs root"
work=$(mktemp -d /tmp/qzfp-packages-XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

step "building the packages"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" --target QZFP_VELMO_10 qzfp-io-http qzfp-io-spool qzfp-confirm qzfp-host velmo-proxy-sim qz_package_files >/dev/null
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
debs=("$build"/packages/*.deb)
((${#debs[@]} == ${#packages[@]})) || fail "expected ${#packages[@]} packages, found: ${debs[*]}"
for deb in "${debs[@]}"; do
  echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version): Depends: $(dpkg-deb -f "$deb" Depends)"
done
driver_depends=$(dpkg-deb -f "$build"/packages/qzfp-driver_*.deb Depends)
for heavy in gtk curl cups cairo; do
  [[ $driver_depends != *$heavy* ]] || fail "the driver package pulls $heavy: $driver_depends"
done

step "lintian"
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" || fail "lintian found errors"

step "installing (after purging what an earlier run left)"
purge_packages
data_root_before=absent
if [[ -e "$data_root" ]]; then data_root_before=present; fi
# Every path the packages bring, and whether it was there before: a purge must take away what was not.
for deb in "${debs[@]}"; do dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }'; done | sed 's:/$::' |
  grep -v '^$' | sort -u >"$work/paths"
while read -r path; do if [[ -e "$path" ]]; then echo "$path"; fi; done <"$work/paths" >"$work/paths-before"
apt_get install "${debs[@]}" >/dev/null

step "the installed layout"
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
library=/usr/lib/$triplet/qzfp/QZFP_VELMO_10.so
examples=/usr/share/doc/qzfp/examples
modules=/usr/lib/$triplet/qzfp/io
for f in "$library" "$modules"/qzfp-io-http.so "$modules"/qzfp-io-spool.so /usr/lib/"$triplet"/qzfp/qzfp-confirm /usr/bin/qzfp-host /usr/bin/velmo-proxy-sim \
  /usr/include/qzfp/qzfp.h /usr/share/doc/qzfp/INTEGRATION.md "$examples"/host.c "$examples"/host.py; do
  [[ -f "$f" ]] || fail "$f is not installed"
done
# The core library maps the runtimes and pugixml only; the heavy libraries come with the modules.
ldd "$library" >"$work/ldd"
(($(wc -l <"$work/ldd") <= 8)) || fail "the library loads $(wc -l <"$work/ldd") libraries: $(cat "$work/ldd")"
! grep -qE 'libcurl|libcups|libcairo' "$work/ldd" || fail "the library links a heavy library: $(cat "$work/ldd")"
[[ $(pkg-config --variable=library qzfp) == "$library" ]] || fail "qzfp.pc does not name $library"
[[ $(pkg-config --variable=includedir qzfp) == /usr/include/qzfp && $(pkg-config --cflags qzfp) == "-I/usr/include/qzfp"* ]] ||
  fail "qzfp.pc gives the wrong header folder"
[[ $(pkg-config --modversion qzfp) == $(qzfp-host --version | cut -d' ' -f2) ]] || fail "versions differ"
man -w qzfp-host >/dev/null && man -w velmo-proxy-sim >/dev/null || fail "a manual page is missing"
[[ $(stat -c '%U:%G %a' "$data_root") == "root:qzfp 2775" ]] || fail "$data_root is $(stat -c '%U:%G %a' "$data_root")"
[[ $(qzfp-host --help) =~ here\ .*/\.local/state/qzfp-host/ ]] || fail "qzfp-host --help names no app folder"
velmo-proxy-sim --help >/dev/null

step "a till day with the installed tools"
private_network env QZ_SKIP_BUILD=1 QZ_BUILD_DIR="$build" TILL_DAY_DIR="$work/day" QZ_LIBRARY="$library" \
  QZ_HOST=/usr/bin/qzfp-host QZ_PROXY=/usr/bin/velmo-proxy-sim QZ_EXAMPLES="$examples" \
  "$root/scripts/till-day.sh" >"$work/day.log" 2>&1 || fail "the till day: $(tail -30 "$work/day.log")"
tail -1 "$work/day.log"

step "the example hosts, built from what the packages installed"
cc -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags qzfp) \
  -DQZFP_LIBRARY="\"$(pkg-config --variable=library qzfp)\"" "$examples/host.c" -o "$work/host" ||
  fail "host.c does not build against the installed header"
cat >"$work/hosts.sh" <<EOF
set -e
velmo-proxy-sim --log "$work/proxy.log" >"$work/proxy.out" 2>&1 &
proxy=\$!
trap 'kill \$proxy' EXIT
for _ in \$(seq 50); do grep -q '^listening' "$work/proxy.out" && break; sleep 0.1; done
for host in c py; do
  mkdir -p "$work/\$host/data" "$work/\$host/app"
  export QZFP_DATA_ROOT="$work/\$host/data/" QZFP_APP_DIR="$work/\$host/app/"
  if [ \$host = c ]; then "$work/host" "$examples"; else python3 "$examples/host.py" "$examples"; fi
done
unset QZFP_DATA_ROOT QZFP_APP_DIR
# The installed library finds the installed window helper beside itself (here without a screen, so the
# helper says it cannot open one, and the library logs that and answers Cancel).
printf 'OPEN %s/open.xml\nPROCESSRECEIPT %s/sale.xml\n' "$examples" "$examples" >"$work/helper.qzh"
env -u DISPLAY qzfp-host --data-root "$work/helper/data/" --app-dir "$work/helper/app/" --script "$work/helper.qzh"
# The pre-flight as a till user: nobody, in the group qzfp, writes into the data root.
mkdir -p "$work/till-user"
chown nobody "$work/till-user"
setpriv --reuid=nobody --regid=nogroup --groups=qzfp env HOME="$work/till-user" \
  qzfp-host --check --smac yes
# The pre-flight with the window helper, on a virtual screen.
xvfb-run -a qzfp-host --check --app-dir "$work/c/app/"
EOF
private_network bash "$work/hosts.sh" >"$work/hosts.log" 2>&1 || fail "$(cat "$work/hosts.log")"
grep -q 'host.c: a till day as expected' "$work/hosts.log" || fail "host.c did not run its day"
grep -q 'host.py: a till day as expected' "$work/hosts.log" || fail "host.py did not run its day"
grep -q "ok    the data root $data_root/ is writable" "$work/hosts.log" || fail "a till user cannot write $data_root"
grep -q "ok    the window helper /usr/lib/$triplet/qzfp/qzfp-confirm reaches the display" "$work/hosts.log" ||
  fail "the installed window helper did not reach the screen: $(cat "$work/hosts.log")"
grep -q "/usr/lib/$triplet/qzfp/qzfp-confirm failed with exit status 4" "$work/helper/app/LogFiles/qzfp-host.log" ||
  fail "the installed library did not run the window helper beside itself"
[[ $(grep -c '^all well' "$work/hosts.log") == 2 ]] || fail "qzfp-host --check: $(cat "$work/hosts.log")"
grep -E '^(ok|FAIL|info|all well)' "$work/hosts.log" | tail -9

step "purging"
apt_get purge "${packages[@]}" >/dev/null
[[ -z "$(installed_packages)" ]] || fail "still installed: $(installed_packages)"
left=$(while read -r path; do
  if [[ -e "$path" && "$path" != "$data_root"* ]] && ! grep -qxF "$path" "$work/paths-before"; then echo "$path"; fi
done <"$work/paths")
[[ -z "$left" ]] || fail "left behind after the purge: $left"
if [[ $data_root_before == absent && -e "$data_root" ]]; then fail "$data_root is left although empty"; fi
[[ -z "$(dpkg-statoverride --list "$data_root")" ]] || fail "the ownership override of $data_root is left"

echo "packages: OK (${debs[*]##*/})"
