#!/bin/sh
# with_test_keyring.sh KEYRING_DAEMON COMMAND [ARG...]: runs COMMAND with a fresh HOME and an
# unlocked gnome-keyring answering as the Secret Service. Run it inside dbus-run-session.
#
# The unlocked daemon takes its bus name a moment after `--unlock` returns (longer on a busy
# machine). A Secret Service call made before that has the bus start a second daemon of its own,
# which has no login keyring (and would prompt on the display for one), so COMMAND starts only
# once the unlocked daemon holds the name.
daemon=$1
shift
HOME=$(mktemp -d) || exit 1
export HOME
unset XDG_DATA_HOME XDG_RUNTIME_DIR
printf pw | "$daemon" --unlock --components=secrets >/dev/null
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  i=$((i + 1))
  if [ "$i" -ge 300 ]; then
    echo "with_test_keyring: the keyring did not answer on the session bus within 30 s" >&2
    break
  fi
  sleep 0.1
done
QM_TEST_KEYRING_STARTED=1 "$@"
rc=$?
rm -rf "$HOME"
exit $rc
