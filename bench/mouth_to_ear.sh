#!/usr/bin/env bash
# Press-to-ready and mouth-to-ear latency of two real clients through the local
# gateway. As in client_cpu_share.sh, W1OST and K2TALK run on a private X
# server, each with its own PulseAudio, and join the Worldwide Channel. The
# talker's microphone is a pipe source fed at real-time pace in 10 ms blocks
# (bench/voice_probe feed: 100 ms 1 kHz bursts every 500 ms, onsets walking
# over the 20 ms frame); the listener's speakers are a stereo null sink whose
# monitor is recorded with 5 ms fragments (voice_probe record). Both ends stamp
# the burst onsets on CLOCK_MONOTONIC.
#
# First PRESSES short presses of 2 s: press to microphone ready and press to
# first frame sent, from the talker's "PTT audio timing" log lines. Then one
# press of SECONDS: mouth to ear median, p90, max and creep (mean of the last
# ten bursts minus the first ten), and audible gaps (silence of 30..300 ms
# between loud samples, i.e. inside a burst).
#
#   bench/mouth_to_ear.sh [--jitter MS [--jitter-for MS]] [--presses N] [--mic pipe|remap] [seconds]
#                                        (default 20 presses, 120 s, pipe)
#
# --mic remap puts the older test microphone model in front of the same feed:
# a remapped monitor of a null sink (fed through a loopback, which adds its own
# delay to mouth to ear), to tell the device model's start-up from ours.
#
# OSTREL_BUILD_DIR selects the build measured (its client and gateway); a
# clone of an older commit built in its own folder is measured the same way.
# --jitter starts the gateway with --voice-jitter-ms MS (a gateway that knows it);
# --jitter-for MS jitters only the first MS of each transmission, so the last
# ten bursts of the long press show how far the listener came back.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${OSTREL_BUILD_DIR:-$ROOT/build}"
JITTER=0
JITTER_FOR=0
PRESSES=20
MIC=pipe
while [[ $# -gt 0 ]]; do
  case "$1" in
    --jitter) JITTER="${2:?--jitter needs milliseconds}"; shift 2 ;;
    --jitter-for) JITTER_FOR="${2:?--jitter-for needs milliseconds}"; shift 2 ;;
    --presses) PRESSES="${2:?--presses needs a count}"; shift 2 ;;
    --mic) MIC="${2:?--mic needs pipe or remap}"; shift 2 ;;
    -h | --help) sed -n '2,26p' "$0"; exit 0 ;;
    *) break ;;
  esac
done
SECONDS_LONG="${1:-120}"
[[ "$JITTER" =~ ^[0-9]+$ && "$JITTER_FOR" =~ ^[0-9]+$ && "$PRESSES" =~ ^[0-9]+$ && "$SECONDS_LONG" =~ ^[0-9]+$ && "$MIC" =~ ^(pipe|remap)$ ]] || {
  echo "usage: $0 [--jitter MS [--jitter-for MS]] [--presses N] [--mic pipe|remap] [seconds]" >&2
  exit 2
}
PORT="${OSTREL_BENCH_PORT:-18544}"
DISPLAY_NUMBER="${OSTREL_BENCH_DISPLAY:-:78}"
WORK="$(mktemp -d /tmp/ostrel-m2e.XXXXXX)"
PIDS=()     # services we started, stopped in reverse order
CLIENTS=()  # the clients' pids
STATIONS=() # the ./ostrel.sh run processes; the first stops the gateway when its client ends

log() { printf '[mouth-to-ear] %s\n' "$*" >&2; }

cleanup() {
  for p in "${CLIENTS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${STATIONS[@]}"; do wait "$p" 2>/dev/null || true; done
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n "${KEEP:-}" ]]; then
    log "logs kept in $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT
fail() {
  log "$*"
  KEEP=1
  tail -n 20 "$WORK"/bench-*.log >&2 || true
  exit 1
}

# shellcheck source=bench/bench_stations.sh
source "$ROOT/bench/bench_stations.sh"

# p50 and p95 (linear between ranks) of numbers on stdin, in ms from us.
percentiles() {
  sort -n | awk '{ v[NR] = $1 / 1000 }
    function p(q,  r, lo) { r = q * (NR - 1) + 1; lo = int(r); return v[lo] + (v[lo + (lo < NR)] - v[lo]) * (r - lo) }
    END { if (NR == 0) { print "n=0"; exit } printf "p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms  (n=%d)", p(0.5), p(0.95), v[NR], NR }'
}

timing_field() { # name; reads the talker's timing lines of the short presses
  grep -o "PTT audio timing us: {[^}]*}" "$WORK/bench-talker.log" | head -n "$PRESSES" |
    grep -o "$1: [0-9]*" | awk '{ print $2 }'
}

# Only what runs; the stations then start without building.
[[ -f "$BUILD/build.ninja" ]] || { log "no build in $BUILD"; exit 1; }
cmake --build "$BUILD" --target ostrel_desktop ostrel-gateway >/dev/null
GATEWAY_ARGS=""
((JITTER > 0)) && GATEWAY_ARGS="--voice-jitter-ms $JITTER"
((JITTER > 0 && JITTER_FOR > 0)) && GATEWAY_ARGS+=" --voice-jitter-for-ms $JITTER_FOR"
if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
  log "port $PORT is in use; set OSTREL_BENCH_PORT"
  exit 1
fi
for tool in Xvfb xdotool pulseaudio pactl; do
  command -v "$tool" >/dev/null || { log "$tool is missing"; exit 1; }
done
# The probe comes from this tree; an older build folder may not have it.
PROBE="$ROOT/build/bench/voice_probe"
[[ -x "$BUILD/bench/voice_probe" ]] && PROBE="$BUILD/bench/voice_probe"
if [[ ! -x "$PROBE" || "$PROBE" -ot "$ROOT/bench/voice_probe.cpp" ]]; then
  PROBE="$WORK/voice_probe"
  # shellcheck disable=SC2046
  g++ -std=c++20 -O2 -o "$PROBE" "$ROOT/bench/voice_probe.cpp" $(pkg-config --cflags --libs libpulse-simple)
fi

export DISPLAY="$DISPLAY_NUMBER"
Xvfb "$DISPLAY_NUMBER" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
sleep 1
if [[ "$MIC" == pipe ]]; then
  start_pulse talker \
    "module-pipe-source source_name=mic file=$WORK/talker/mic.fifo format=s16le rate=48000 channels=1 source_properties=device.description=Bench_Microphone" \
    "module-null-sink sink_name=speakers rate=48000 channels=2"
else
  start_pulse talker \
    "module-pipe-source source_name=feed_in file=$WORK/talker/mic.fifo format=s16le rate=48000 channels=1" \
    "module-null-sink sink_name=feed rate=48000 channels=1" \
    "module-loopback source=feed_in sink=feed latency_msec=10" \
    "module-remap-source master=feed.monitor source_name=mic source_properties=device.description=Bench_Microphone" \
    "module-null-sink sink_name=speakers rate=48000 channels=2"
fi
start_pulse listener "module-null-sink sink_name=speakers rate=48000 channels=2"
PULSE_SERVER="unix:$WORK/talker/native" pactl set-default-source mic
PULSE_SERVER="unix:$WORK/talker/native" pactl set-default-sink speakers
PULSE_SERVER="unix:$WORK/listener/native" pactl set-default-sink speakers

# The microphone delivers from the start, as a real one does.
"$PROBE" feed "$WORK/talker/mic.fifo" "$WORK/fed.txt" 2>"$WORK/feed.log" &
FEEDER=$!
PIDS+=("$FEEDER")
"$PROBE" record "unix:$WORK/listener/native" speakers.monitor "$WORK/heard.txt" 2>"$WORK/record.log" &
PIDS+=($!)

start_client bench-talker talker
TALKER="$CLIENT_PID"
sign_in_and_join "$TALKER" W1OST ostrel-w1ost 40
start_client bench-listener listener
LISTENER="$CLIENT_PID"
sign_in_and_join "$LISTENER" K2TALK ostrel-k2talk 860
w="$(window_of "$TALKER")"
xdotool mousemove --window "$w" 138 635
sleep 2

log "$PRESSES presses of 2 s"
for ((i = 0; i < PRESSES; i++)); do
  xdotool mousedown 1
  sleep 2
  xdotool mouseup 1
  sleep 1.5
done
timings=$(grep -c "PTT audio timing us:" "$WORK/bench-talker.log" || true)
((timings > 0)) || fail "the talker logged no PTT audio timing"

log "one press of $SECONDS_LONG s${GATEWAY_ARGS:+ (gateway $GATEWAY_ARGS)}"
pressed=$("$PROBE" now)
xdotool mousedown 1
sleep "$SECONDS_LONG"
released=$("$PROBE" now)
xdotool mouseup 1
sleep 1.5
kill "$FEEDER"
wait "$FEEDER" || true

# Bursts fed in the first two seconds may meet a microphone that is not ready yet.
figures=$("$PROBE" report "$WORK/fed.txt" "$WORK/heard.txt" $((pressed + 2000000)) $((released - 300000))) ||
  fail "the listener heard no bursts ($figures)"
get() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$figures"; }
ready_field=captureReady
sent_field=firstFrameSent
# Builds before firstFrameSent logged only up to the first frame.
[[ -n "$(timing_field firstFrameSent)" ]] || sent_field=firstFrame

source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$BUILD/CMakeCache.txt")
printf '\nMouth to ear, %s (source %s), %s cores, load %s, microphone %s%s\n' "$BUILD" \
  "$(git -C "$source_dir" describe --always --dirty 2>/dev/null || echo '?')" "$(nproc)" \
  "$(cut -d' ' -f1 /proc/loadavg)" "$MIC" "${GATEWAY_ARGS:+, gateway $GATEWAY_ARGS}"
printf '  press to microphone ready   %s\n' "$(timing_field "$ready_field" | percentiles)"
printf '  press to first frame sent   %s  [%s]\n' "$(timing_field "$sent_field" | percentiles)" "$sent_field"
printf '  mouth to ear over %s s     median %s ms  p90 %s ms  max %s ms  min %s ms\n' "$SECONDS_LONG" \
  "$(get median)" "$(get p90)" "$(get max)" "$(get min)"
printf '  creep                       first ten %s ms, last ten %s ms: %s ms\n' "$(get first10)" "$(get last10)" \
  "$(get creep)"
printf '  bursts heard %s of %s, audible gaps inside bursts %s\n' "$(get heard)" "$(get bursts)" "$(get gaps)"
printf '  microphone pipe backlog at the onsets (the sound server behind; not ours): p50 %s ms, max %s ms\n' \
  "$(get pipe_p50)" "$(get pipe_max)"
printf '  feeder: %s\n' "$(tail -n 1 "$WORK/feed.log" 2>/dev/null || true)"
printf '  raw timing lines: %s; figures: %s\n' "$timings" "$figures"
