#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each over its corpus for a short while: the generated and real seeds, the saved
# regression inputs, and whatever earlier runs in the same build directory found.
#
#   fuzz/run-corpus.sh [TOTAL_SECONDS]     (default 60, shared by the targets)
#
# Environment: MERVO_FUZZ_BUILD (default build/fuzz), MERVO_REAL_FIXTURES (default: the cache
# value, i.e. ../shared/fixtures/real). Exit status non-zero when a target fails; the failing
# input is left in $MERVO_FUZZ_BUILD/artifacts/<target>/. Seeds and new corpus entries stay in the
# build directory; copy a failing input to fuzz/regressions/<target>/ to keep it as a test.
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-60}
build=${MERVO_FUZZ_BUILD:-build/fuzz}
real=${MERVO_REAL_FIXTURES:-$(pwd)/../shared/fixtures/real}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMERVO_FUZZ=ON -DMERVO_TESTS=OFF -DMERVO_SANITIZE=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null

candidates=(reader)
if grep -q '^vell_fuzz:' <(ninja -C "$build" -t targets all 2>/dev/null); then candidates+=(vell); fi
cmake --build "$build" --target make_seeds -j2
# A target that does not build with clang runs under the plain mutation driver of the gcc test
# build instead (<target>_mutation_fuzz, built by scripts/test.sh in $MERVO_GCC_BUILD); when that is
# not there either, the run fails, but the other targets still run.
gcc_build=${MERVO_GCC_BUILD:-build/test}
status=0
targets=()
fallbacks=()
for t in "${candidates[@]}"; do
  if cmake --build "$build" --target "${t}_fuzz" -j2; then
    targets+=("$t")
  elif [ -x "$gcc_build/bin/${t}_mutation_fuzz" ]; then
    echo "== WARNING: ${t}_fuzz does not build with clang; running $gcc_build/bin/${t}_mutation_fuzz instead" >&2
    fallbacks+=("$t")
  else
    echo "== ${t}_fuzz does not build with clang and there is no $gcc_build/bin/${t}_mutation_fuzz" >&2
    status=1
  fi
done
all=$(( ${#targets[@]} + ${#fallbacks[@]} ))
[ "$all" -gt 0 ] || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
seconds=$(( total / all ))
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts" "fuzz/regressions/$t"
  "$build/bin/make_seeds" "$corpus" "$real" >/dev/null
  echo "== $t: $seconds s over $(ls "$corpus" | wc -l) corpus files"
  if ! "$build/bin/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=200000 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" "fuzz/regressions/$t"; then
    echo "== $t FAILED: see $artifacts/" >&2
    status=1
  fi
done
for t in "${fallbacks[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus" "$build/artifacts/$t"
  "$build/bin/make_seeds" "$corpus" "$real" >/dev/null
  echo "== $t (mutation driver): $seconds s over $(ls "$corpus" | wc -l) seeds"
  if ! "$gcc_build/bin/${t}_mutation_fuzz" "$corpus" "$seconds" "$build/artifacts/$t/last-input"; then
    echo "== $t FAILED: the input is $build/artifacts/$t/last-input" >&2
    status=1
  fi
done
exit $status
