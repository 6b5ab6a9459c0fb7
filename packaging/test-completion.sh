#!/usr/bin/env bash
# Calls the bash completion functions of brisel-cli and brisel-drive-sim as bash
# would, with the built programs on the PATH, and checks the candidates.
#   test-completion.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
export PATH="$build/src/cli:$build/sim:$PATH"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache

# shellcheck source=completions/brisel-drive-sim
. "$here/completions/brisel-drive-sim"
complete -p brisel-cli >/dev/null && complete -p brisel-drive-sim >/dev/null || {
    echo "the completions are not registered" >&2
    exit 1
}

d=$scratch/fw
mkdir -p "$d/sub"
touch "$d/a.fw" "$d/b.mot" "$d/C.BIN" "$d/notes.txt"

failures=0
# expect "WORD|WORD|..." "CANDIDATE CANDIDATE ...": the words of the command line, the
# last one being completed, and the candidates in any order ("" for none).
expect() {
    local -a words
    IFS='|' read -r -a words <<<"$1"
    [[ $1 == *"|" ]] && words+=("")
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMPREPLY=()
    local fn
    fn=$(complete -p "${words[0]##*/}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    "$fn" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]:-}"
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')
    want=$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | sort | tr '\n' ' ')
    if [ "$got" != "$want" ]; then
        echo "FAIL: ${words[*]}"
        echo "  expected: $want"
        echo "  got:      $got"
        failures=$((failures + 1))
    fi
}

# Subcommands and options, as the programs' --help lists them.
expect "brisel-cli|" "models open probe identify download start info ports config"
expect "brisel-cli|d" "download"
expect "brisel-cli|st" "start"
expect "brisel-cli|start|--model|rvk4" "RVK40 RVK40XT"
expect "brisel-cli|start|--model|RVK40|--y" "--yes"
expect "brisel-cli|start|--port|co" "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8"
# start takes no FILE.
expect "brisel-cli|start|--model|RVK40|$d/" ""
expect "brisel-cli|-" "-h --help --version --trace --trace-file --quiet"
expect "brisel-cli|open|-" "-h --help --model --image --list-files --json --trace --trace-file --quiet"
expect "brisel-cli|download|--no|--y" "--yes"
expect "brisel-cli|probe|--port|COM1|--" "--help --port --baud --parity --data-bits --stop-bits --json --rs485 --no-rs485 --rs485-delays --rs485-rts-low --extra-timeout --trace --trace-file --quiet"
expect "brisel-cli|download|--rs485|--rs485-d" "--rs485-delays"
expect "brisel-cli|download|--rs485|--rs485-delays|" "0,0 1,1"
expect "brisel-cli|--trace-file|$d/n" "$d/notes.txt"
expect "brisel-cli|--trace-file|$d/notes.txt|i" "identify info"
expect "brisel-cli|--quiet|identify|--tr" "--trace --trace-file"
expect "brisel-cli|identify|--trace-file|$d/n" "$d/notes.txt"
# Option values.
expect "brisel-cli|download|--model|rvk2" "RVK200 RVK201"
expect "brisel-cli|download|--model|=|RVK4" "RVK40 RVK40XT"
expect "brisel-cli|download|--model|=|" "RVK40 MXT40 DLE07 TLM4100 RVK40XT HRB600 RVK200 RVK201 PGN300 ZEN300 NQB800"
expect "brisel-cli|download|--parity|" "none odd even"
expect "brisel-cli|download|--stop-bits|" "1 2"
expect "brisel-cli|download|--data-bits|" "5 6 7 8"
expect "brisel-cli|download|--baud|11" "110 115200 1152000"
expect "brisel-cli|download|--port|co" "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8"
expect "brisel-cli|download|--port|$d/s" "$d/sub"
# Network ports, and the USB drives present as "brisel-cli ports" lists them (a
# program of that name given by its path is asked): USB@BUS-PORTS always,
# USB:SERIAL where the serial number is plain text, in its own case.
expect "brisel-cli|download|--port|tc" "tcp://"
expect "brisel-cli|identify|--port|R" "rfc2217://"
mkdir -p "$scratch/fake"
fake=$scratch/fake/brisel-cli
cat >"$fake" <<EOF
#!/bin/sh
if [ "\$1" = ports ]; then
    echo 'USB ids: 1234:5678'
    echo 'USB drive: bus path 1-4.2, 1234:5678, serial number "00A1", /dev/bus/usb/001/003'
    echo 'USB drive: bus path 1-4.3, 1234:5678, serial number "00B2", /dev/bus/usb/001/004'
    echo 'USB drive: bus path 2-1, 1234:5678, serial number "a\\x22b", /dev/bus/usb/002/002'
    exit 0
fi
exec "$build/src/cli/brisel-cli" "\$@"
EOF
chmod +x "$fake"
expect "$fake|identify|--port|U" "USB USB@1-4.2 USB:00A1 USB@1-4.3 USB:00B2 USB@2-1"
expect "$fake|download|--port|usb:0" "USB:00A1 USB:00B2"
expect "$fake|download|--port|usb:00a" ""
expect "$fake|probe|--port|usb@1" "USB@1-4.2 USB@1-4.3"
# config, its words and theirs; ports and models take no file.
expect "brisel-cli|config|" "port usb line default-port model record"
expect "brisel-cli|config|--json|u" "usb"
expect "brisel-cli|config|port|" "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8"
expect "brisel-cli|config|port|com2|$d/s" "$d/sub"
expect "brisel-cli|config|port|COM2|tc" "tcp://"
expect "brisel-cli|config|port|COM2|/dev/null|" ""
expect "brisel-cli|config|port|COM2|--d" "--default"
expect "brisel-cli|config|usb|" "add remove clear"
expect "brisel-cli|config|usb|add|" ""
expect "brisel-cli|config|default-port|u" "USB"
expect "brisel-cli|config|model|rvk2" "RVK200 RVK201"
expect "brisel-cli|config|line|--b" "--baud"
expect "brisel-cli|config|line|--baud|9600|--p" "--parity"
expect "brisel-cli|config|line|--parity|" "none odd even"
expect "brisel-cli|config|line|--parity|odd|" ""
expect "brisel-cli|config|record|$d/n" "$d/notes.txt"
expect "brisel-cli|config|record|--required|" "on off"
expect "brisel-cli|ports|" ""
expect "brisel-cli|ports|-" "-h --help --json --trace --trace-file --quiet"
expect "brisel-cli|models|$d/" ""
# FILE: the kind the model takes, folders, and any file when none is of that kind.
expect "brisel-cli|open|--model|RVK200|$d/" "$d/sub $d/a.fw"
expect "brisel-cli|download|--model|=|rvk40|--yes|$d/" "$d/sub $d/b.mot"
expect "brisel-cli|open|--model|DLE07|$d/" "$d/sub $d/C.BIN"
expect "brisel-cli|open|$d/" "$d/sub $d/a.fw $d/b.mot $d/C.BIN"
expect "brisel-cli|open|--model|RVK40|$d/n" "$d/notes.txt"
expect "brisel-cli|open|--image|$d/n" "$d/notes.txt"

expect "brisel-drive-sim|--m" "--model --mode --memory-out"
expect "brisel-drive-sim|--no-" "--no-id --no-version --no-register24"
expect "brisel-drive-sim|--model|dle" "DLE07"
expect "brisel-drive-sim|--mode|" "boot app"
expect "brisel-drive-sim|--entry|re" "restart reattach"
expect "brisel-drive-sim|--fault|refuse-" "refuse-block refuse-page"
expect "brisel-drive-sim|--fault|no-answer@" ""
expect "brisel-drive-sim|--revision|" ""
expect "brisel-drive-sim|--files-out|$d/" "$d/sub"
expect "brisel-drive-sim|--memory-out|$d/n" "$d/notes.txt"
expect "brisel-drive-sim|--exit-after-run|--pa" "--pace"

# A program given by its path is asked, not the one on the PATH.
PATH=/usr/bin:/bin expect "$build/src/cli/brisel-cli|mod" "models"

if [ "$failures" -gt 0 ]; then
    echo "$failures completion cases failed"
    exit 1
fi
echo "completion: ok"
