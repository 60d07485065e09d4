#!/usr/bin/env bash
# slurm-centre.sh: centre a large stack on a Slurm cluster, one array task per
# chunk of the stack list. Every node must see the images and the programs
# under the same paths (a shared file system).
#
#   lines=$(wc -l < stack.lst)
#   sbatch --array=0-$(( (lines + 499) / 500 - 1 )) examples/slurm-centre.sh \
#          stack.lst 500 131.3 0.02 0
#
# Arguments: stack list (one "input output" pair a line, as imcentax-smooth
# reads it), lines per task, base, step, null. Task k takes lines
# k * chunk + 1 to (k + 1) * chunk. Each task prints the two size lines of
# its chunk to its Slurm output file; a failing task shows in `sacct` with
# exit code 1 and its message in that file.
#SBATCH --job-name=centre
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=2G
#SBATCH --time=01:00:00
#SBATCH --output=centre-%A_%a.out
set -euo pipefail

if [[ $# -ne 5 ]]; then
    echo "usage : slurm-centre.sh stack.lst lines-per-task base step null" >&2
    exit 1
fi
list=$1 chunk=$2 base=$3 step=$4 null=$5
program=${CENTRING_PROGRAM:-imcentax-smooth}   # or imcentax, centax, centax-smooth
task=${SLURM_ARRAY_TASK_ID:?run this through sbatch --array}

first=$((task * chunk + 1))
last=$(((task + 1) * chunk))
if (( first > $(wc -l < "$list") )); then
    echo "task $task: $list has no line $first" >&2
    exit 0
fi
sed -n "${first},${last}p" "$list" | "$program" "$base" "$step" "$null"
