# shellcheck shell=bash
# Two real stations for the benches: private PulseAudio servers, clients
# started as their own stations against the local gateway, signed in and in
# the Worldwide Channel by clicks on a private X server. Sourced by the bench
# scripts, which set ROOT, BUILD, WORK, PORT, DISPLAY_NUMBER, GATEWAY_ARGS and
# the arrays PIDS, STATIONS and CLIENTS, and define log and fail.

start_pulse() { # name, extra -L modules...
  local name="$1"
  shift
  mkdir -p "$WORK/$name"
  local modules=(-L "module-native-protocol-unix socket=$WORK/$name/native auth-anonymous=1")
  for m in "$@"; do modules+=(-L "$m"); done
  env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS PULSE_RUNTIME_PATH="$WORK/$name" PULSE_STATE_PATH="$WORK/$name" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --log-target=file:"$WORK/$name.log" "${modules[@]}" >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 50); do
    PULSE_SERVER="unix:$WORK/$name/native" pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "PulseAudio '$name' did not start"
}

window_of() {
  for w in $(xdotool search --name '^Ostrel Desktop$' 2>/dev/null); do
    [[ "$(xdotool getwindowpid "$w" 2>/dev/null)" == "$1" ]] && echo "$w" && return 0
  done
  return 1
}

# Starts a client as its own station; sets CLIENT_PID.
start_client() { # station, pulse name
  local station="$1" pulse="$2" before pid=""
  rm -rf "$BUILD/stations/$station"
  before="$(pgrep -d, ostrel_desktop || true)"
  PULSE_SERVER="unix:$WORK/$pulse/native" OSTREL_GATEWAY_PORT="$PORT" DISPLAY="$DISPLAY_NUMBER" \
    OSTREL_GATEWAY_ARGS="$GATEWAY_ARGS" OSTREL_BUILD_DIR="$BUILD" OSTREL_NO_BUILD=1 \
    "$ROOT/ostrel.sh" run --station "$station" >"$WORK/$station.log" 2>&1 &
  STATIONS+=($!)
  for _ in $(seq 1 600); do
    for p in $(pgrep ostrel_desktop || true); do
      [[ ",$before," == *",$p,"* ]] || pid="$p"
    done
    [[ -n "$pid" ]] && window_of "$pid" >/dev/null && break
    sleep 0.2
  done
  [[ -n "$pid" ]] || fail "client $station did not start"
  CLIENT_PID="$pid"
  CLIENTS+=("$pid")
}

# The window is 360 x 720; positions are the sign-in fields, the navigation
# entries and the first channel's switch.
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
sign_in_and_join() { # pid, identifier, password, x
  local w
  w="$(window_of "$1")"
  xdotool windowmove "$w" "$4" 40
  sleep 0.5
  click "$w" 180 253
  xdotool type --delay 15 "$2"
  click "$w" 160 369
  xdotool type --delay 15 "$3"
  xdotool key Return
  sleep 5
  click "$w" 110 690 # Channels
  sleep 1.5
  click "$w" 322 150 # Worldwide Channel on
  sleep 2
  click "$w" 38 690 # Home
  sleep 1
}

