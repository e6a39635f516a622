#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time on a
# scratch copy of its seed corpus, so the committed corpora are never written:
# the parameter-string target for FUZZ_SECONDS (default 60) and the whole-API
# target of each model for FUZZ_API_SECONDS (default 30). Exits non-zero on
# any finding: a crash, a sanitizer report, a leak, a timeout or running out
# of memory.
#
# Longer runs: FUZZ_SECONDS=3600 FUZZ_API_SECONDS=3600 bash fuzz/run.sh, or
# run one target by hand, e.g.
#   build-fuzz/fuzz/fuzz_ami_LP_rx -dict=fuzz/ami_api.dict -max_len=65536 \
#     -rss_limit_mb=4096 <corpus dir> fuzz/corpus_ami
# and keep the grown corpus dir between runs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-fuzz
cmake --preset fuzz >/dev/null
# One whole-API target per model, as the configure step listed them.
mapfile -t api_targets < "$build/fuzz/api_targets.txt"
cmake --build --preset fuzz --target fuzz_param_string "${api_targets[@]}"

failed=0
# run_target <target> <seconds> <corpus> <dictionary> <max_len>
run_target() {
  local target=$1 seconds=$2 corpus=$3 dict=$4 max_len=$5
  local work="$build/corpus-work/$target" artifacts="$build/artifacts/$target"
  rm -rf "$work" "$artifacts"
  mkdir -p "$work" "$artifacts"
  cp "$corpus"/* "$work"/
  echo "fuzz: running $target for ${seconds} s"
  local status=0
  ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$build/fuzz/$target" \
      -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
      -dict="$dict" -artifact_prefix="$PWD/$artifacts/" -print_final_stats=1 \
      "$work" 2>"$build/$target.log" || status=$?
  tail -n 12 "$build/$target.log"
  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    echo "fuzz: $target FAILED (exit $status); reproducer(s) in $artifacts:" >&2
    ls -l "$artifacts" >&2 || true
    failed=1
  fi
}

run_target fuzz_param_string "${FUZZ_SECONDS:-60}" fuzz/corpus fuzz/param_string.dict 16384
for target in "${api_targets[@]}"; do
  run_target "$target" "${FUZZ_API_SECONDS:-30}" fuzz/corpus_ami fuzz/ami_api.dict 65536
done

if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED" >&2
  exit 1
fi
echo "fuzz: no findings"
