#!/usr/bin/env bash
# The desktop library's start-up functions, in the order the linker places them (see
# boot_order.py), recorded on a virtual display and a private session bus as run_floor.sh runs.
#   bench/ui/run_boot_order.sh <quillmere-engine> [output file]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
engine=${1:?path of quillmere-engine}
out=${2:-$here/../../src/bin/boot-order.txt}
out=$(realpath -m "$out")
exec xvfb-run -a -s "-screen 0 1280x1200x24" dbus-run-session -- sh -c \
  'export HOME=$(mktemp -d); unset XDG_DATA_HOME XDG_RUNTIME_DIR; echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; python3 "$0" "$1" "$2"; rc=$?; rm -rf "$HOME"; exit $rc' \
  "$here/boot_order.py" "$engine" "$out"
