#!/usr/bin/env bash
# The hardening proof, run by test.sh after the main suite: the whole suite built with AddressSanitizer,
# LeakSanitizer and UndefinedBehaviorSanitizer; every test program that starts threads built with
# ThreadSanitizer; and each libFuzzer target run for a bounded time from its seed corpus under tests/fuzz.
# Any sanitizer report fails the run. Each build has its own folder (build-asan, build-tsan, build-fuzz).
#
#   QZ_FUZZ_SECONDS   seconds per fuzz target (default 40)
#   QZ_HARDENING      a subset to run: any of "asan tsan fuzz" (default all three)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
fuzz_seconds=${QZ_FUZZ_SECONDS:-40}
parts=${QZ_HARDENING:-asan tsan fuzz}

# The sanitizer builds need speed of building more than speed of running: light optimisation, little
# debug information, no benchmarks. With the sanitizers g++ warns of "maybe uninitialized" values inside
# the C++ library's own templates (std::regex), which is noise there.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Hardening -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=TRUE)
gcc_flags="-O1 -g1 -fno-omit-frame-pointer -Wno-maybe-uninitialized"

# Tests that use the proxy port run in a network of their own when the machine allows one, so that a
# second suite on the machine never meets this one's proxy.
in_private_network() {
  if unshare -n true 2>/dev/null; then
    unshare -n bash -c 'ip link set lo up && "$@"' _ "$@"
  else
    "$@"
  fi
}

# Every sanitized process (the test programs and the tools and helpers they start) writes its reports into
# one folder, so a report of a child whose exit status nobody checks still fails the run. They are printed
# whenever the run fails, a failed suite included: a tool that its sanitizer stopped shows in the test
# only as a wrong exit status.
reports=$(mktemp -d)
work=
cleanup() {
  local status=$?
  if ((status != 0)) && compgen -G "$reports/*" >/dev/null; then
    cat "$reports"/*
    echo "sanitizer reports: $(ls "$reports")"
  fi
  rm -rf "$reports" ${work:+"$work"}
}
trap cleanup EXIT
export ASAN_OPTIONS="log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
# Leaks of the GUI toolkit's one-time set-up in the window helper are not the project's.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"

# Any report fails the run (the exit prints them).
no_reports() {
  if compgen -G "$reports/*" >/dev/null; then exit 1; fi
}

if [[ " $parts " == *" asan "* ]]; then
  echo "== AddressSanitizer + LeakSanitizer + UndefinedBehaviorSanitizer: the whole suite"
  cmake -S . -B build-asan "${common[@]}" >/dev/null \
    -DCMAKE_CXX_FLAGS="$gcc_flags -fsanitize=address,undefined -fno-sanitize-recover=all"
  cmake --build build-asan -j2
  # pixman, which cairo brings into the spool handler (linked into the I/O tests, loaded as a module
  # elsewhere), allocates when it is loaded and frees nothing when it is unmapped: every unload would
  # report those 12 KiB as a leak of a module nobody can name. Kept loaded for the whole run, it is not.
  # The example hosts are programs of other languages: they cannot load an instrumented library and run
  # in the main suite and against the installed packages instead.
  # awk reads the whole list: leaving early would end ldconfig with SIGPIPE, a failure under pipefail.
  pixman=$(ldconfig -p | awk '/libpixman-1\.so\.0 .*x86-64/ && !path {path = $NF} END {print path}')
  (cd build-asan && in_private_network env LD_PRELOAD="$pixman" \
    ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" \
    ctest --output-on-failure -j2 --timeout 300 -E '^ExampleHosts\.')
  no_reports
fi

if [[ " $parts " == *" tsan "* ]]; then
  echo "== ThreadSanitizer: the log writer, the I/O handlers, the driver and the loaded library"
  cmake -S . -B build-tsan "${common[@]}" >/dev/null \
    -DCMAKE_CXX_FLAGS="$gcc_flags -fsanitize=thread"
  thread_suites=(test_support test_io test_velmo test_e2e)
  cmake --build build-tsan -j2 --target "${thread_suites[@]}"
  # The on-screen question runs the window helper, whose threads are the GUI toolkit's (not built for the
  # thread checker, and far too slow under it); the library's own threads run as in every other test.
  # The example hosts, programs of other languages, cannot load an instrumented library.
  skip=--gtest_filter=-TillDay.TheSmacQuestionIsAskedOnScreenByTheHelperBesideTheLibrary:ExampleHosts.*
  for suite in "${thread_suites[@]}"; do
    (cd build-tsan && in_private_network "tests/$suite" --gtest_brief=1 "$skip")
  done
  no_reports
fi

if [[ " $parts " == *" fuzz "* ]]; then
  echo "== libFuzzer: each target for ${fuzz_seconds}s"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz "${common[@]}" -DBUILD_TESTING=OFF -DQZ_FUZZ=ON >/dev/null \
    -DCMAKE_CXX_FLAGS="-O1 -g1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
  targets=(fuzz_exports fuzz_proxy_reply fuzz_counters fuzz_settings fuzz_receipt_record)
  cmake --build build-fuzz -j2 --target "${targets[@]}"
  work=$(mktemp -d)
  for target in "${targets[@]}"; do
    # The seeds stay as they are; what the run finds goes to a corpus folder of its own.
    mkdir -p "$work/$target/corpus" "$work/$target/app" "$work/$target/data"
    (cd "$work/$target" && QZFP_APP_DIR="$work/$target/app/" QZFP_DATA_ROOT="$work/$target/data/" \
      in_private_network "$root/build-fuzz/tests/fuzz/$target" -max_total_time="$fuzz_seconds" \
      -max_len=65536 -print_final_stats=1 corpus "$root/tests/fuzz/$target" 2>"$work/$target.log") || {
      tail -n 60 "$work/$target.log"
      no_reports
      echo "fuzz target $target failed"
      exit 1
    }
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$work/$target.log" | awk '{print $2}') executions"
  done
fi
