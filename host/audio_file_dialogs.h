#pragma once

#include "bridge/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace ostrel::host {

// The WAV open and save dialogs of "ostrel/audio". Window-modal on the owner;
// the reply is sent when the dialog closes, so the event loop keeps running.
class AudioFileDialogs : public QObject {
    Q_OBJECT
public:
    explicit AudioFileDialogs(QObject *parent = nullptr);

    void setOwner(QWidget *owner);

    // Replies with the chosen path, or null when cancelled.
    void chooseAudioFile(bridge::MethodReply reply);
    void saveAudioFile(const QString &suggestedName, bridge::MethodReply reply);

    // Only the last path component of a suggested name is used, so a name cannot
    // move the dialog to another folder.
    static QString suggestedFileName(const QString &name);

    // The save dialog's file type: WAV, unless the suggested name is a JPEG
    // (a chat photo saved through the history channel's export).
    struct FileType {
        QString filter;
        QString defaultSuffix;
    };
    static FileType saveFileType(const QString &suggestedName);

private:
    void _run(bool save, const QString &suggestedName, bridge::MethodReply reply);

    QPointer<QWidget> _owner;
};

} // namespace ostrel::host
