#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite:
#  1. every test under CTest (each registered under TZ=UTC, local-time tests also under Europe/Berlin);
#     then the codec tests again with the scalar kernels alone (QUORVIN_SIMD=none), and in a build
#     without the vector kernels (-DQUORVIN_SIMD=OFF);
#  2. the Qt-free tests again in a clang build with AddressSanitizer and UndefinedBehaviorSanitizer;
#  3. the tests of the threads (the playback thread, the conversion thread, parallel exports and checks,
#     events and posted messages) again in a clang build with ThreadSanitizer;
#  4. the fuzz targets for a short while each (FUZZ_SECONDS, default 60), one per core at a time;
#  5. the browser tests: headless chromium plays an MP4 export and shows a case report (a few seconds);
#  6. as root: the Debian package installed on a fresh Debian 12 (scripts/check-package.sh, about
#     three minutes with a fast mirror); other users are told it was left out and how to run it.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
export CTEST_OUTPUT_ON_FAILURE=1
jobs=$(nproc)

# How many CTest tests a run passed (this script stops at the first failure, so all of them).
passed_in() {
  local n
  n=$(grep -o 'tests passed, 0 tests failed out of [0-9]*' "$1" | grep -o '[0-9]*$' | tail -n 1) || true
  echo "${n:-0}"
}

bash scripts/build.sh
(cd build && ctest -j"$jobs" --timeout 600) | tee build/ctest.log

echo "== codec and search tests with the scalar kernels (QUORVIN_SIMD=none) =="
(cd build && QUORVIN_SIMD=none ctest -j"$jobs" --timeout 600 -R '^test_(codec|search)') | tee build/ctest-nosimd.log

echo "== codec tests in a build without vector kernels (-DQUORVIN_SIMD=OFF) =="
codec_tests=(test_codec test_codec_frame test_codec_reference)
cmake -S . -B build-nosimd -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIN_GUI=OFF -DQUORVIN_BENCH=OFF \
  -DQUORVIN_SIMD=OFF
ninja -C build-nosimd "${codec_tests[@]}"
(cd build-nosimd && ctest -j"$jobs" --timeout 600 -R '^test_codec') | tee build-nosimd/ctest.log

echo "== sanitizer build (clang, ASan + UBSan) =="
CC=clang CXX=clang++ cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIN_GUI=OFF -DQUORVIN_BENCH=OFF -DQUORVIN_FUZZ=ON
ninja -C build-san
(cd build-san && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -j"$jobs" --timeout 900) \
  | tee build-san/ctest.log

echo "== thread sanitizer build (clang, TSan) =="
# Qt's own libraries are not instrumented: tests/tsan.supp says why calls from inside them are passed
# over, and platform/qt/qt_message.cpp tells the sanitizer about the hand-over of posted messages.
tsan_tests=(test_platform test_platform_qt test_store test_playback test_search test_export test_cli test_video_panel test_convert_dlg
  test_player)
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVIN_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
ninja -C build-tsan "${tsan_tests[@]}"
regex="^($(IFS='|'; echo "${tsan_tests[*]}"))\\."
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/tsan.supp" ctest -j"$jobs" --timeout 900 -R "$regex") \
  | tee build-tsan/ctest.log

echo "== fuzzing =="
seconds=${FUZZ_SECONDS:-60}
build-san/tests/fuzz/write_fuzz_seeds build-san/corpus
# One target per core at a time (libFuzzer runs one thread): the seven targets took seven minutes one
# after another, four two at a time.
fuzz_one() {
  local target=$1 name corpus seeds=()
  name=$(basename "$target")
  corpus="build-san/corpus/$name"
  mkdir -p "$corpus"
  # New inputs go to the first folder; the committed seeds and crash reproducers are read as well.
  [ -d "tests/fuzz/seeds/$name" ] && seeds=("tests/fuzz/seeds/$name")
  "$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" "${seeds[@]}" >"build-san/$name.log" 2>&1
}
fuzz_report() {
  local name=$1 status=$2
  echo "-- $name for ${seconds}s"
  tail -n 12 "build-san/$name.log"
  if [ "$status" != 0 ]; then
    echo "$name failed (exit $status; whole log: build-san/$name.log)"
    kill $(jobs -p) 2>/dev/null || true
    exit 1
  fi
}
targets=()
for target in build-san/tests/fuzz/fuzz_*; do
  [ -x "$target" ] && targets+=("$target")
done
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  pids=()
  for target in "${targets[@]:i:jobs}"; do
    fuzz_one "$target" &
    pids+=($!)
  done
  k=0
  for target in "${targets[@]:i:jobs}"; do
    status=0
    wait "${pids[k]}" || status=$?
    fuzz_report "$(basename "$target")" "$status"
    fuzzed=$((${fuzzed:-0} + 1))
    k=$((k + 1))
  done
done
echo "== browser tests (headless chromium plays an MP4 export and shows a case report) =="
build/tests/cli/test_browser | tee build/browser.log
browser=$(grep -c '^\[       OK \]' build/browser.log) || true

echo "== the package on a fresh Debian 12 (debootstrap, apt-get install, checks) =="
if [ "$(id -u)" = 0 ]; then
  if ! bash scripts/check-package.sh >build/package.log 2>&1; then
    tail -n 60 build/package.log
    echo "the package check failed (whole log: build/package.log)"
    exit 1
  fi
  grep -E '^(== |ok: )|every check passed' build/package.log
  package=1
else
  echo "left out: it needs root (debootstrap, chroot); run: sudo bash scripts/check-package.sh"
fi

echo "all tests passed"
passed=$(( $(passed_in build/ctest.log) + $(passed_in build/ctest-nosimd.log) + $(passed_in build-nosimd/ctest.log)
  + $(passed_in build-san/ctest.log) + $(passed_in build-tsan/ctest.log) + ${fuzzed:-0} + ${browser:-0} + ${package:-0} ))
echo "tests: $passed passed, 0 failed"
