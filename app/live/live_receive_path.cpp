/*
 * Turns voice messages and speaker notices into timed playback and keeps the snapshot's receiving
 * fields current. PCM goes straight to the playout buffer, while Opus is decoded asynchronously
 * and checked again when it returns. Accepted frames restart a timer whose expiry ends the
 * reception. The snapshot belongs to the host, so followSnapshot must be given the old and the new
 * one: that moves the epoch by which late decodes are recognised as stale.
 */
#include "app/live/live_receive_path.h"

#include "app/core/json_read.h"
#include "app/core/logging.h"
#include "app/live/live_records.h"
#include "app/voice/native_opus.h"
#include "app/voice/voice_frame.h"

#include <QPointer>

#include <cmath>

namespace ostrel {

using namespace Qt::StringLiterals;

namespace {
// The station that frames arriving after a silence belong to: the last one
// heard, unless that was this station itself.
QString resumedSpeaker(const LiveSnapshot &snapshot) {
    const QString recent = snapshot.recentSpeaker();
    // The recent speaker is stored upper-cased by this class, while the active station may not be,
    // hence the comparison without case.
    return recent.compare(snapshot.activeStation(), Qt::CaseInsensitive) == 0 ? QString() : recent;
}
} // namespace

LiveReceivePath::LiveReceivePath(LiveReceiveHost &host, Clock &clock, QObject *parent)
    : QObject(parent), _host(host), _receiveTimer(clock.createSingleShot(this)),
      _rxLevelMeter(clock, [this] { _host.publish(_host.snapshot().copyWith({.rxLevel = 0.0})); }),
      _playout(
          clock, [this](const LivePlayoutBuffer::Frame &frame) { _playOut(frame); },
          [this](std::function<void(QByteArray)> done) { _concealFrame(std::move(done)); }, this) {
    QObject::connect(_receiveTimer, &ClockTimer::timeout, this, &LiveReceivePath::_onReceiveTimeout);
}

void LiveReceivePath::receiveVoiceMessage(const QByteArray &message) {
    const LiveSnapshot &snapshot = _host.snapshot();
    // Nothing is played while transmitting, during a channel switch or without a channel. A
    // message no longer than the header carries no audio and is dropped as well.
    if (snapshot.transmitting() || !snapshot.pendingChannelId().isEmpty() || snapshot.channelId().isEmpty() ||
        message.size() <= VoiceFrame::pcmHeaderBytes)
        return;
    const std::optional<VoiceFrame> frame =
        VoiceFrame::parse(message, _host.opusNegotiated() ? VoiceCodec::opus : VoiceCodec::pcm);
    if (!frame)
        return;
    const QString station = baseCallsign(snapshot.receivingStation().isEmpty() ? resumedSpeaker(snapshot)
                                                                               : snapshot.receivingStation());
    if (frame->codec == VoiceCodec::pcm) {
        _playReceivedFrame(message.sliced(VoiceFrame::pcmHeaderBytes), frame->sequence, station);
        return;
    }

    // Captured now and compared when the decode returns. If the epoch is 4 here and a change of
    // speaker raises it to 5 meanwhile, the decoded frame is discarded.
    const int epoch = _receiveEpoch;
    const int generation = _host.connectionGeneration();
    const quint32 sequence = frame->sequence;
    bool posted = false;
    try {
        LiveOpusCodec *codec = _host.opusCodec();
        // Thrown so that a missing worker ends in opusFailed just like a decode call that throws.
        if (!codec)
            throw std::runtime_error("Opus worker missing");
        posted = codec->decode(message.sliced(VoiceFrame::opusHeaderBytes), frame->streamStart,
                               [self = QPointer<LiveReceivePath>(this), epoch, generation, sequence,
                                station](QByteArray pcm, std::exception_ptr error) {
                                   if (self)
                                       self->_onVoiceFrameDecoded(epoch, generation, sequence, station, pcm,
                                                                  error);
                               });
    } catch (...) {
        _host.opusFailed(std::current_exception());
        return;
    }
    // The codec did not take the frame. It is counted and lost, not tried again.
    if (!posted)
        ++_opusBackpressureDrops;
}

void LiveReceivePath::_onVoiceFrameDecoded(int epoch, int generation, quint32 sequence,
                                           const QString &station, const QByteArray &pcm,
                                           std::exception_ptr error) {
    // Comes before the staleness check, so a decoder failure is reported even when the frame
    // belonged to an earlier speaker.
    if (error) {
        _host.opusFailed(error);
        return;
    }
    const LiveSnapshot &snapshot = _host.snapshot();
    // Audio of an earlier speaker, channel or connection is not played.
    if (epoch != _receiveEpoch || generation != _host.connectionGeneration() || snapshot.transmitting() ||
        !snapshot.pendingChannelId().isEmpty() || snapshot.channelId().isEmpty())
        return;
    _playReceivedFrame(pcm, sequence, station);
}

void LiveReceivePath::_playReceivedFrame(const QByteArray &pcm, quint32 sequence, const QString &station) {
    // Leaving here keeps a muted station's frames from restarting the reception timer, moving the
    // level meter or reaching the recording.
    if (_host.stationMuted(station))
        return;
    // Passes the values already shown, which restarts the end timer. After a silence they are
    // empty, and markReceiving brings back the station heard last.
    markReceiving(_host.snapshot().receivingStation(), _host.snapshot().receivingSourceChannelId());
    _playout.push({int(sequence), pcm, station});
    _updateAudioLevel(pcm);
    _host.recordVoice(pcm);
}

// Frames leave the playout buffer up to a few ticks after they came in: what
// changed meanwhile still stops them.
void LiveReceivePath::_playOut(const LivePlayoutBuffer::Frame &frame) {
    const LiveSnapshot &snapshot = _host.snapshot();
    // Muting is checked against the station stored with the frame, not the one receiving now,
    // since the speaker may have changed while the frame was queued.
    if (snapshot.transmitting() || !snapshot.pendingChannelId().isEmpty() || snapshot.channelId().isEmpty() ||
        _host.stationMuted(frame.station))
        return;
    _host.playReceived(frame.sequence, frame.pcm);
}

// A late Opus frame is stood in for by the decoder's concealment, which keeps
// the voice going; PCM and a busy codec get silence.
void LiveReceivePath::_concealFrame(std::function<void(QByteArray)> done) {
    // One full frame of zeros. The playout buffer ignores an empty answer, so a failed or wrongly
    // sized concealment is replaced by this to fill the tick.
    static const QByteArray silence(NativeOpus::frameBytes, '\0');
    LiveOpusCodec *codec = _host.opusNegotiated() ? _host.opusCodec() : nullptr;
    if (codec && codec->isRunning()) {
        bool posted = false;
        try {
            posted = codec->conceal([done](QByteArray pcm, std::exception_ptr error) {
                done(error || pcm.size() != NativeOpus::frameBytes ? silence : pcm);
            });
        } catch (...) {
            posted = false;
        }
        // The codec now holds the callback. Calling it here too could put two frames into one
        // slot.
        if (posted)
            return;
    }
    done(silence);
}

void LiveReceivePath::_resetPlayback() {
    // These are running totals that a reset of the buffer does not clear, so the log shows figures
    // since this object was created, not those of one talk spurt.
    if (_playout.playedFrames() > 0)
        qCInfo(lcAudio) << "playout: played" << _playout.playedFrames() << "concealed"
                        << _playout.concealedFrames() << "dropped" << _playout.droppedFrames() << "margin"
                        << _playout.marginMs() << "ms";
    _playout.reset();
    _host.resetPlaybackBuffer();
}

// Empty arguments mean "not known" and fall back to the snapshot. If no station is given or shown
// and the last one heard was ABC from channel 7, ABC is shown again with its stored name, and 7
// becomes both the receiving and the recent channel.
void LiveReceivePath::markReceiving(const QString &station, const QString &sourceChannelId,
                                    const QString &displayName) {
    const LiveSnapshot &snapshot = _host.snapshot();
    if (snapshot.transmitting())
        return;
    const QString trimmed = station.trimmed();
    QString receivingStation = trimmed.isEmpty() ? snapshot.receivingStation() : trimmed;
    QString source = sourceChannelId.isEmpty() ? snapshot.receivingSourceChannelId() : sourceChannelId;
    QString name = displayName.isEmpty() ? snapshot.receivingDisplayName() : displayName;
    QString recentChannel = sourceChannelId.isEmpty() ? snapshot.channelId() : sourceChannelId;
    if (receivingStation.isEmpty() && !resumedSpeaker(snapshot).isEmpty()) {
        // Frames after a silence come from the station heard last: keep it shown.
        receivingStation = resumedSpeaker(snapshot);
        name = snapshot.recentSpeakerDisplayName();
        recentChannel = snapshot.recentSpeakerSourceChannelId();
        source = recentChannel;
    }
    const QString recent = receivingStation.toUpper();
    // Frames last 20 ms, so this runs about 50 times a second during speech. Comparing first
    // avoids publishing an identical snapshot for each of them.
    if (!snapshot.receiving() || snapshot.receivingStation() != receivingStation ||
        snapshot.receivingDisplayName() != name || snapshot.receivingSourceChannelId() != source ||
        snapshot.recentSpeaker() != recent || snapshot.recentSpeakerDisplayName() != name ||
        snapshot.recentSpeakerSourceChannelId() != recentChannel)
        _host.publish(snapshot.copyWith({.recentSpeaker = recent,
                                         .recentSpeakerDisplayName = name,
                                         .recentSpeakerSourceChannelId = recentChannel,
                                         .receiving = true,
                                         .receivingStation = receivingStation,
                                         .receivingDisplayName = name,
                                         .receivingSourceChannelId = source}));
    // Restarted even when nothing was published, so the reception ends kReceiveEndMs after the
    // last call that got this far.
    _receiveTimer->start(kReceiveEndMs);
}

void LiveReceivePath::_onReceiveTimeout() {
    if (!_host.snapshot().receiving())
        return;
    // A timeout discards what is still queued, here and in the host's playback buffer, before the
    // end is published.
    _resetPlayback();
    _rxLevelMeter.stop();
    _host.publish(_host.snapshot().copyWith({.receiving = false,
                                             .receivingStation = QString(),
                                             .receivingDisplayName = QString(),
                                             .receivingSourceChannelId = QString(),
                                             .rxLevel = 0.0}));
    _host.notify(u"rx_end"_s);
}

// Stops the timers but leaves the queue and the snapshot alone; the caller has to clear the
// receiving fields.
void LiveReceivePath::stopReception() {
    _receiveTimer->stop();
    _rxLevelMeter.stop();
}

void LiveReceivePath::_updateAudioLevel(const QByteArray &pcm) {
    const std::optional<double> level = _rxLevelMeter.measure(pcm, _host.snapshot().rxLevel());
    if (!level)
        return;
    _host.publish(_host.snapshot().copyWith({.rxLevel = *level}));
    _rxLevelMeter.armDecay();
}

void LiveReceivePath::handleRxSpeaker(const QJsonObject &message) {
    // Read before the channel check, so a notice during a channel switch still updates the
    // bitrate. One without a valid integer clears the earlier value.
    qint64 bitrate = 0;
    if (json::parseInteger(message.value("receive_audio_bitrate"_L1), &bitrate))
        _announcedReceiveBitrate = int(bitrate);
    else
        _announcedReceiveBitrate.reset();
    const LiveSnapshot &snapshot = _host.snapshot();
    if (snapshot.channelId().isEmpty() || !snapshot.pendingChannelId().isEmpty())
        return;
    markReceiving(json::text(message, "station"_L1), json::text(message, "source_channel_id"_L1),
                  json::text(message, "display_name"_L1).trimmed());
}

// Sorts a notice into three cases: another station starts, the current reception ends, or just the
// activity order is taken over. While X is being received, an end notice for Y falls into the last
// case and leaves X untouched.
void LiveReceivePath::handlePttState(const QJsonObject &message) {
    const LiveSnapshot &snapshot = _host.snapshot();
    if (snapshot.channelId().isEmpty() || !snapshot.pendingChannelId().isEmpty())
        return;
    const QString station = json::text(message, "station"_L1).trimmed().toUpper();
    const bool active = json::isTrue(message, "active"_L1);
    const QJsonValue order = message.value("activity_order"_L1);
    QStringList activity = snapshot.activityOrder();
    if (order.isArray()) {
        activity.clear();
        for (const QJsonValue &entry : order.toArray())
            activity.append(json::text(entry));
    }

    const bool start = active && !snapshot.transmitting() && !station.isEmpty() &&
                       station != snapshot.activeStation().toUpper();
    if (start) {
        // Leftovers are cleared when a reception starts from silence. If one station follows
        // another directly, frames already queued still play.
        if (!snapshot.receiving())
            _resetPlayback();
        const QString name = json::text(message, "display_name"_L1).trimmed();
        QString source = json::text(message, "source_channel_id"_L1);
        if (source.isEmpty())
            source = json::text(message, "channel_id"_L1);
        // Published here rather than left to markReceiving, which reads an empty name as "keep the
        // old one": a station without a name would be shown under the previous speaker's.
        _host.publish(_host.snapshot().copyWith({.activityOrder = activity,
                                                 .recentSpeaker = station,
                                                 .recentSpeakerDisplayName = name,
                                                 .recentSpeakerSourceChannelId = source,
                                                 .receiving = true,
                                                 .receivingStation = station,
                                                 .receivingDisplayName = name,
                                                 .receivingSourceChannelId = source}));
        // Needed for the end timer, which the publish above does not start; without it a start
        // notice followed by no audio would never time out.
        markReceiving(station, source, name);
        return;
    }
    // An end notice without a station ends whatever reception runs.
    if (active || (!station.isEmpty() && station != snapshot.receivingStation())) {
        if (order.isArray())
            _host.publish(snapshot.copyWith({.activityOrder = activity}));
        return;
    }
    // Unlike the timeout, this path does not reset playback, so the last queued frames of the
    // talker can still be heard.
    stopReception();
    // Read before the publish clears it, so that rx_end is sent only if a reception was running.
    const bool wasReceiving = _host.snapshot().receiving();
    _host.publish(_host.snapshot().copyWith({.activityOrder = activity,
                                             .receiving = false,
                                             .receivingStation = QString(),
                                             .receivingDisplayName = QString(),
                                             .receivingSourceChannelId = QString()}));
    if (wasReceiving)
        _host.notify(u"rx_end"_s);
}

void LiveReceivePath::followSnapshot(const LiveSnapshot &current, const LiveSnapshot &next) {
    // A change of speaker moves the epoch alone: frames still being decoded are dropped on return,
    // while those already queued play on. A change of channel, or of the pending one, empties the
    // queue as well.
    if (next.channelId() != current.channelId() || next.pendingChannelId() != current.pendingChannelId() ||
        next.receivingStation() != current.receivingStation())
        ++_receiveEpoch;
    if (next.channelId() != current.channelId() || next.pendingChannelId() != current.pendingChannelId())
        _playout.reset();
}

void LiveReceivePath::restoreSpeakerLevel(double level) {
    // A level the user set meanwhile wins over the stored one.
    if (_speakerLevelChosen || !std::isfinite(level))
        return;
    _speakerLevel = qBound(0.0, level, 1.0);
}

void LiveReceivePath::chooseSpeakerLevel(double level) {
    // A level that is not finite becomes 0.0 here, whereas restoring ignores it; it is tested
    // first because clamping does not reliably catch NaN. A level of 1.4 is stored as 1.0.
    _speakerLevel = std::isfinite(level) ? qBound(0.0, level, 1.0) : 0.0;
    _speakerLevelChosen = true;
}

} // namespace ostrel
