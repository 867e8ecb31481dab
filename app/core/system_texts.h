#pragma once

#include <QString>

// User texts that name the operating system. On Windows they read as the
// product words them; elsewhere they name the system truthfully. Each text is
// chosen here and nowhere else, so no caller branches on the platform.
namespace ostrel::systemText {

// "Windows audio setup: ", followed by the host's message.
QString audioSetupPrefix();
// The saved devices failed and the defaults were selected instead.
QString audioDefaultsRestored();
// The host answers nothing on the audio channel.
QString audioBridgeUnavailable();
// The first entries of the device lists (id -1).
QString defaultMicrophone();
QString defaultSpeakers();
// The host refused a device that has gone.
QString audioDeviceGone();
// The capture watchdog found no audio for too long.
QString microphoneStoppedDelivering();
// The alert player refused a sound.
QString notificationSoundRefused();
// The WAV open or save dialog could not be shown.
QString audioFileDialogFailed();
// The desktop options or the start-at-login entry could not be written.
QString desktopOptionsSaveFailed();
// The desktop settings card: the start-with-the-system switch and the
// Startup group's subtitle while it is on.
QString startWithSystemSwitch();
QString startsWithSystem();

} // namespace ostrel::systemText
