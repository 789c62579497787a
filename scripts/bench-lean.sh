#!/usr/bin/env bash
# What the driver costs its till, three interleaved runs of each measurement:
#   - the shared libraries the core library loads (ldd)
#   - dlopen of the library: time and resident memory added (bench_library_load)
#   - PROCESSRECEIPT next to the floor program (with and without the receipt's durable record) and the bare
#     program, data on tmpfs and on the real disk
#     (bench_receipt_exports)
#   - PROCESSZREPORT next to its bare file work, data on tmpfs (bench_exports)
#   - the log writer's system calls per receipt, both threads (strace -f -c of bench_receipt_exports
#     --receipts; the log threads' calls plus the futex calls of the calling thread)
# Mounts a tmpfs of its own for the tmpfs runs (root) and runs everything in a private network, so the proxy
# port 5001 of this machine is never touched. The machine's other load shows in the figures: run it on a
# quiet machine for figures to compare.
#
# Environment:
#   QZ_BUILD_DIR   build folder (default: build/)
#   QZ_SKIP_BUILD  set: use the benchmarks as built
#   QZ_RUNS        runs of each measurement (default 3)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QZ_BUILD_DIR:-$root/build}"
runs="${QZ_RUNS:-3}"
[[ $(id -u) == 0 ]] || {
  echo "bench-lean: needs root (tmpfs mount, private network)" >&2
  exit 1
}
if [[ -z "${QZ_SKIP_BUILD:-}" ]]; then
  cmake --build "$build" --target bench_receipt_exports bench_exports bench_library_load velmo-proxy-sim >/dev/null
fi

work=$(mktemp -d /tmp/qzfp-bench-lean-XXXXXX)
mount -t tmpfs -o size=512m tmpfs "$work"
trap 'umount "$work"; rmdir "$work"' EXIT
mkdir "$work/tmpfs" "$work/trace"

echo "=== shared libraries the core library loads (ldd)"
ldd "$build/QZFP_VELMO_10.so" | tee "$work/ldd"
echo "count: $(wc -l <"$work/ldd") (target at most 8)"

cat >"$work/run.sh" <<SCRIPT
set -euo pipefail
ip link set lo up
for run in \$(seq $runs); do
  echo "=== run \$run"
  "$build/bench/bench_library_load" 50
  QZFP_BENCH_DIR="$work/tmpfs" "$build/bench/bench_receipt_exports" 300 0 0 | sed 's/^/tmpfs: /'
  QZFP_BENCH_DIR="$work/tmpfs" QZFP_BENCH_SAMPLES=300 "$build/bench/bench_exports" --benchmark_filter=NONE |
    grep -E 'PROCESSZREPORT|bare Z|ratio' | sed 's/^/tmpfs: /'
  "$build/bench/bench_receipt_exports" 100 0 0 | sed 's/^/disk: /'
  # The log writer's calls: a proxy of the script's own keeps the proxy's process out of the trace.
  "$build/tools/velmo-proxy-sim/velmo-proxy-sim" --log /dev/null >"$work/trace/proxy.out" 2>&1 &
  proxy=\$!
  for _ in \$(seq 50); do grep -q '^listening' "$work/trace/proxy.out" && break; sleep 0.1; done
  receipts=500
  QZFP_BENCH_DIR="$work/tmpfs" QZFP_BENCH_EXTERNAL_PROXY=1 strace -f -qq -o "$work/trace/t" \\
    "$build/bench/bench_receipt_exports" --receipts \$receipts
  kill \$proxy
  wait \$proxy 2>/dev/null || true
  python3 - "$work/trace/t" \$receipts <<'PY'
import re, sys
lines = open(sys.argv[1]).read().splitlines()
main = lines[0].split()[0]
log, futex = 0, 0
for line in lines:
    m = re.match(r'(\d+)\s+(\w+)\(', line)
    if not m:
        continue
    tid, name = m.groups()
    if tid != main:
        log += 1
    elif name == 'futex':
        futex += 1
n = int(sys.argv[2]) + 1
print(f"log writer system calls per receipt: {(log + futex) / n:.2f} "
      f"(log threads {log / n:.2f}, caller's futex {futex / n:.2f}; target at most 5)")
PY
done
SCRIPT
unshare -n bash "$work/run.sh"
