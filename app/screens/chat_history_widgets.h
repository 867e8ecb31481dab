#pragma once

#include "app/history/chat_history.h"
#include "app/history/desktop_history_channel.h"

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcorotask.h>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace ostrel {

class ChatHistory;
class DesktopHistoryChannel;

// A confirmation with "Cancel" and `action`; `confirmed` runs on the action,
// `declined` on anything else. Opened at once; it deletes itself when closed.
QDialog *confirmChatAction(QWidget *context, const QString &name, const QString &title, const QString &text,
                           const QString &action, std::function<void()> confirmed,
                           std::function<void()> declined = {});

// Shown with the message list: the text/photo budget, what is used and free,
// and clearing everything; the store's error below in the error colour.
class ChatHistoryStorageBar : public QWidget {
    Q_OBJECT
public:
    explicit ChatHistoryStorageBar(QWidget *parent = nullptr);

    void setStore(ChatHistory *store);
    ChatHistory *store() const { return _store; }
    void render();

    // The user picked a limit: at or above what is used it applies at once,
    // below it asks first.
    QDialog *_chooseLimit(int mb);
    QDialog *_confirmClear();

protected:
    void changeEvent(QEvent *event) override;

private:
    QPointer<ChatHistory> _store;
    QComboBox *_limit = nullptr;
    QLabel *_usage = nullptr;
    QToolButton *_menu = nullptr;
    QLabel *_error = nullptr;
};

// A stored chat photo, zoomable and pannable, with "Save to phone".
class ChatPhotoView : public QDialog {
    Q_OBJECT
public:
    ChatPhotoView(QString photoPath, DesktopHistoryChannel *files, QWidget *parent = nullptr);

    bool hasImage() const { return _hasImage; }
    double zoom() const { return _zoom; }
    void setZoom(double zoom);
    QCoro::Task<bool> save();

    static QString savedFailureText();

Q_SIGNALS:
    void notice(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QString _path;
    QPointer<DesktopHistoryChannel> _files;
    QPixmap _original;
    QScrollArea *_scroll = nullptr;
    QLabel *_image = nullptr;
    QPushButton *_save = nullptr;
    bool _hasImage = false;
    bool _saving = false;
    bool _fitted = false;
    double _zoom = 1.0;
};

} // namespace ostrel
