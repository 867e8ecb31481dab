#!/bin/sh
# Writes the voice test recordings of the "Choose a voice" dialog,
# app/assets/identification/audio-test-john.wav and audio-test-jane.wav, with
# espeak-ng and the same two voices the reference gateway speaks natural
# identifications with ("john": en-us+m3, "jane": en-us+f3, 140 words a minute).
#
#   tools/make_audio_test.sh [OUTPUT_FOLDER]
set -eu

out=${1:-app/assets/identification}
text="This is the Ostrel voice test. If you hear this clearly, your audio path is working."

command -v espeak-ng >/dev/null || {
    echo "espeak-ng is needed (apt-get install espeak-ng)" >&2
    exit 1
}
espeak-ng -v en-us+m3 -s 140 -w "$out/audio-test-john.wav" "$text"
espeak-ng -v en-us+f3 -s 140 -w "$out/audio-test-jane.wav" "$text"
