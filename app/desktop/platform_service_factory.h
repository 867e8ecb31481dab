#pragma once

#include "app/desktop/desktop_platform_service.h"

#include <memory>

class QSettings;

namespace ostrel {

class DesktopAudio;
class DesktopNotificationAudio;
class PlatformRadioClient;

// The alert player of the process: the bundled queue chime and the system sound
// player, created on first use and owned by the application object.
DesktopNotificationAudio *desktopNotificationAudio();

// The platform service of one live gateway, over the process's audio client,
// the process's alert player, the system URL launcher and, when this build has
// one, the serial radio client. `settings` holds the device-wide preferences;
// none of the arguments is owned.
std::unique_ptr<DesktopPlatformService> createDefaultPlatformService(DesktopAudio *audio, QSettings *settings,
                                                                     PlatformRadioClient *radio = nullptr);

} // namespace ostrel
