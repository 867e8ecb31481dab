#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace ostrel::gateway {

class ClientConnection;

// What one station said in the audio test channel, played back to it once it
// released the floor, at the pace it was spoken.
class AudioTestEcho : public QObject {
    Q_OBJECT
public:
    static constexpr int frameIntervalMs = 20;
    // One minute; later frames of a longer test are not kept.
    static constexpr qsizetype maxFrames = 3000;

    explicit AudioTestEcho(ClientConnection *connection, QObject *parent = nullptr);

    // A new transmission: the last one is forgotten, its playback stopped.
    void restart();
    // One frame in the station's codec (an Opus packet or 1920 bytes of PCM);
    // false once the recording is full.
    bool record(const QByteArray &payload);
    // Announces the station as the speaker, then sends a frame every 20 ms and
    // ends with an inactive "ptt_state".
    void play(const QString &displayName, const QJsonValue &bitrate);
    void stop();
    bool isPlaying() const { return _timer.isActive(); }
    qsizetype recordedFrames() const { return _frames.size(); }

private:
    void _playNext();

    QPointer<ClientConnection> _connection;
    QList<QByteArray> _frames;
    qsizetype _next = 0;
    quint32 _sequence = 0;
    QString _displayName;
    QTimer _timer;
};

} // namespace ostrel::gateway
