#pragma once

#include <QAudioDevice>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QAudioSink;
class QBuffer;

namespace ostrel {

// The system sound player for alerts: a PCM16 WAV held in memory plays on its
// own output, apart from the host's voice queue, so alerts never mix into the
// voice stream. A newer sound cuts off the one still playing.
class DesktopReceiveAlert : public QObject {
    Q_OBJECT
public:
    // A null device means the system's default output at the time of each play.
    explicit DesktopReceiveAlert(QObject *parent = nullptr, QAudioDevice device = {});
    ~DesktopReceiveAlert() override;

    // Starts `wav` and returns at once. Throws NotificationAudioError with
    // refusedText() when the sound cannot be played.
    void play(const QByteArray &wav);
    // Cuts off what plays and frees its buffer.
    void stop();
    // The output of the last sound is open (it stays open until the next play or stop).
    bool isOpen() const { return !_sink.isNull(); }

    static QString refusedText();

private:
    void _release(bool now);

    QAudioDevice _device;
    QPointer<QAudioSink> _sink;
    QPointer<QBuffer> _buffer;
};

} // namespace ostrel
