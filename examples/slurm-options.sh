# shellcheck shell=bash disable=SC2154,SC2034
# The options both Slurm scripts take, each also taken from the environment
# (the script sets `usage`, its own option's letter `own_option` and that
# option's default `own_value` first): -b DIR (TOMOPREP_BIN), -s COMMAND
# (TOMOPREP_SETUP) and the script's own. The build writes this text into
# each script, since sbatch runs a copy of the script from its spool, where
# no file beside it can be found.
bin=${TOMOPREP_BIN:-}
setup=${TOMOPREP_SETUP:-}
while getopts "b:s:$own_option:" option; do
    case $option in
        b) bin=$OPTARG ;;
        s) setup=$OPTARG ;;
        "$own_option") own_value=$OPTARG ;;
        *) echo "$usage" >&2; exit 1 ;;
    esac
done
shift $((OPTIND - 1))

# Runs the setup command, once the job has checked its arguments.
run_setup() {
    if [[ -n $setup ]]; then
        set +u  # module scripts read variables that may be unset
        eval "$setup"
        set -u
    fi
}
