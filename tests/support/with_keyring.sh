#!/usr/bin/env bash
# Runs a command inside its own D-Bus session with a fresh, unlocked GNOME
# keyring serving the Secret Service, in a throw-away home directory:
#   dbus-run-session -- bash with_keyring.sh COMMAND [ARGS...]
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The keyring's password comes on standard input; the daemon forks and
# registers org.freedesktop.secrets on this session's bus.
printf 'keyring-of-the-tests' | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
"$@"
