#!/usr/bin/env bash
# dask-slurm.sh: a Dask cluster inside one Slurm job, and a command that
# computes on it. Every node must see the scan, the output directory, Python
# with Dask and the module tomoprep under the same paths (a shared file
# system).
#
#   sbatch --ntasks=8 --cpus-per-task=2 --mem-per-cpu=4G \
#          build/examples/dask-slurm.sh [options] COMMAND [ARGUMENT...]
#
# The job starts the Dask scheduler (dask scheduler, formerly dask-scheduler)
# in its batch step, on its first node, and one worker (dask worker) per task
# with srun, each with a thread per CPU of its task and the task's memory
# (--mem-per-cpu times --cpus-per-task) as its memory limit. Once every
# worker has joined the scheduler (python3 on PATH, the Python of the dask
# command, checks), it runs COMMAND with TOMOPREP_SCHEDULER naming the
# scheduler file, which tomoprep.dask.connect and tomoprep-to-dxchange take,
# for example
#
#   examples/dask-slurm.py scan scan.h5 131.3 0.02      (centred, normalised)
#   tomoprep-to-dxchange scan scan.h5 --centre 131.3 0.02
#
# then stops the workers and the scheduler. The job ends with COMMAND's exit
# code; COMMAND's output, the scheduler's and the workers' logs go to
# dask-JOBID.out.
#
# Options, each also taken from the environment variable named (the options
# work where jobs start with an empty environment, SBATCH_EXPORT=NONE):
#   -b DIR       TOMOPREP_BIN       directory put first on PATH (the programs,
#                                   tomoprep-to-dxchange)
#   -s COMMAND   TOMOPREP_SETUP     shell command run first, e.g. "module load
#                                   tomoprep" or "export PYTHONPATH=/opt/tomoprep/python"
#   -d DIR       TOMOPREP_DASK_DIR  where the scheduler file and the workers'
#                                   spilled data go (default: dask-JOBID in
#                                   the job's working directory; removed at
#                                   the end)
#SBATCH --job-name=dask
#SBATCH --ntasks=2
#SBATCH --cpus-per-task=1
#SBATCH --time=01:00:00
#SBATCH --output=dask-%j.out
set -euo pipefail

usage="usage : dask-slurm.sh [-b bindir] [-s setup] [-d dask-dir] command [argument...]"

# shellcheck disable=SC2034  # read by the shared options below
own_option=d own_value=${TOMOPREP_DASK_DIR:-}
# The options both Slurm scripts share (examples/slurm-options.sh), written
# in here by the build.
# shellcheck source=examples/slurm-options.sh disable=SC1091
. "$(dirname "$0")/slurm-options.sh"
dask_dir=$own_value
if [[ $# -lt 1 ]]; then
    echo "$usage" >&2
    exit 1
fi
job=${SLURM_JOB_ID:?run this through sbatch}
# A job started with an empty environment has no PATH, which srun would
# hand to the workers as it is.
export PATH=${PATH:-/usr/local/bin:/usr/bin:/bin}

run_setup
if [[ -n $bin ]]; then
    PATH=$bin:$PATH
fi
dask_dir=${dask_dir:-$PWD/dask-$job}
mkdir -p "$dask_dir"
scheduler_file=$dask_dir/scheduler.json
rm -f "$scheduler_file"

workers=${SLURM_NTASKS:-1}
threads=${SLURM_CPUS_PER_TASK:-1}
memory=auto  # without --mem-per-cpu: the worker's share of its node
if [[ -n ${SLURM_MEM_PER_CPU:-} ]]; then
    memory=$((SLURM_MEM_PER_CPU * threads))MiB
fi

pids=()
stop_cluster() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait || true
    rm -rf "$dask_dir"
}
trap stop_cluster EXIT

# Port 0: a free port, so that jobs that share a node do not collide; the
# scheduler file says which. The dashboard's address is in the log.
dask scheduler --scheduler-file "$scheduler_file" --port 0 --dashboard-address :0 &
pids+=($!)
# --export=ALL: the workers take this environment (PYTHONPATH, PATH), even
# where sbatch --export=NONE told srun to pass none.
srun --export=ALL --ntasks="$workers" --cpus-per-task="$threads" \
    dask worker --scheduler-file "$scheduler_file" --nthreads "$threads" --memory-limit "$memory" \
    --local-directory "$dask_dir" --dashboard-address :0 --death-timeout 60 &
pids+=($!)

# Every worker joined, or the job fails here (the logs above say why).
python3 - "$scheduler_file" "$workers" <<'EOF'
import os, sys, time
scheduler_file, workers = sys.argv[1], int(sys.argv[2])
for _ in range(600):  # the scheduler file appears once the scheduler listens
    if os.path.exists(scheduler_file):
        break
    time.sleep(0.1)
from distributed import Client
with Client(scheduler_file=scheduler_file, timeout="60s") as client:
    client.wait_for_workers(workers, timeout="300s")
EOF
echo "dask-slurm.sh: $workers workers of $threads threads joined the scheduler of $scheduler_file"

export TOMOPREP_SCHEDULER=$scheduler_file
"$@"
