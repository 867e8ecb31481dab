/*
 * Keeps the voice frames of one test transmission and sends them back over the same connection,
 * one frame per timer tick. Recording only appends, so restart() has to come before the first
 * record() of a new transmission. play() rewinds and starts the timer; _playNext() then walks the
 * list, and clears it at the end, so a recording is played through once.
 */
#include "gateway/audio_test_echo.h"

#include "gateway/channel_directory.h"
#include "gateway/client_connection.h"
#include "gateway/voice_packet.h"

#include <QJsonObject>

namespace ostrel::gateway {

AudioTestEcho::AudioTestEcho(ClientConnection *connection, QObject *parent)
    : QObject(parent), _connection(connection) {
    _timer.setInterval(frameIntervalMs);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &AudioTestEcho::_playNext);
}

void AudioTestEcho::restart() {
    stop();
    _frames.clear();
}

bool AudioTestEcho::record(const QByteArray &payload) {
    if (_frames.size() >= maxFrames)
        return false;
    _frames.append(payload);
    return true;
}

void AudioTestEcho::play(const QString &displayName, const QJsonValue &bitrate) {
    // Rewinds _next, so a play() during playback begins again at the first frame.
    stop();
    if (!_connection || _frames.isEmpty())
        return;
    _displayName = displayName;
    _connection->send({{QStringLiteral("type"), QStringLiteral("rx_speaker")},
                       {QStringLiteral("station"), _connection->station()},
                       {QStringLiteral("display_name"), displayName},
                       {QStringLiteral("source_channel_id"), ChannelDirectory::audioTestId},
                       {QStringLiteral("receive_audio_bitrate"), bitrate}});
    _timer.start();
}

void AudioTestEcho::stop() {
    _timer.stop();
    _next = 0;
}

void AudioTestEcho::_playNext() {
    // The QPointer turns null when the connection is destroyed; this tick then ends the timer.
    if (!_connection) {
        restart();
        return;
    }
    // The end takes a tick of its own: three frames go out on ticks 1 to 3, and "ptt_state" on
    // tick 4, 20 ms after the last frame.
    if (_next >= _frames.size()) {
        stop();
        _frames.clear();
        _connection->send({{QStringLiteral("type"), QStringLiteral("ptt_state")},
                           {QStringLiteral("channel_id"), ChannelDirectory::audioTestId},
                           {QStringLiteral("station"), _connection->station()},
                           {QStringLiteral("active"), false},
                           {QStringLiteral("display_name"), _displayName},
                           {QStringLiteral("source_channel_id"), ChannelDirectory::audioTestId}});
        return;
    }
    VoicePacket packet;
    // Runs on across playbacks, unlike _next; streamStart marks where a new one begins.
    packet.sequence = _sequence++;
    packet.streamStart = _next == 0;
    packet.payload = _frames.at(_next++);
    const bool opus = _connection->audioCodec() == QLatin1String("opus");
    _connection->sendVoice(opus ? packet.toOpusMessage() : packet.toPcmMessage());
}

} // namespace ostrel::gateway
