/*
 * Shows a file dialog without blocking and suspends the coroutine until the user has finished with
 * it.
 */
#include "app/screens/image_file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <qcorosignal.h>

namespace ostrel {

QCoro::Task<QString> chooseImageFile(QWidget *parent, QString title, QString objectName, QString patterns) {
    // Not deleted on close: the queued "finished" would never arrive at a dialog
    // already gone.
    QPointer<QFileDialog> dialog = new QFileDialog(parent, title);
    dialog->setObjectName(objectName);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QObject::tr("Images") + QStringLiteral(" (") + patterns + QLatin1Char(')'));
    const QStringList pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation);
    // Without an existing Pictures folder the dialog keeps its own starting directory.
    if (!pictures.isEmpty() && QFileInfo(pictures.first()).isDir())
        dialog->setDirectory(pictures.first());
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // The parent owns the dialog and may destroy it during the wait; the QPointer is then null.
    if (!dialog)
        co_return QString();
    const QStringList files = dialog->selectedFiles();
    // Scheduled before the result is checked, so a cancelled dialog is released too.
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return QString();
    co_return files.first();
}

} // namespace ostrel
