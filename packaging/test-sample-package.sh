#!/usr/bin/env bash
# The sample package samples/RVK200-demo.fw.
#   test-sample-package.sh reproducible BUILD_DIR   the committed file is what
#                                                   scripts/make-sample-package makes now
#   test-sample-package.sh download BUILD_DIR       it opens for both its models and
#                                                   downloads into a simulated drive
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
sample=$source_dir/samples/RVK200-demo.fw
scratch=$(mktemp -d)
sim=""
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
# The serial lock files in the scratch folder, never in the machine's /run/lock.
export BRISEL_LOCK_DIR=$scratch/locks
mkdir -p "$BRISEL_LOCK_DIR"
cli=$build/src/cli/brisel-cli

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

case $mode in
reproducible)
    BRISEL_MKMOT=$build/bench/firmware/brisel-mkmot bash "$source_dir/scripts/make-sample-package" "$scratch/made.fw" >/dev/null
    cmp "$sample" "$scratch/made.fw" ||
        fail "samples/RVK200-demo.fw differs from what scripts/make-sample-package makes: run it and commit the result"
    echo "sample package: reproducible"
    ;;
download)
    # Each model keeps the common files and its own, in listing order, its image last.
    for model in RVK200 RVK201; do
        out=$("$cli" open --model "$model" --list-files "$sample" 2>/dev/null) || fail "open --model $model"
        [ "$(tail -1 <<<"$out")" = "Ready to download!" ] || fail "open --model $model said: $(tail -1 <<<"$out")"
        listed=$(head -n -1 <<<"$out" | sed 's|.*/TEMP-[^/]*/||' | tr '\n' ' ')
        case $model in
        RVK200) want='common/Lang12.bin common/Param3.bin RVK200/$FILE125.BIN ' ;;
        RVK201) want='common/Lang12.bin common/Param3.bin RVK201/Param4.bin RVK201/$FILE125.BIN ' ;;
        esac
        [ "$listed" = "$want" ] || fail "open --model $model lists: $listed"
    done
    "$cli" open --model RVK200 --image "$scratch/image.bin" "$sample" >/dev/null 2>&1 || fail "open --image"

    # The drive receives every file under its number, byte for byte.
    mkdir "$scratch/files"
    "$build/sim/brisel-drive-sim" --model RVK200 --link "$scratch/drive" --files-out "$scratch/files" \
        > "$scratch/sim.log" &
    sim=$!
    for _ in $(seq 100); do grep -q '^ready:' "$scratch/sim.log" && break; sleep 0.1; done
    status=$("$cli" download --model RVK200 --port "$scratch/drive" --yes "$sample" 2>/dev/null | tail -1) || true
    [ "$status" = "Success on download!" ] || fail "download said: $status"
    kill -TERM "$sim"
    wait "$sim" || fail "the simulated drive failed"
    sim=""
    unzip -p "$sample" common/Param3.bin | cmp - "$scratch/files/3.bin" || fail "file 3"
    unzip -p "$sample" common/Lang12.bin | cmp - "$scratch/files/12.bin" || fail "file 12"
    cmp "$scratch/image.bin" "$scratch/files/125.bin" || fail "file 125, the image"
    [ "$(find "$scratch/files" -type f | wc -l)" -eq 3 ] || fail "the drive received: $(ls "$scratch/files")"
    echo "sample package: opens and downloads"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
