#pragma once

#include <QString>

// The contract of "ostrel/voice_history": the clip player and export file
// behind the voice history store. On the desktop the channel is answered inside
// the application by DesktopHistoryChannel (app/history/desktop_history_channel.h);
// no host code serves it.
//
// Reaching a session's store from the screens: VoiceHistory::of(gateway)
// (app/history/voice_history.h) gives the signed-in gateway's VoiceHistory or
// null, and VoiceHistory::channel() its DesktopHistoryChannel. The store
// announces every visible change with its changed() signal.
namespace ostrel::bridge {

struct VoiceHistoryChannel {
    static QString name() { return QStringLiteral("ostrel/voice_history"); }
    // The only export type.
    static QString wavMime() { return QStringLiteral("audio/wav"); }
};

struct VoiceHistoryMethod {
    // () -> the base directory path.
    static QString directory() { return QStringLiteral("directory"); }
    // {path, positionMs = 0, speed = 1} -> null: plays that WAV file.
    static QString play() { return QStringLiteral("play"); }
    // () -> {positionMs, playing, completed}.
    static QString position() { return QStringLiteral("position"); }
    // () -> null.
    static QString stop() { return QStringLiteral("stop"); }
    // {positionMs} -> null.
    static QString seek() { return QStringLiteral("seek"); }
    // {speed} -> null.
    static QString speed() { return QStringLiteral("speed"); }
    // {path} -> null: opens the file and writes a header with data size 0.
    static QString exportStart() { return QStringLiteral("exportStart"); }
    // bytes -> null: appends PCM.
    static QString exportWrite() { return QStringLiteral("exportWrite"); }
    // () -> null: rewrites the header with the real data size and closes.
    static QString exportFinish() { return QStringLiteral("exportFinish"); }
    // () -> null: closes the file if open.
    static QString exportCancel() { return QStringLiteral("exportCancel"); }
    // {path, name?, mime?} -> true when copied where the user chose, false when cancelled.
    static QString exportFile() { return QStringLiteral("export"); }
};

struct VoiceHistoryKey {
    static QString path() { return QStringLiteral("path"); }
    static QString positionMs() { return QStringLiteral("positionMs"); }
    static QString speed() { return QStringLiteral("speed"); }
    static QString playing() { return QStringLiteral("playing"); }
    static QString completed() { return QStringLiteral("completed"); }
    // The suggested file name of "export".
    static QString name() { return QStringLiteral("name"); }
    static QString mime() { return QStringLiteral("mime"); }
};

// Error codes; each comes with one sentence.
struct VoiceHistoryError {
    // "directory": no application data folder.
    static QString unavailable() { return QStringLiteral("unavailable"); }
    // Arguments of the wrong kind or out of range.
    static QString invalidArguments() { return QStringLiteral("invalid_arguments"); }
    // "play", "position", "seek", "speed": the clip player failed; the message is its error text.
    static QString playbackFailed() { return QStringLiteral("playback_failed"); }
    // "exportStart", "exportWrite", "exportFinish": the export file could not be written.
    static QString exportFailed() { return QStringLiteral("export_failed"); }
    // "export": the chosen file could not be written.
    static QString saveFailed() { return QStringLiteral("save_failed"); }
    // "export": the save dialog could not open.
    static QString fileDialog() { return QStringLiteral("file_dialog"); }
};

} // namespace ostrel::bridge
