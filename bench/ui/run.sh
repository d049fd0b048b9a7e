#!/usr/bin/env bash
# Start-up and memory of the desktop program (see startup_memory.py), the chat's latency (see
# chat_latency.py) and a terminal key's echo (see terminal_echo.py), on a virtual display and a
# private session bus with its own keyring.
#   bench/ui/run.sh <engine> [starts] [qm-fake-provider] [baseline engine]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
engine=${1:?path of quillmere-engine}
starts=${2:-5}
fake=${3:-}
baseline=${4:-}
# Then the chat's latency figures (chat_latency.py): send to first character painted, and typing
# while a long answer streams; then a terminal key's painted echo (terminal_echo.py).
exec xvfb-run -a -s "-screen 0 1280x1200x24" dbus-run-session -- sh -c \
  'export HOME=$(mktemp -d); unset XDG_DATA_HOME XDG_RUNTIME_DIR; echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; python3 "$0" "$1" "$2" "$3" "$4" && python3 "$5" "$1" && python3 "$6" "$1"; rc=$?; rm -rf "$HOME"; exit $rc' \
  "$here/startup_memory.py" "$engine" "$starts" "$fake" "$baseline" "$here/chat_latency.py" "$here/terminal_echo.py"
