#!/usr/bin/env bash
# Ostrel Desktop: the two everyday commands.
#   ./ostrel.sh run    build, start the local reference gateway and the client against it
#   ./ostrel.sh run --second
#                      a second client (its own settings, data and keyring) against the same gateway
#   ./ostrel.sh test   build, start the test services, run the whole suite
# OSTREL_GATEWAY_ARGS adds options to the gateway that run starts (e.g. --voice-jitter-ms 60).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${OSTREL_BUILD_DIR:-$ROOT/build}"
GATEWAY_PORT="${OSTREL_GATEWAY_PORT:-8443}"

PACKAGES=(
  cmake ninja-build g++ ccache pkg-config git
  qt6-base-dev qt6-websockets-dev qt6-multimedia-dev qt6-serialport-dev qt6-svg-dev
  qt6-qpa-plugins libqt6svg6 qcoro-qt6-dev qtkeychain-qt6-dev
  libopus0 libopus-dev libbenchmark-dev libpulse-dev
  openssl espeak-ng multimon-ng clang-format fonts-noto-color-emoji
  pulseaudio pulseaudio-utils gnome-keyring dbus dbus-bin xvfb socat xdotool sox
  trayer desktop-file-utils
)

log() { printf '[ostrel] %s\n' "$*" >&2; }

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

build() {
  if [[ ! -f "$BUILD/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  cmake --build "$BUILD" -j"$(nproc)"
}

# A CA and a server certificate for 127.0.0.1/localhost, made once per folder.
make_pki() {
  local dir="$1" name="${2:-Ostrel Local}"
  [[ -f "$dir/server.pem" && -f "$dir/ca.pem" ]] && return 0
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=$name CA" \
      -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >ext.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
      -extfile ext.cnf -out server.pem 2>/dev/null
    rm -f server.csr ext.cnf
    chmod 600 ./*.key
  )
}

check_format() {
  local files bad=0
  mkdir -p "$BUILD"
  files=$(cd "$ROOT" && git ls-files -- '*.cpp' '*.h' 2>/dev/null || true)
  [[ -z "$files" ]] && return 0
  # shellcheck disable=SC2086
  if ! (cd "$ROOT" && clang-format --dry-run --Werror $files 2>"$BUILD/format.log"); then
    bad=1
  fi
  if ((bad)); then
    log "clang-format check failed:"
    head -40 "$BUILD/format.log" >&2
    return 1
  fi
}

gateway_listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$GATEWAY_PORT") 2>/dev/null
}

# A station of its own: settings, data, cache, runtime directory (so the
# single-instance guard does not hand over to the first client) and a private
# D-Bus session with its own keyring, so its saved sign-in never touches yours.
run_station() {
  local name="$1"
  shift
  local dir="$BUILD/stations/$name" runtime="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}"
  mkdir -p "$dir/config" "$dir/data" "$dir/cache" "$dir/runtime"
  chmod 700 "$dir" "$dir/runtime"
  # The sound server and display are found through the runtime directory and
  # HOME; keep pointing at the desktop's own.
  if [[ -z "${PULSE_SERVER:-}" && -S "$runtime/pulse/native" ]]; then
    export PULSE_SERVER="unix:$runtime/pulse/native"
  fi
  if [[ -n "${WAYLAND_DISPLAY:-}" && "$WAYLAND_DISPLAY" != /* ]]; then
    export WAYLAND_DISPLAY="$runtime/$WAYLAND_DISPLAY"
  fi
  log "starting station '$name' (data in $dir)"
  XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
    XDG_RUNTIME_DIR="$dir/runtime" dbus-run-session -- bash -c '
      # A fresh keyring per start, unlocked with a password nobody keeps.
      rm -f "$XDG_DATA_HOME/keyrings/login.keyring"
      head -c 24 /dev/urandom | base64 | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1
      exec "$@"
    ' station "$@"
}

# The pid of a client that already runs with this runtime directory (it holds
# the single-instance lock), or nothing.
running_client() {
  local lock="$1/Ostrel.Desktop.Instance.lock" pid
  [[ -f "$lock" ]] || return 1
  pid=$(head -n 1 "$lock" 2>/dev/null || true)
  [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

cmd_run() {
  local station=""
  case "${1:-}" in
    --second) station="second"; shift ;;
    --station) station="${2:?--station needs a name}"; shift 2 ;;
  esac
  [[ -z "$station" || "$station" =~ ^[A-Za-z0-9_-]+$ ]] || { log "station names use letters, digits, - and _"; exit 2; }
  install_packages
  # A bench that measures a build folder as it is sets OSTREL_NO_BUILD.
  [[ -n "${OSTREL_NO_BUILD:-}" ]] || build
  local runtime="${XDG_RUNTIME_DIR:-/tmp/runtime-$(id -un)}" pid
  [[ -n "$station" ]] && runtime="$BUILD/stations/$station/runtime"
  if pid=$(running_client "$runtime"); then
    # A second start only brings the running client forward; no gateway is started for it.
    log "a client${station:+ for station '$station'} is already running (pid $pid); bringing its window to the front"
    log "close it first to start afresh, or use --second for another station"
    local client=("$BUILD/host/ostrel_desktop" "$@")
    if [[ -n "$station" ]]; then
      XDG_RUNTIME_DIR="$runtime" "${client[@]}" || true
    else
      "${client[@]}" || true
    fi
    return 0
  fi
  local pki="$BUILD/dev-pki"
  make_pki "$pki"
  if gateway_listening; then
    log "using the gateway already listening on 127.0.0.1:$GATEWAY_PORT"
  else
    log "starting ostrel-gateway on 127.0.0.1:$GATEWAY_PORT"
    "$BUILD/gateway/ostrel-gateway" --listen "127.0.0.1:$GATEWAY_PORT" \
      --tls-cert "$pki/server.pem" --tls-key "$pki/server.key" \
      --seed "$ROOT/gateway/demo-seed.json" ${OSTREL_GATEWAY_ARGS:-} &
    # Global: the trap runs after this function has returned.
    GATEWAY_PID=$!
    trap 'kill "$GATEWAY_PID" 2>/dev/null || true; wait "$GATEWAY_PID" 2>/dev/null || true' EXIT
    for _ in $(seq 1 50); do
      gateway_listening && break
      sleep 0.1
    done
  fi
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    log "no display found; set DISPLAY or run under xvfb-run"
  fi
  local client=("$BUILD/host/ostrel_desktop" --service-host "https://127.0.0.1:$GATEWAY_PORT" "$@")
  if [[ -n "$station" ]]; then
    OSTREL_CA_FILE="$pki/ca.pem" run_station "$station" "${client[@]}" || true
  else
    OSTREL_CA_FILE="$pki/ca.pem" "${client[@]}" || true
  fi
}

# Services the suite talks to: a private PulseAudio with a test microphone
# (pipe source) and test speakers (null sink), and test certificates.
start_test_services() {
  TEST_RUN="$(mktemp -d /tmp/ostrel-test.XXXXXX)"
  export TEST_RUN
  mkdir -p "$TEST_RUN/pulse" "$TEST_RUN/runtime" "$TEST_RUN/home"
  chmod 700 "$TEST_RUN/runtime"
  make_pki "$BUILD/test-pki/trusted" "Ostrel Test"
  make_pki "$BUILD/test-pki/untrusted" "Ostrel Unknown"
  export OSTREL_TEST_PKI="$BUILD/test-pki"

  export PULSE_RUNTIME_PATH="$TEST_RUN/pulse" PULSE_STATE_PATH="$TEST_RUN/pulse"
  export OSTREL_TEST_MIC_FIFO="$TEST_RUN/pulse/mic.fifo"
  export OSTREL_TEST_SPEAKERS="ostrel_test_speakers"
  export OSTREL_TEST_MICROPHONE="ostrel_test_mic"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=file:"$TEST_RUN/pulse.log" \
    -L "module-native-protocol-unix socket=$TEST_RUN/pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=$OSTREL_TEST_SPEAKERS rate=48000 channels=2 sink_properties=device.description=Ostrel_Test_Speakers" \
    -L "module-pipe-source source_name=$OSTREL_TEST_MICROPHONE file=$OSTREL_TEST_MIC_FIFO format=s16le rate=48000 channels=1 source_properties=device.description=Ostrel_Test_Microphone" \
    >/dev/null 2>&1 &
  PULSE_PID=$!
  export PULSE_SERVER="unix:$TEST_RUN/pulse/native"
  for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl set-default-sink "$OSTREL_TEST_SPEAKERS" >/dev/null 2>&1 || true
  pactl set-default-source "$OSTREL_TEST_MICROPHONE" >/dev/null 2>&1 || true
}

stop_test_services() {
  [[ -n "${PULSE_PID:-}" ]] && kill "$PULSE_PID" 2>/dev/null && wait "$PULSE_PID" 2>/dev/null || true
  [[ -n "${TEST_RUN:-}" ]] && rm -rf "$TEST_RUN"
}

cmd_test() {
  install_packages
  # A format slip fails in seconds, before a build of many minutes.
  check_format
  build
  start_test_services
  trap stop_test_services EXIT
  local status=0
  # The secure store needs a Secret Service: a private D-Bus session with
  # gnome-keyring, unlocked with a throw-away password.
  HOME="$TEST_RUN/home" XDG_RUNTIME_DIR="$TEST_RUN/runtime" \
    XDG_DATA_HOME="$TEST_RUN/home/.local/share" XDG_CONFIG_HOME="$TEST_RUN/home/.config" \
    XDG_CACHE_HOME="$TEST_RUN/home/.cache" QT_QPA_PLATFORM=offscreen \
    dbus-run-session -- bash -c '
      printf "ostrel-test" | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1
      cd "$0" && ctest --output-on-failure -j2 "${@}"
    ' "$BUILD" "$@" || status=$?
  return $status
}

case "${1:-}" in
  run) shift; cmd_run "$@" ;;
  test) shift; cmd_test "$@" ;;
  build) install_packages; build ;;
  *) echo "usage: $0 run|test|build" >&2; exit 2 ;;
esac
