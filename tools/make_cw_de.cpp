// Writes the identification preamble, app/assets/identification/Ostrel_CW_DE.wav:
// the Morse letters "DE" from the application's own CW generator, at the
// identification defaults (18 wpm, 700 Hz), 16 kHz mono PCM16.
//
//   g++ -std=c++20 -fPIC -I. $(pkg-config --cflags Qt6Core) tools/make_cw_de.cpp \
//       app/radio/identification_audio.cpp app/voice/wav_header.cpp \
//       $(pkg-config --libs Qt6Core) -o /tmp/make_cw_de
//   /tmp/make_cw_de app/assets/identification/Ostrel_CW_DE.wav
#include "app/radio/identification_audio.h"
#include "app/voice/wav_header.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }
    const QByteArray pcm = ostrel::cwIdPcm(QStringLiteral("DE"), 18, 700);
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    out.write(ostrel::pcm16WavHeader(pcm.size(), ostrel::kIdSampleRate) + pcm);
    return out.flush() ? 0 : 1;
}
