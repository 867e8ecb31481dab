#!/usr/bin/env bash
# Whole-client CPU share. Two real clients on a private X server and private
# PulseAudio servers sign in to the local gateway as W1OST and K2TALK and join
# the Worldwide Channel. Measured: both connected and idle, then W1OST holding
# PTT with a 1 kHz tone in its microphone while K2TALK listens. Each figure is
# the client's user+system CPU time over the wall time, in % of one core; the
# listener's speakers are recorded to show the talk really went through.
#
#   bench/client_cpu_share.sh [seconds]     (default 30 per phase)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${OSTREL_BUILD_DIR:-$ROOT/build}"
PHASE="${1:-30}"
PORT="${OSTREL_BENCH_PORT:-18543}"
DISPLAY_NUMBER="${OSTREL_BENCH_DISPLAY:-:77}"
WORK="$(mktemp -d /tmp/ostrel-cpu.XXXXXX)"
HZ="$(getconf CLK_TCK)"
PIDS=()     # services we started
STATIONS=() # the ./ostrel.sh run processes; each stops its client's gateway when done

log() { printf '[cpu-share] %s\n' "$*" >&2; }
fail() {
  log "$*"
  exit 1
}
CLIENTS=()
GATEWAY_ARGS=""

cleanup() {
  pkill -f "ostrel_desktop --service-host https://127.0.0.1:$PORT" 2>/dev/null || true
  for p in "${STATIONS[@]}"; do wait "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# With ImageMagick's import: kept in OSTREL_BENCH_SCREENSHOTS, or in
# $BUILD/cpu-share-failure when the run fails.
SHOTS="${OSTREL_BENCH_SCREENSHOTS:-$WORK/shots}"
screenshot() {
  command -v import >/dev/null || return 0
  mkdir -p "$SHOTS"
  import -window root "$SHOTS/$1.png"
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
share() { awk -v t="$1" -v hz="$HZ" -v s="$2" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }

# shellcheck source=bench/bench_stations.sh
source "$ROOT/bench/bench_stations.sh"

"$ROOT/ostrel.sh" build
if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
  log "port $PORT is in use; set OSTREL_BENCH_PORT"
  exit 1
fi
for tool in Xvfb xdotool pulseaudio pactl paplay parec sox; do
  command -v "$tool" >/dev/null || { log "$tool is missing"; exit 1; }
done
export DISPLAY="$DISPLAY_NUMBER"
Xvfb "$DISPLAY_NUMBER" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
sleep 1
# The talker's microphone is a remapped monitor of a sink we play the tone
# into (Qt lists no monitor sources); each client has its own speakers.
start_pulse talker "module-null-sink sink_name=feed rate=48000 channels=1" \
  "module-remap-source master=feed.monitor source_name=mic source_properties=device.description=Bench_Microphone" \
  "module-null-sink sink_name=speakers rate=48000 channels=2"
start_pulse listener "module-null-sink sink_name=speakers rate=48000 channels=2"
PULSE_SERVER="unix:$WORK/talker/native" pactl set-default-source mic
PULSE_SERVER="unix:$WORK/talker/native" pactl set-default-sink speakers
PULSE_SERVER="unix:$WORK/listener/native" pactl set-default-sink speakers

start_client bench-talker talker
TALKER="$CLIENT_PID"
sign_in_and_join "$TALKER" W1OST ostrel-w1ost 40
start_client bench-listener listener
LISTENER="$CLIENT_PID"
sign_in_and_join "$LISTENER" K2TALK ostrel-k2talk 860
screenshot joined

log "idle, connected and in the channel: ${PHASE} s"
sleep 3
t0="$(cpu_ticks "$TALKER")" l0="$(cpu_ticks "$LISTENER")" s0="$(date +%s.%N)"
sleep "$PHASE"
t1="$(cpu_ticks "$TALKER")" l1="$(cpu_ticks "$LISTENER")" s1="$(date +%s.%N)"
wall="$(awk -v a="$s0" -v b="$s1" 'BEGIN { print b - a }')"
idle_talker="$(share $((t1 - t0)) "$wall")" idle_listener="$(share $((l1 - l0)) "$wall")"

log "W1OST talks, K2TALK listens: ${PHASE} s"
sox -n -r 48000 -c 1 -b 16 "$WORK/tone.wav" synth $((PHASE + 6)) sine 1000 vol 0.35
PULSE_SERVER="unix:$WORK/talker/native" paplay -d feed "$WORK/tone.wav" &
PIDS+=($!)
PULSE_SERVER="unix:$WORK/listener/native" parec -d speakers.monitor --rate=48000 --channels=1 \
  --format=s16le >"$WORK/heard.raw" &
recorder=$!
PIDS+=("$recorder")
w="$(window_of "$TALKER")"
xdotool mousemove --window "$w" 138 635
xdotool mousedown 1
sleep 1.5
screenshot talking
t0="$(cpu_ticks "$TALKER")" l0="$(cpu_ticks "$LISTENER")" s0="$(date +%s.%N)"
sleep "$PHASE"
t1="$(cpu_ticks "$TALKER")" l1="$(cpu_ticks "$LISTENER")" s1="$(date +%s.%N)"
xdotool mouseup 1
sleep 1.5
kill "$recorder" 2>/dev/null || true
wall="$(awk -v a="$s0" -v b="$s1" 'BEGIN { print b - a }')"
talk_talker="$(share $((t1 - t0)) "$wall")" talk_listener="$(share $((l1 - l0)) "$wall")"

heard="$(sox -t raw -r 48000 -c 1 -e signed -b 16 "$WORK/heard.raw" -n stat 2>&1)"
rms="$(awk '/RMS +amplitude/ { print $3 }' <<<"$heard")"
freq="$(awk '/Rough +frequency/ { print $3 }' <<<"$heard")"

printf '\nWhole-client CPU share (%% of one core, user+system), %s s per phase, %s cores\n' "$PHASE" "$(nproc)"
printf '  connected, idle        talker %5s %%   listener %5s %%   (target <= 0.5 %%)\n' "$idle_talker" "$idle_listener"
printf '  one talks, one listens talker %5s %%   listener %5s %%   (target <= 3 %%)\n' "$talk_talker" "$talk_listener"
printf '  listener heard: dominant frequency %s Hz, RMS %s of full scale\n' "$freq" "$rms"
awk -v f="$freq" -v r="$rms" 'BEGIN { exit !(f > 950 && f < 1050 && r > 0.05) }' || {
  log "the listener did not hear the tone; client logs follow"
  tail -n 20 "$WORK"/bench-*.log >&2
  if [[ -d "$WORK/shots" ]]; then
    rm -rf "$BUILD/cpu-share-failure"
    cp -r "$WORK/shots" "$BUILD/cpu-share-failure"
  fi
  exit 1
}
