#!/usr/bin/env bash
# The Debian packages as a till gets them. Builds them from the build folder and checks them with lintian,
# installs them on this machine (purging any left by an earlier run first), checks the installed layout,
# runs a till day with the installed qzfp-host against the installed velmo-proxy-sim, builds and runs the
# example hosts in C and Python from the installed header, pkg-config file and examples, runs
# qzfp-host --check (as a till user of the group qzfp, and with the window helper on a virtual screen),
# runs a till program installed in /usr/bin as a cashier in the group qzfp and as one outside it (their
# logs, and the modes of what their till days write), then purges the packages and checks that nothing is
# left behind but what Debian keeps (the group qzfp). Every binary is built with the distribution's
# hardening flags (dpkg-buildflags, hardening=+all) and checked for them: lintian --pedantic shows no
# hardening tag, and each is linked with full RELRO and immediate binding.
# Everything that talks to the proxy port runs in a private network, so port 5001 of this machine is never
# touched. Needs root. Exits non-zero when anything went wrong.
#
# Environment:
#   QZ_BUILD_DIR   the packages' build folder (default: build-deb/), configured for the prefix /usr with
#                  the distribution's build flags; the test build (build/) is not touched
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_BUILD_DIR:-$root/build-deb}"
packages=(qzfp-dev qzfp-tools qzfp-confirm qzfp-io-spool qzfp-io-http qzfp-driver)
data_root=/var/lib/QZ_FPR_DB
log_root=/var/log/qzfp
till_program=/usr/bin/qzfp-example-till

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

step "building the packages with the distribution's build flags"
# As a Debian package build does: the flags of dpkg-buildflags with every hardening feature, the
# preprocessor's (fortify) with the compilers', and no build type flags of CMake's own on top.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
CFLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" CXXFLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" LDFLAGS="$(flags LDFLAGS)" \
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} \
  ${CMAKE_C_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER=$CMAKE_C_COMPILER_LAUNCHER} >/dev/null
grep -q -- '-D_FORTIFY_SOURCE=2' "$build/CMakeCache.txt" && grep -q -- '-z,now' "$build/CMakeCache.txt" ||
  fail "$build was configured without the distribution's build flags: remove it and run again"
cmake --build "$build" --target QZFP_VELMO_10 qzfp-io-http qzfp-io-spool qzfp-confirm qzfp-host velmo-proxy-sim \
  qzfp-opos-fiscal-sim qz_package_files >/dev/null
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
lintian --pedantic --tag-display-limit 0 "${debs[@]}" >"$work/lintian-pedantic" 2>&1 ||
  fail "lintian --pedantic: $(cat "$work/lintian-pedantic")"
! grep -E ' hardening-' "$work/lintian-pedantic" || fail "a binary lacks a hardening feature"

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
[[ $(stat -c '%U:%G %a' "$log_root") == "root:qzfp 2770" ]] || fail "$log_root is $(stat -c '%U:%G %a' "$log_root")"
# Every installed binary: full RELRO and immediate binding (lintian has looked at fortify and the rest).
while read -r path; do
  [[ -f "$path" && $(head -c4 "$path" | od -An -c | tr -d ' ') == 177ELF ]] || continue
  readelf -lW "$path" | grep -q GNU_RELRO || fail "$path is linked without RELRO"
  readelf -dW "$path" | grep -qE 'BIND_NOW|FLAGS_1.*NOW' || fail "$path is linked without immediate binding"
  readelf -sW --dyn-syms "$path" | grep -qE '__[a-z0-9_]+_chk@' || echo "  (no fortified call in $path)"
  echo "  hardened: $path"
done <"$work/paths"
[[ $(qzfp-host --help) =~ here\ .*/\.local/state/qzfp-host/ ]] || fail "qzfp-host --help names no app folder"
velmo-proxy-sim --help >/dev/null

step "a till day with the installed tools"
private_network env QZ_SKIP_BUILD=1 QZ_BUILD_DIR="$build" TILL_DAY_DIR="$work/day" QZ_LIBRARY="$library" \
  QZ_HOST=/usr/bin/qzfp-host QZ_PROXY=/usr/bin/velmo-proxy-sim QZ_EXAMPLES="$examples" \
  "$root/scripts/till-day.sh" >"$work/day.log" 2>&1 || fail "the till day: $(tail -30 "$work/day.log")"
tail -1 "$work/day.log"
# The till day as installed with the examples: the installed library and tools, a scratch data root.
private_network env -u QZFP_DATA_ROOT TILL_DAY_DIR="$work/installed-day" bash "$examples/till-day.sh" \
  >"$work/installed-day.log" 2>&1 || fail "the installed till day: $(tail -30 "$work/installed-day.log")"
grep -q "^data root: $work/installed-day/data/ (a scratch folder" "$work/installed-day.log" ||
  fail "the installed till day did not say it used a scratch data root: $(head -5 "$work/installed-day.log")"
tail -1 "$work/installed-day.log"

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

step "a till program in /usr/bin, run by cashiers"
# Its folder is the system's: its logs go to the shared log folder for a cashier of the group qzfp, and to
# the cashier's own state folder for one outside it (a group given but not yet effective: a new group
# counts from the next login). Its till days write the group's files only, whatever the umask.
real_till="$data_root/80E1234567"
[[ ! -e "$real_till" ]] || fail "$real_till exists on this machine: it is not for a test to touch"
install -m 755 "$work/host" "$till_program"
program=$(basename "$till_program")
for home in member outsider; do
  mkdir -p "$work/$home"
  chown nobody:nogroup "$work/$home"
done
cat >"$work/cashiers.sh" <<EOF
set -e
velmo-proxy-sim --log "$work/cashiers-proxy.log" >"$work/cashiers-proxy.out" 2>&1 &
proxy=\$!
trap 'kill \$proxy' EXIT
for _ in \$(seq 50); do grep -q '^listening' "$work/cashiers-proxy.out" && break; sleep 0.1; done
# In the group, on the real data root (setgid: the till folder becomes the group's), with a lax umask.
setpriv --reuid=nobody --regid=nogroup --groups=qzfp env -u QZFP_APP_DIR HOME="$work/member" \\
  sh -c 'umask 000; exec "\$0" "\$@"' "$till_program" --data-root "$data_root/" "$examples"
setpriv --reuid=nobody --regid=nogroup --groups=qzfp env -u QZFP_APP_DIR HOME="$work/member" \\
  qzfp-host --check --smac yes --for "$program"
# Outside the group: a scratch data root, the logs in the cashier's own state folder.
setpriv --reuid=nobody --regid=nogroup --clear-groups env -u QZFP_APP_DIR -u QZFP_DATA_ROOT \\
  HOME="$work/outsider" TMPDIR="$work/outsider" "$till_program" "$examples"
EOF
private_network bash "$work/cashiers.sh" >"$work/cashiers.log" 2>&1 || fail "$(cat "$work/cashiers.log")"
[[ $(grep -c 'host.c: a till day as expected' "$work/cashiers.log") == 2 ]] || fail "$(cat "$work/cashiers.log")"
program_logs="$log_root/$program"
[[ $(stat -c '%U:%G %a' "$program_logs") == "nobody:qzfp 2770" ]] ||
  fail "$program_logs is $(stat -c '%U:%G %a' "$program_logs")"
ls "$program_logs"/FiscalPrinter/QZFP_VELMO_10_*.log >/dev/null || fail "no connection log in $program_logs"
grep -q "The logs of $program are in $program_logs/" "$program_logs/$program.log" ||
  fail "the application log does not say where the logs are"
for log in "$program_logs"/*.log "$program_logs"/FiscalPrinter/*.log; do
  [[ $(stat -c '%G %a' "$log") == "qzfp 660" ]] || fail "$log is $(stat -c '%G %a' "$log")"
done
grep -q "ok    the logs of $till_program go to $program_logs/, the shared log folder" "$work/cashiers.log" ||
  fail "qzfp-host --check --for did not find the shared log folder: $(cat "$work/cashiers.log")"
ls "$work/outsider/.local/state/qzfp/$program"/FiscalPrinter/QZFP_VELMO_10_*.log >/dev/null ||
  fail "a cashier outside the group lost the logs: $(cat "$work/cashiers.log")"
grep -q "^data root: $work/outsider/qzfp-example-.*(a scratch folder" "$work/cashiers.log" ||
  fail "the example host did not use a scratch data root: $(cat "$work/cashiers.log")"
# What the day wrote on the real data root: the group's, and nobody else's.
day_folder="$real_till/Processed/$(date +%Y%m%d)"
for entry in "2770 $real_till" "2770 $real_till/Queue" "2770 $real_till/Processed" "2770 $day_folder" \
  "640 $real_till/counters.actual.fprc" "640 $real_till/counters.previous.fprc" \
  "640 $day_folder/0001-0001.fprd" "640 $day_folder/0001-9999.fprd" \
  "660 $real_till/counters.actual.fprc.lock" "660 $real_till/Queue/receipt.wal"; do
  mode=${entry%% *}
  path=${entry#* }
  [[ $(stat -c '%G %a' "$path") == "qzfp $mode" ]] || fail "$path is $(stat -c '%G %a' "$path"), not qzfp $mode"
done
open_to_others=$(find "$real_till" -perm /o=rwx)
[[ -z "$open_to_others" ]] || fail "open to every user: $open_to_others"
echo "  the till program's logs in $program_logs/, its till's files the group's only"
# The test's own till and logs go before the purge, which keeps a data root or log folder holding any.
rm -rf -- "${real_till:?}" "${program_logs:?}" "${till_program:?}"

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
