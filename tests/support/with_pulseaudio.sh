#!/usr/bin/env bash
# Runs a command beside a PulseAudio server of its own, with no sound card:
#   bash with_pulseaudio.sh COMMAND [ARGS...]
# The server has two null sinks: "tarnu_speaker", the default sink, where
# the command's own playback goes, and "tarnu_voice", into which a test
# plays what the microphone should hear; the default source
# "tarnu_microphone" is a plain (not monitor) source made from that sink's
# monitor, so a browser lists it as an ordinary audio input. The command
# finds the server through PULSE_SERVER (a socket in a throw-away
# directory) and the sink to play into through TARNU_PULSE_VOICE_SINK. The
# server is stopped when the command ends. Without pulseaudio and pactl
# the command is not run: exit code 77 (skipped), the reason on standard
# error. CI runs as root: the server then runs as root's per-session
# server (it warns once), never as the system-wide one.
set -u
for program in pulseaudio pactl; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "not run: the voice tests need $program (scripts/install-deps installs pulseaudio and" \
         "pulseaudio-utils)" >&2
    exit 77
  fi
done

place=$(mktemp -d /tmp/tarnu-pulse-XXXXXX)
chmod 700 "$place"
mkdir -p "$place/home" "$place/run" "$place/state"
chmod 700 "$place/run"
socket="$place/run/native"
cat >"$place/server.pa" <<EOF
load-module module-native-protocol-unix socket=$socket auth-anonymous=1
load-module module-null-sink sink_name=tarnu_speaker rate=48000 channels=2
load-module module-null-sink sink_name=tarnu_voice rate=48000 channels=1
load-module module-remap-source source_name=tarnu_microphone master=tarnu_voice.monitor channels=1
set-default-sink tarnu_speaker
set-default-source tarnu_microphone
EOF

server=
stop_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$place"
}
trap stop_server EXIT
trap 'exit 143' TERM INT

# -n: only this configuration, not the system's default.pa (which would
# look for sound cards and a D-Bus session). The server keeps to the
# throw-away directory through its own HOME and runtime paths, and dies
# with this script even when that is killed outright (a test's time-out).
HOME="$place/home" XDG_RUNTIME_DIR="$place/run" PULSE_RUNTIME_PATH="$place/run" PULSE_STATE_PATH="$place/state" \
  setpriv --pdeathsig KILL pulseaudio -n -F "$place/server.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --system=no --disable-shm=yes --log-target=file:"$place/server.log" &
server=$!

export PULSE_SERVER="unix:$socket" TARNU_PULSE_VOICE_SINK=tarnu_voice
ready=
for _ in $(seq 100); do
  if pactl info >/dev/null 2>&1; then
    ready=1
    break
  fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "PulseAudio did not start:" >&2
  cat "$place/server.log" >&2 2>/dev/null
  exit 1
fi
"$@"
