#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <qcorotask.h>

#include <functional>

namespace ostrel {

// Turns alert kinds into sounds: the queue chime from its asset, every other
// kind synthesised, scaled by the notification level and handed to the alert
// player. A newer request supersedes one that is still being prepared.
class DesktopNotificationAudio : public QObject {
    Q_OBJECT
public:
    // Loads the queue chime WAV; throws NotificationAudioError when it cannot.
    using AssetLoader = std::function<QCoro::Task<QByteArray>()>;
    // Plays a WAV, cutting off the previous one; throws NotificationAudioError when refused.
    using Player = std::function<void(const QByteArray &wav)>;

    static constexpr QLatin1StringView kQueueChimeAsset{":/assets/sounds/Ostrel_PTT_Queue.wav"};

    DesktopNotificationAudio(AssetLoader loadQueueChime, Player player, QObject *parent = nullptr);

    // The loader of the bundled queue chime.
    static AssetLoader bundledQueueChime();

    // Plays `kind` when `sound` is set and `level` is above 0. Throws
    // NotificationAudioError with the reason when the sound cannot be made or played.
    QCoro::Task<> play(QString kind, bool sound, double level);

    int requestCount() const { return _request; }

private:
    QCoro::Task<QByteArray> _queueChime();

    AssetLoader _loadQueueChime;
    Player _player;
    QByteArray _queueChimeWav;
    int _request = 0;
};

} // namespace ostrel
