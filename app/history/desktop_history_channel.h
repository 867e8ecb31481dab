#pragma once

#include "bridge/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QFile;

namespace ostrel {

class Clock;
class DesktopAudio;
class DesktopClipPlayer;

// "ostrel/voice_history" on the desktop, answered inside the application: the
// base folder, a clip player for replay WAVs, the export file being written
// and the copy of a finished export to where the user saves it. The contract
// (methods, keys, error codes) is bridge/voice_history_channel.h.
class DesktopHistoryChannel : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // Plays the clips and asks the host for a save path; not owned. Without
        // one "play" fails and "export" answers false.
        DesktopAudio *audio = nullptr;
        Clock *clock = nullptr;
        // The base folder, or nothing when the platform has none. Default: defaultBaseDirectory.
        std::function<std::optional<QString>()> baseDirectory;
        // The path the user chose for `name`, or nothing when cancelled. Throws
        // with a sentence when no dialog could be shown. Default: the host's
        // "saveAudioFile" through `audio`.
        std::function<QCoro::Task<std::optional<QString>>(QString name)> chooseSavePath;
    };

    explicit DesktopHistoryChannel(Environment environment, QObject *parent = nullptr);
    ~DesktopHistoryChannel() override;

    // Answers one call; errors are results, never exceptions.
    QCoro::Task<bridge::MethodResult> call(QString method, QVariant arguments = {});

    DesktopClipPlayer *player() const { return _player.get(); }

    // "%LOCALAPPDATA%/Ostrel/voice-history" on Windows (nothing when the
    // variable is not set); the generic data folder's "Ostrel/voice-history" elsewhere.
    static std::optional<QString> defaultBaseDirectory();
    static QString unavailableText();

private:
    QCoro::Task<bridge::MethodResult> _play(QVariantMap arguments);
    QCoro::Task<bridge::MethodResult> _position();
    QCoro::Task<bridge::MethodResult> _seek(QVariantMap arguments);
    QCoro::Task<bridge::MethodResult> _export(QVariantMap arguments);
    bridge::MethodResult _exportStart(const QVariantMap &arguments);
    bridge::MethodResult _exportWrite(const QVariant &arguments);
    bridge::MethodResult _exportFinish();
    void _exportCancel();

    Environment _environment;
    std::unique_ptr<DesktopClipPlayer> _player;
    std::unique_ptr<QFile> _exportFile;
};

} // namespace ostrel
