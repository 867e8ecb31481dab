/*
 * Shows a non-blocking Qt file dialog and turns its outcome into one method reply. Opening and
 * saving share a single path that differs in mode, name filter and object name. The reply sits in
 * a shared slot that two signal handlers look at, and the first one to fire empties it. A
 * suggested save name is cut to its last component before it picks the file type and prefills the
 * dialog.
 */
#include "host/audio_file_dialogs.h"

#include "app/core/logging.h"
#include "app/core/system_texts.h"

#include <QApplication>
#include <QFileDialog>

namespace ostrel::host {

using bridge::MethodResult;

AudioFileDialogs::AudioFileDialogs(QObject *parent) : QObject(parent) {}

void AudioFileDialogs::setOwner(QWidget *owner) {
    _owner = owner;
}

void AudioFileDialogs::chooseAudioFile(bridge::MethodReply reply) {
    _run(false, {}, std::move(reply));
}

void AudioFileDialogs::saveAudioFile(const QString &suggestedName, bridge::MethodReply reply) {
    _run(true, suggestedName, std::move(reply));
}

QString AudioFileDialogs::suggestedFileName(const QString &name) {
    // Both separators count, whichever comes last: "a/b\c.wav" gives "c.wav". With neither, the
    // cut is -1 and the whole name is kept; a trailing separator leaves an empty name.
    const qsizetype cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    QString base = name.mid(cut + 1);
    if (base == QLatin1String(".") || base == QLatin1String(".."))
        base.clear();
    return base;
}

AudioFileDialogs::FileType AudioFileDialogs::saveFileType(const QString &suggestedName) {
    const QString name = suggestedFileName(suggestedName).toLower();
    if (name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".jpeg")))
        return {tr("JPEG image") + QStringLiteral(" (*.jpg *.jpeg)"), QStringLiteral("jpg")};
    return {tr("WAV audio") + QStringLiteral(" (*.wav)"), QStringLiteral("wav")};
}

void AudioFileDialogs::_run(bool save, const QString &suggestedName, bridge::MethodReply reply) {
    // QFileDialog is a widget and needs a QApplication; under a plain QCoreApplication the caller
    // gets an error at once.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        qCWarning(lcAudio) << "audio file dialog needs a widget application";
        reply(MethodResult::error(QStringLiteral("file_dialog"), systemText::audioFileDialogFailed()));
        return;
    }
    auto *dialog = new QFileDialog(_owner);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(_owner ? Qt::WindowModal : Qt::ApplicationModal);
    const FileType type = save ? saveFileType(suggestedName) : saveFileType(QString());
    dialog->setNameFilter(type.filter);
    dialog->setDefaultSuffix(type.defaultSuffix);
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        const QString name = suggestedFileName(suggestedName);
        if (!name.isEmpty())
            dialog->selectFile(name);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    dialog->setObjectName(save ? QStringLiteral("saveAudioFileDialog")
                               : QStringLiteral("chooseAudioFileDialog"));
    // The reply runs once, whether the dialog is accepted, rejected or destroyed.
    auto pending = std::make_shared<bridge::MethodReply>(std::move(reply));
    connect(dialog, &QFileDialog::finished, dialog, [dialog, pending](int result) {
        if (!*pending)
            return;
        // Emptied before answering, so nothing the answer sets off can reply a second time.
        const auto answer = std::exchange(*pending, {});
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            answer(MethodResult::success(files.first()));
        else
            answer(MethodResult::success());
    });
    // Covers a dialog destroyed before it finished, for example together with its owner. After a
    // normal close the slot is already empty, so the later deletion sends nothing.
    connect(dialog, &QObject::destroyed, this, [pending] {
        if (*pending)
            std::exchange(*pending, {})(MethodResult::success());
    });
    dialog->open();
}

} // namespace ostrel::host
