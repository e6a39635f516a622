#!/usr/bin/env bash
# A sweep of 3 channels x 3 parameter values run in one process, and as three
# shards under GNU parallel joined by `amisim merge`, gives the same files,
# byte for byte.
# Usage: sweep_shards.sh AMISIM MODELS_DIR WORK_DIR
set -euo pipefail
amisim=$1 models=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work"
cat > sweep.json <<JSON
{
  "model": "$models/DDR_rx",
  "channels": [{"name": "4 dB", "loss": 4}, {"name": "8 dB", "loss": 8}, {"name": "12 dB", "loss": 12}],
  "parameters": {"DFECDR.PhaseOffset": [-0.05, 0, 0.05]},
  "stimulus": {"bits": 2000, "skip": 500}
}
JSON
"$amisim" sweep --quiet --threads 2 --out single sweep.json
parallel --halt now,fail=1 "$amisim" sweep --quiet --threads 1 --shard {}/3 --out shard{} sweep.json ::: 1 2 3
"$amisim" merge --out merged shard1.json shard2.json shard3.json
for ext in csv json html; do
  cmp "single.$ext" "merged.$ext"
done
test "$(wc -l < single.csv)" -eq 10
! grep -q ',failed,' single.csv
# A shard that is left out is named.
if "$amisim" merge --out partial shard1.json shard3.json 2> partial.err; then
  echo "merge of two of three shards succeeded" >&2; exit 1
fi
grep -q 'cases missing from the shards: 1, 4, 7' partial.err
echo "shards merged equal the single run"
