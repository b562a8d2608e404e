#!/usr/bin/env bash
# Runs every benchmark of the `ci` build (bench/*Bench.cpp) one after the other and prints one
# table of their goals: the measure (ratios name their peer: "ours / peer"), the figure, the
# goal and whether it was met. Each benchmark's own output goes to build/ci/bench/NAME.log
# (NAME.N-cores.log when pinned). TrayAndWindowBench wants a desktop session of its own;
# DesktopTrayBench brings up each desktop's panel that is installed (CC_DESKTOP_PACKAGES in
# scripts/packages.sh), one after the other, and takes about two minutes for each.
#   scripts/run-benchmarks.sh [--cores N] [NAME...]
# --cores N pins each benchmark (and the peers it starts) to N CPUs (the last N this shell may
# use; CC_BENCH_CPUS="8-11" names them instead), as on a machine with N cores. As root each
# runs in a pid and mount namespace of its own, so other processes' stand-in DAWs and mounts
# stay out of it. Exits 1 when a goal was missed or a benchmark failed.
set -uo pipefail
cd "$(dirname "$0")/.."
cores=""
names=()
while [ $# -gt 0 ]; do
    case "$1" in
    --cores) cores="$2"; shift 2 ;;
    *) names+=("$1"); shift ;;
    esac
done
cmake --build --preset ci >/dev/null || exit 1
bench=build/ci/bench
if [ ${#names[@]} -eq 0 ]; then
    for source in bench/*Bench.cpp; do
        name=$(basename "$source" .cpp)
        [ -x "$bench/$name" ] && names+=("$name")
    done
fi

pin=()
if [ -n "$cores" ]; then
    cpus=${CC_BENCH_CPUS:-}
    if [ -z "$cpus" ]; then
        allowed=$(nproc)
        [ "$cores" -le "$allowed" ] || { echo "only $allowed CPUs to pin to" >&2; exit 1; }
        mapfile -t list < <(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
            awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
        cpus=$(printf '%s\n' "${list[@]: -$cores}" | paste -sd,)
    fi
    pin=(taskset -c "$cpus")
fi
namespace=()
if [ "$(id -u)" -eq 0 ]; then
    namespace=(unshare --pid --fork --mount-proc)
fi

status=0
rows=()
for name in "${names[@]}"; do
    log="$bench/$name${cores:+.$cores-cores}.log"
    "${namespace[@]}" "${pin[@]}" "$bench/$name" >"$log" 2>&1
    code=$?
    found=0
    # "goal: WHAT FIGURE[UNIT], at most|least LIMIT[UNIT]: met|MISSED"
    while IFS= read -r row; do
        found=1
        rows+=("$name|$row")
    done < <(sed -nE 's/^goal: (.*) ([-+0-9.e]+ ?[^ ,]*), (at (most|least) [^:]*): (met|MISSED)$/\1|\2|\3|\5/p' "$log")
    if [ "$code" -ne 0 ]; then
        status=1
        [ "$found" -eq 1 ] || rows+=("$name|(failed, exit $code: see $log)|||MISSED")
    fi
done

printf '%-22s %-70s %-14s %-22s %s\n' benchmark measure figure goal met
for row in "${rows[@]}"; do
    IFS='|' read -r name what figure limit verdict <<<"$row"
    printf '%-22s %-70s %-14s %-22s %s\n' "$name" "$what" "$figure" "$limit" "$verdict"
done
[ -n "$cores" ] && echo "(pinned to CPUs ${pin[2]})"
exit $status
