#include "app/voice/desktop_receive_alert.h"

#include "app/core/logging.h"
#include "app/core/system_texts.h"
#include "app/voice/alert_wav.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

QAudioFormat int16Format(int rate, int channels) {
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

// Linear resampling with channel averaging: enough for short alert tones on a
// device that will not take their own format.
QByteArray convertPcm16(const Pcm16Wav &wav, int rate, int channels) {
    const int inChannels = wav.channels;
    const qint64 inFrames = wav.samples.size() / (2 * inChannels);
    if (inFrames == 0)
        return {};
    const auto *in = reinterpret_cast<const uchar *>(wav.samples.constData());
    auto average = [&](qint64 frame) {
        double sum = 0;
        for (int c = 0; c < inChannels; ++c)
            sum += qFromLittleEndian<qint16>(in + 2 * (frame * inChannels + c));
        return sum / inChannels;
    };
    const qint64 outFrames = (qint64(rate) * inFrames + wav.sampleRate / 2) / wav.sampleRate;
    QByteArray out(outFrames * channels * 2, Qt::Uninitialized);
    auto *dst = reinterpret_cast<uchar *>(out.data());
    for (qint64 i = 0; i < outFrames; ++i) {
        const double t = double(i) * wav.sampleRate / rate;
        const qint64 k = std::min<qint64>(qint64(t), inFrames - 1);
        const qint64 k2 = std::min<qint64>(k + 1, inFrames - 1);
        const double frac = std::clamp(t - double(k), 0.0, 1.0);
        const double value = average(k) * (1 - frac) + average(k2) * frac;
        const auto sample = qint16(std::clamp<long>(std::lround(value), -32768, 32767));
        for (int c = 0; c < channels; ++c)
            qToLittleEndian(sample, dst + 2 * (i * channels + c));
    }
    return out;
}

} // namespace

DesktopReceiveAlert::DesktopReceiveAlert(QObject *parent, QAudioDevice device)
    : QObject(parent), _device(std::move(device)) {}

DesktopReceiveAlert::~DesktopReceiveAlert() {
    // A sink left running while the application goes away can abort the audio back end.
    _release(true);
}

QString DesktopReceiveAlert::refusedText() {
    return systemText::notificationSoundRefused();
}

void DesktopReceiveAlert::stop() {
    _release(false);
}

void DesktopReceiveAlert::_release(bool now) {
    QAudioSink *sink = _sink.data();
    QBuffer *buffer = _buffer.data();
    _sink.clear();
    _buffer.clear();
    if (sink) {
        // Drop what the output still holds, so the sound ends now rather than after its buffer.
        sink->reset();
        sink->stop();
    }
    // Outside the destructor a caller may be inside one of the sink's signals: let the loop free it.
    for (QObject *object : {static_cast<QObject *>(sink), static_cast<QObject *>(buffer)}) {
        if (!object)
            continue;
        if (now)
            delete object;
        else
            object->deleteLater();
    }
}

void DesktopReceiveAlert::play(const QByteArray &wav) {
    _release(false);

    const std::optional<Pcm16Wav> audio = readPcm16Wav(wav);
    const QAudioDevice device = _device.isNull() ? QMediaDevices::defaultAudioOutput() : _device;
    if (!audio || device.isNull()) {
        qCWarning(lcAudio) << "notification sound refused:"
                           << (audio ? "no output device" : "not a PCM16 WAV");
        throw NotificationAudioError(refusedText());
    }

    QAudioFormat format = int16Format(audio->sampleRate, audio->channels);
    QByteArray samples = audio->samples;
    if (!device.isFormatSupported(format)) {
        const QAudioFormat preferred = device.preferredFormat();
        format = int16Format(preferred.sampleRate(), std::clamp(preferred.channelCount(), 1, 2));
        if (!device.isFormatSupported(format)) {
            qCWarning(lcAudio) << "notification sound refused: no usable format on" << device.description();
            throw NotificationAudioError(refusedText());
        }
        samples = convertPcm16(*audio, format.sampleRate(), format.channelCount());
    }

    auto *buffer = new QBuffer(this);
    buffer->setData(samples);
    buffer->open(QIODevice::ReadOnly);
    auto *sink = new QAudioSink(device, format, this);
    _sink = sink;
    _buffer = buffer;
    // Kept open until the next play or stop: idle only means the output has taken
    // every sample, not that it has played them.
    sink->start(buffer);
    if (sink->error() != QAudio::NoError || sink->state() == QAudio::StoppedState) {
        qCWarning(lcAudio) << "notification sound refused by the output, error" << sink->error();
        _release(false);
        throw NotificationAudioError(refusedText());
    }
}

} // namespace ostrel
