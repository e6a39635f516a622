#!/bin/bash
# Runs a sweep as a Slurm job array: task K of N runs shard K/N (a
# deterministic share of the cases) on the cores Slurm gives it. Submit it,
# then merge the shards once every task has finished:
#
#   jid=$(sbatch --parsable --array=1-16 tools/sweeps/slurm_sweep.sh my_sweep.json)
#   sbatch --dependency=afterok:$jid --wrap \
#       "build/bin/amisim merge --out my_sweep my_sweep.shard*.json"
#
# The merged my_sweep.csv, .json and .html equal those of a single
# `amisim sweep my_sweep.json`.
#SBATCH --job-name=amisim-sweep
#SBATCH --array=1-16
#SBATCH --cpus-per-task=4
#SBATCH --time=02:00:00
#SBATCH --output=amisim-sweep-%A_%a.log
set -euo pipefail
sweep=${1:?usage: sbatch --array=1-N slurm_sweep.sh SWEEP.json}
amisim=${AMISIM:-build/bin/amisim}
k=${SLURM_ARRAY_TASK_ID:?not inside a Slurm array task}
n=${SLURM_ARRAY_TASK_COUNT:?not inside a Slurm array task}
exec "$amisim" sweep --quiet --threads "${SLURM_CPUS_PER_TASK:-1}" --shard "$k/$n" \
    --out "${sweep%.json}.shard$k" "$sweep"
