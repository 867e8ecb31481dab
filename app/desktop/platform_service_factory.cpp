/*
 * Builds the platform service of a gateway from the pointers it is given, together with the shared
 * alert player and a launcher for web pages. The player comes from desktopNotificationAudio, which
 * keeps it in a static guarded pointer, so the services built here play through the same object.
 */
#include "app/desktop/platform_service_factory.h"

#include "app/voice/alert_wav.h"
#include "app/voice/desktop_notification_audio.h"
#include "app/voice/desktop_receive_alert.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>

namespace ostrel {

// Needs a living application object, which is the parent of both objects made here and the sender
// of aboutToQuit.
DesktopNotificationAudio *desktopNotificationAudio() {
    // Owned by the application object, so it goes away with it; recreated if a
    // test builds a second application.
    static QPointer<DesktopNotificationAudio> instance;
    if (!instance) {
        auto *alert = new DesktopReceiveAlert(QCoreApplication::instance());
        // Stop the sound before the application object is torn down.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, alert,
                         &DesktopReceiveAlert::stop);
        // The alert and the audio object are siblings under the application and are destroyed one
        // after the other. The guarded pointer makes a late call throw instead of reaching a
        // deleted player.
        const QPointer<DesktopReceiveAlert> player(alert);
        auto play = [player](const QByteArray &wav) {
            if (!player)
                throw NotificationAudioError(DesktopReceiveAlert::refusedText());
            player->play(wav);
        };
        instance = new DesktopNotificationAudio(DesktopNotificationAudio::bundledQueueChime(), play,
                                                QCoreApplication::instance());
    }
    return instance;
}

std::unique_ptr<DesktopPlatformService> createDefaultPlatformService(DesktopAudio *audio, QSettings *settings,
                                                                     PlatformRadioClient *radio) {
    DesktopPlatformService::Dependencies dependencies;
    dependencies.audio = audio;
    dependencies.radio = radio;
    dependencies.notifications = desktopNotificationAudio();
    dependencies.settings = settings;
    dependencies.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return std::make_unique<DesktopPlatformService>(std::move(dependencies));
}

} // namespace ostrel
