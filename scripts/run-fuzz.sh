#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each from its seed corpus in fuzz/corpus/<target>/.
#   scripts/run-fuzz.sh             a fixed number of runs per target (CI: deterministic, short)
#   scripts/run-fuzz.sh --minutes N each target for N minutes (on demand)
# A crash leaves its input in build/fuzz/findings/<target>/; add it to the target's corpus
# with the fix, so every later run tries it again. Inputs are at most 64 KiB, or the size in
# fuzz/corpus/<target>.max_len for a target that reads files of several MB.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
cc_require_packages cmake ninja-build pkg-config clang-14 libclang-rt-14-dev nlohmann-json3-dev libicu-dev \
    libsndfile1-dev libebur128-dev

limit=(-runs="${CC_FUZZ_RUNS:-20000}" -seed=1)
if [ "${1:-}" = "--minutes" ]; then
    limit=(-max_total_time=$(( ${2:?minutes} * 60 )))
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
failed=0
for target in build/fuzz/fuzz/*Fuzz; do
    name=$(basename "$target")
    work=build/fuzz/work/$name findings=build/fuzz/findings/$name
    rm -rf "$work"; mkdir -p "$work" "$findings"
    # The run's new inputs go to a scratch copy; the committed corpus stays as it is.
    cp -r "fuzz/corpus/$name/." "$work/"
    max_len=$(cat "fuzz/corpus/$name.max_len" 2>/dev/null || echo 65536)
    if "$target" "${limit[@]}" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
           -artifact_prefix="$findings/" "$work" >"build/fuzz/$name.log" 2>&1; then
        echo "$name: $(grep -Eo 'Done [0-9]+ runs' "build/fuzz/$name.log" | tail -n 1)"
    else
        echo "$name: FAILED (log: build/fuzz/$name.log, input in $findings/)"
        tail -n 30 "build/fuzz/$name.log"
        failed=1
    fi
done
exit $failed
