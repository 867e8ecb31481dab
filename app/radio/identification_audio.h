#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// The audio station identification plays: Morse generated on the fly, the
// user's WAV recording and the "DE" preamble, all 16 kHz mono PCM16, and the
// identification callsign rules.
namespace ostrel {

// A failure of identification audio; the message is a sentence for the panel.
class IdentificationError : public std::runtime_error {
public:
    explicit IdentificationError(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

inline constexpr int kIdSampleRate = 16000;

// Trimmed, upper-cased, one final "-L" or "-R" removed.
QString idBase(const QString &callsign);
// idBase(callsign) + "-R" for a repeater station key, else + "-L".
QString idFull(const QString &callsign, const QString &stationKey);
// idBase matches ^[A-Z0-9][A-Z0-9/]{1,15}$.
bool validId(const QString &callsign);
// The callsign spelled as words ("Whiskey One ... link").
QString idVoiceWords(const QString &callsign, const QString &stationKey);

// Morse of `text` at `speed` wpm (5..30) with a `tone` Hz sine and 5 ms ramps.
QByteArray cwIdPcm(const QString &text, int speed, int tone);
// A 16-bit PCM WAV (mono or stereo, 8..96 kHz, up to 60 s) as 16 kHz mono;
// throws IdentificationError with the reason.
QByteArray decodeIdWav(const QByteArray &bytes);
// Plays `pcm` `rate` times as fast by taking the nearest lower sample.
QByteArray applyIdRate(const QByteArray &pcm, double rate);

// The "DE" that precedes an identification, with 120 ms of silence after it.
// Loaded once per process; throws IdentificationError when the asset is unusable.
QByteArray idDePreamble();
inline constexpr const char *kIdDePreamblePath = ":/assets/identification/Ostrel_CW_DE.wav";

} // namespace ostrel
