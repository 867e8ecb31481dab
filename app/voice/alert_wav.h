#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace ostrel {

// An alert that could not be built or played; the message is the reason shown
// after "Notification audio: ".
class NotificationAudioError : public std::runtime_error {
public:
    explicit NotificationAudioError(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

// The synthesised alerts are 16 kHz mono PCM16 WAV files.
inline constexpr int kAlertSampleRate = 16000;
inline constexpr int kAlertPeak = 12000;

// The WAV of an alert kind ("chat", "ptt_start", "error", "ptt_failure",
// "rx_end") at `level` (clamped to 0..1; not finite counts as 0). Throws
// NotificationAudioError("Unknown notification") for any other kind.
QByteArray desktopNotificationWav(const QString &kind, double level);

// The tone that ends a received transmission: always 5804 bytes.
QByteArray endReceiveWav(double level);

// A copy of a PCM16 WAV with every sample multiplied by `level` (clamped to
// 0..1). Throws NotificationAudioError naming what is wrong with the file.
QByteArray scaleNotificationWav(const QByteArray &wav, double level);

// The audio of a PCM16 WAV: its format and its sample bytes (all "data" chunks
// in order). Nothing when the file is not a complete PCM16 WAV.
struct Pcm16Wav {
    int sampleRate = 0;
    int channels = 0;
    QByteArray samples;
};
std::optional<Pcm16Wav> readPcm16Wav(const QByteArray &wav);

} // namespace ostrel
