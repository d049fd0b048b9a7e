#!/usr/bin/env bash
# The program's start and idle memory beside a bare web view's (see startup_floor.py), on a
# virtual display and a private session bus with its own keyring, as run.sh starts the program.
#   bench/ui/run_floor.sh <quillmere-engine> <bench_ui_bare_view> [starts] [baseline engine]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
engine=${1:?path of quillmere-engine}
bare=${2:?path of bench_ui_bare_view}
starts=${3:-5}
baseline=${4:-}
exec xvfb-run -a -s "-screen 0 1280x1200x24" dbus-run-session -- sh -c \
  'export HOME=$(mktemp -d); unset XDG_DATA_HOME XDG_RUNTIME_DIR; echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; python3 "$0" "$1" "$2" "$3" "$4"; rc=$?; rm -rf "$HOME"; exit $rc' \
  "$here/startup_floor.py" "$engine" "$bare" "$starts" "$baseline"
