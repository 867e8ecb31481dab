/*
 * Supplies user-visible sentences in two wordings, one for Windows and one for other systems. Each
 * function hands both literals to pick(), which chooses by a compile-time constant and translates
 * the chosen one. Nothing is cached, so a text follows the translators installed at the time of
 * the call.
 */
#include "app/core/system_texts.h"

#include <QCoreApplication>

namespace ostrel::systemText {

namespace {

#ifdef Q_OS_WIN
// A constant instead of #ifdefs around the texts, so both wordings are compiled on every platform.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Both wordings stay in the translation catalogue; the platform picks one.
QString pick(const char *windows, const char *elsewhere) {
    // The context "SystemText" must equal the one in the QT_TRANSLATE_NOOP marks below, or the
    // lookup misses. Without a matching translation the English source text comes back.
    return QCoreApplication::translate("SystemText", kWindows ? windows : elsewhere);
}

} // namespace

QString audioSetupPrefix() {
    // QT_TRANSLATE_NOOP only marks a literal for extraction and leaves it unchanged; pick() does
    // the translating. The trailing space belongs to the text, as a message is appended to it.
    return pick(QT_TRANSLATE_NOOP("SystemText", "Windows audio setup: "),
                QT_TRANSLATE_NOOP("SystemText", "Sound system setup: "));
}

QString audioDefaultsRestored() {
    return pick(QT_TRANSLATE_NOOP("SystemText", "Saved audio devices could not be restored. Using Windows "
                                                "defaults; check Settings > Audio."),
                QT_TRANSLATE_NOOP("SystemText", "Saved audio devices could not be restored. Using the system "
                                                "defaults; check Settings > Audio."));
}

QString audioBridgeUnavailable() {
    // The adjacent literals join into one string, and that whole string is the catalogue key.
    // Changing a word or a space in it detaches the existing translations.
    return pick(
        QT_TRANSLATE_NOOP("SystemText",
                          "Windows audio bridge is unavailable. The native desktop runner needs rebuilding."),
        QT_TRANSLATE_NOOP("SystemText",
                          "The desktop audio bridge is unavailable. The native desktop runner needs "
                          "rebuilding."));
}

QString defaultMicrophone() {
    return pick(QT_TRANSLATE_NOOP("SystemText", "Windows default microphone"),
                QT_TRANSLATE_NOOP("SystemText", "System default microphone"));
}

QString defaultSpeakers() {
    return pick(QT_TRANSLATE_NOOP("SystemText", "Windows default speakers"),
                QT_TRANSLATE_NOOP("SystemText", "System default speakers"));
}

QString audioDeviceGone() {
    return pick(QT_TRANSLATE_NOOP("SystemText", "The selected Windows audio device is no longer available."),
                QT_TRANSLATE_NOOP("SystemText", "The selected audio device is no longer available."));
}

QString microphoneStoppedDelivering() {
    // Only the second sentence differs between the platforms, yet the whole text is translated as
    // one unit, so translators can order the words freely.
    return pick(QT_TRANSLATE_NOOP("SystemText",
                                  "Microphone stopped delivering audio. Check the Windows input device."),
                QT_TRANSLATE_NOOP("SystemText",
                                  "Microphone stopped delivering audio. Check the system input device."));
}

QString notificationSoundRefused() {
    return pick(QT_TRANSLATE_NOOP("SystemText", "Windows could not play the notification sound."),
                QT_TRANSLATE_NOOP("SystemText", "The sound system could not play the notification sound."));
}

QString audioFileDialogFailed() {
    return pick(QT_TRANSLATE_NOOP("SystemText", "Windows could not open the audio file dialog."),
                QT_TRANSLATE_NOOP("SystemText", "The system could not open the audio file dialog."));
}

QString desktopOptionsSaveFailed() {
    return pick(QT_TRANSLATE_NOOP("SystemText", "Windows could not save desktop options."),
                QT_TRANSLATE_NOOP("SystemText", "The system could not save desktop options."));
}

QString startWithSystemSwitch() {
    // Both wordings need their own catalogue entry, even where they differ only in the last word.
    return pick(QT_TRANSLATE_NOOP("SystemText", "Start Ostrel when I sign in to Windows"),
                QT_TRANSLATE_NOOP("SystemText", "Start Ostrel when I sign in to the desktop"));
}

QString startsWithSystem() {
    return pick(QT_TRANSLATE_NOOP("SystemText", "Starts with Windows"),
                QT_TRANSLATE_NOOP("SystemText", "Starts with the desktop session"));
}

} // namespace ostrel::systemText
