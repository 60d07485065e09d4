#!/usr/bin/env bash
# slurm-centre.sh: centre a large stack on a Slurm cluster, one array task per
# chunk of the stack list. Every node must see the images, the list and the
# programs under the same paths (a shared file system).
#
#   chunk=500
#   sbatch --array="$(build/examples/slurm-centre.sh --array-range stack.lst "$chunk")" \
#          build/examples/slurm-centre.sh [options] stack.lst "$chunk" 131.3 0.02 0
#
# Arguments: the stack list (one "input output" pair a line, as
# imcentax-smooth reads it), lines per task, base, step, null. Task k takes
# lines k * chunk + 1 to (k + 1) * chunk. `--array-range LIST CHUNK` prints
# the task range that covers the list ("0-N"), so the chunk size is given in
# one place.
#
# Options, each also taken from the environment variable named (the options
# work where jobs start with an empty environment, SBATCH_EXPORT=NONE):
#   -p PROGRAM   CENTRING_PROGRAM   imcentax-smooth (default), imcentax,
#                                   centax or centax-smooth
#   -b DIR       TOMOPREP_BIN       directory of the programs (default: the
#                                   PATH of the job)
#   -s COMMAND   TOMOPREP_SETUP     shell command run first in the job, e.g.
#                                   "module load tomoprep"
#
# Each task prints the two size lines of its chunk to its Slurm output file;
# a failing task ends with exit code 1 and its message in that file. Rerun a
# failed task alone with sbatch --array=K and the same arguments: with a list
# of separate outputs its chunk is written afresh. (A list that rewrites
# images in place must not be rerun: images done before the failure would be
# centred twice.)
#SBATCH --job-name=centre
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --mem=2G
#SBATCH --time=01:00:00
#SBATCH --output=centre-%A_%a.out
set -euo pipefail

usage="usage : slurm-centre.sh [-p program] [-b bindir] [-s setup] stack.lst lines-per-task base step null
        slurm-centre.sh --array-range stack.lst lines-per-task"

# Lines of `list` and a positive chunk size, or the usage message.
count_lines() {
    local list=$1 chunk=$2
    if [[ ! $chunk =~ ^[1-9][0-9]*$ ]]; then
        echo "$usage" >&2
        exit 1
    fi
    wc -l < "$list"
}

if [[ ${1:-} == --array-range ]]; then
    if [[ $# -ne 3 ]]; then
        echo "$usage" >&2
        exit 1
    fi
    lines=$(count_lines "$2" "$3")
    echo "0-$(( lines > 0 ? (lines + $3 - 1) / $3 - 1 : 0 ))"
    exit 0
fi

# shellcheck disable=SC2034  # read by the shared options below
own_option=p own_value=${CENTRING_PROGRAM:-imcentax-smooth}
# The options both Slurm scripts share (examples/slurm-options.sh), written
# in here by the build.
# shellcheck source=examples/slurm-options.sh disable=SC1091
. "$(dirname "$0")/slurm-options.sh"
program=$own_value
if [[ $# -ne 5 ]]; then
    echo "$usage" >&2
    exit 1
fi
list=$1 chunk=$2 base=$3 step=$4 null=$5
task=${SLURM_ARRAY_TASK_ID:?run this through sbatch --array}

run_setup
if [[ -n $bin ]]; then
    program=$bin/$program
fi

lines=$(count_lines "$list" "$chunk")
first=$((task * chunk + 1))
last=$(((task + 1) * chunk))
if (( first > lines )); then
    echo "task $task: $list has no line $first" >&2
    exit 0
fi
sed -n "${first},${last}p" "$list" | "$program" "$base" "$step" "$null"
