#include "app/voice/desktop_notification_audio.h"

#include "app/voice/alert_wav.h"

#include <QFile>
#include <QPointer>

#include <cmath>
#include <exception>

namespace ostrel {

namespace {

QByteArray readBundledChime() {
    QFile file{QString(DesktopNotificationAudio::kQueueChimeAsset)};
    if (!file.open(QIODevice::ReadOnly))
        throw NotificationAudioError(QObject::tr("The queue chime could not be loaded."));
    return file.readAll();
}

QCoro::Task<QByteArray> loadBundledChime() {
    co_return readBundledChime();
}

} // namespace

DesktopNotificationAudio::DesktopNotificationAudio(AssetLoader loadQueueChime, Player player, QObject *parent)
    : QObject(parent), _loadQueueChime(std::move(loadQueueChime)), _player(std::move(player)) {}

DesktopNotificationAudio::AssetLoader DesktopNotificationAudio::bundledQueueChime() {
    return &loadBundledChime;
}

QCoro::Task<QByteArray> DesktopNotificationAudio::_queueChime() {
    if (!_queueChimeWav.isEmpty()) {
        // A copy first: GCC 12 moves out of a member named in co_return.
        const QByteArray cached = _queueChimeWav;
        co_return cached;
    }
    QPointer<DesktopNotificationAudio> self(this);
    // A copy: the loader must outlive this wait even if we do not.
    const AssetLoader loader = _loadQueueChime;
    const QByteArray loaded = co_await loader();
    // Kept only once a load worked; a failed one is tried again next time.
    if (self && !loaded.isEmpty())
        _queueChimeWav = loaded;
    co_return loaded;
}

QCoro::Task<> DesktopNotificationAudio::play(QString kind, bool sound, double level) {
    QPointer<DesktopNotificationAudio> self(this);
    const int request = ++_request;
    if (!sound || !std::isfinite(level) || level <= 0)
        co_return;

    QByteArray wav;
    if (kind == QLatin1String("ptt_queue")) {
        QByteArray chime;
        std::exception_ptr failure;
        QCoro::Task<QByteArray> loading = _queueChime();
        try {
            chime = co_await std::move(loading);
        } catch (...) {
            failure = std::current_exception();
        }
        // A newer request owns the player now, whatever happened to this one.
        if (!self || request != _request)
            co_return;
        if (failure)
            std::rethrow_exception(failure);
        wav = scaleNotificationWav(chime, level);
    } else {
        wav = desktopNotificationWav(kind, level);
    }
    if (request != _request || !_player)
        co_return;
    _player(wav);
}

} // namespace ostrel
