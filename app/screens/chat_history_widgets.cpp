/*
 * Provides the widgets around stored chat text and photos: a bar that shows and changes the
 * storage limit, a viewer that zooms and exports one photo, and the confirmation dialog the bar
 * uses. The bar holds no figures of its own. A choice goes to the ChatHistory store, and the
 * store's changed signal brings control back to render(), which reads everything again. The photo
 * view decodes its file once in the constructor, then scales from that pixmap. Saving is a
 * coroutine over the history channel that can outlast the dialog, so it tracks the view through a
 * QPointer.
 */
#include "app/screens/chat_history_widgets.h"

#include "app/core/unhandled_error.h"
#include "app/history/chat_history.h"
#include "app/history/chat_photo.h"
#include "app/history/desktop_history_channel.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/messages_presentation.h"
#include "app/screens/plain_label.h"
#include "bridge/voice_history_channel.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace ostrel {

using bridge::MethodResult;
using bridge::VoiceHistoryKey;
using bridge::VoiceHistoryMethod;

// Returns at once with the dialog already open; the outcome arrives later through the callbacks.
// Either callback may be empty. The dialog deletes itself on close, so a caller that keeps the
// pointer should hold it weakly.
QDialog *confirmChatAction(QWidget *context, const QString &name, const QString &title, const QString &text,
                           const QString &action, std::function<void()> confirmed,
                           std::function<void()> declined) {
    auto *cancel = new QPushButton(QObject::tr("Cancel"));
    cancel->setObjectName(name + QStringLiteral("Cancel"));
    auto *accept = new QPushButton(action);
    accept->setObjectName(name + QStringLiteral("Confirm"));
    auto *label = plainLabel(text);
    label->setObjectName(name + QStringLiteral("Text"));
    label->setWordWrap(true);
    QDialog *dialog = desktopAlertDialog({cancel, accept}, label, title, context);
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    // Both buttons end in finished, and so does closing the dialog with Escape. Any result other
    // than Accepted therefore counts as declined, and exactly one branch is taken.
    QObject::connect(dialog, &QDialog::finished, dialog, [confirmed, declined](int result) {
        if (result == QDialog::Accepted) {
            if (confirmed)
                confirmed();
        } else if (declined) {
            declined();
        }
    });
    dialog->open();
    return dialog;
}

// ---- Storage bar ----

ChatHistoryStorageBar::ChatHistoryStorageBar(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *caption = plainLabel(tr("Text/photos: "), this);
    _limit = new QComboBox(this);
    _limit->setObjectName(QStringLiteral("chatStorageLimit"));
    _limit->setAccessibleName(tr("Text/photo storage limit"));
    // Each entry carries its size in MB as item data. The pick handler reads that number and
    // render() looks it up, so the visible label can change freely.
    for (int mb : ChatHistory::allowedLimitsMb())
        _limit->addItem(messages::limitLabel(mb), mb);
    caption->setBuddy(_limit);
    _usage = plainLabel(this);
    _usage->setObjectName(QStringLiteral("chatStorageUsage"));
    _usage->setWordWrap(true);
    _menu = new QToolButton(this);
    _menu->setObjectName(QStringLiteral("chatStorageMenu"));
    _menu->setText(QStringLiteral("⋮"));
    _menu->setToolTip(tr("Text/photo history options"));
    _menu->setAccessibleName(tr("Text/photo history options"));
    _menu->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(_menu);
    menu->setObjectName(QStringLiteral("chatStorageOptions"));
    QAction *clear = menu->addAction(tr("Clear all text/photo history"));
    clear->setObjectName(QStringLiteral("chatStorageClear"));
    _menu->setMenu(menu);
    row->addWidget(caption);
    row->addWidget(_limit);
    row->addWidget(_usage, 1);
    row->addWidget(_menu);
    layout->addLayout(row);
    _error = plainLabel(this);
    _error->setObjectName(QStringLiteral("chatStorageError"));
    _error->setWordWrap(true);
    _error->hide();
    layout->addWidget(_error);

    // The activated signal fires for a pick by the user and not for setCurrentIndex, so render()
    // can move the selection without asking for a new limit. It also fires when the current entry
    // is picked again, which _chooseLimit ignores.
    connect(_limit, &QComboBox::activated, this,
            [this](int index) { _chooseLimit(_limit->itemData(index).toInt()); });
    connect(clear, &QAction::triggered, this, [this] { _confirmClear(); });
    // Gives the bar its disabled, no-store look until setStore is called.
    render();
}

void ChatHistoryStorageBar::setStore(ChatHistory *store) {
    if (_store == store)
        return;
    // Without this the previous store would go on redrawing a bar that now shows another one.
    if (_store)
        disconnect(_store, nullptr, this, nullptr);
    _store = store;
    if (_store)
        connect(_store, &ChatHistory::changed, this, &ChatHistoryStorageBar::render);
    render();
}

// Redraws the whole bar from the store and may be called at any time. With no store the bar is
// disabled and shows the default limit with nothing used.
void ChatHistoryStorageBar::render() {
    setEnabled(_store != nullptr);
    const int limitMb = _store ? _store->limitMb() : ChatHistory::kDefaultLimitMb;
    {
        const QSignalBlocker block(_limit);
        // A limit that is not among the entries gives index -1, which leaves the box with no
        // selection.
        _limit->setCurrentIndex(_limit->findData(limitMb));
    }
    const qint64 used = _store ? _store->usedBytes() : 0;
    // The limit is widened before multiplying because bytes overflow an int early: 2048 MB is
    // 2147483648 bytes, one more than a 32-bit int can hold.
    const qint64 free = _store ? _store->remainingBytes() : qint64(limitMb) * 1048576;
    _usage->setText(messages::storageText(used, free));
    const QString error = _store ? _store->error() : QString();
    _error->setText(error);
    _error->setVisible(!error.isEmpty());
    // The error colour is taken from the bar's own palette on each redraw, so it follows a theme
    // change; changeEvent calls render() for that reason.
    QPalette palette = _error->palette();
    palette.setColor(QPalette::WindowText, DesktopColors::of(this->palette()).error);
    _error->setPalette(palette);
}

void ChatHistoryStorageBar::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        render();
}

// Applies a limit directly when the stored data fits, and asks first when it does not. With 30 MB
// used, picking 50 is applied at once and picking 20 opens the dialog. Returns the dialog, or null
// when none was needed.
QDialog *ChatHistoryStorageBar::_chooseLimit(int mb) {
    if (!_store || mb == _store->limitMb())
        return nullptr;
    // The dialog stays open while the event loop runs, so the store and the bar may be gone when
    // it is answered. Both callbacks hold weak pointers and check them.
    QPointer<ChatHistory> store = _store;
    if (qint64(mb) * 1048576 >= _store->usedBytes()) {
        runDetached(_store->setLimitMb(mb), "Text/photo storage limit");
        return nullptr;
    }
    QPointer<ChatHistoryStorageBar> self(this);
    return confirmChatAction(
        this, QStringLiteral("chatReduceDialog"), tr("Reduce text/photo storage?"),
        tr("The oldest text messages and photos will be deleted to fit this limit. Voice recordings are "
           "unaffected."),
        tr("Delete oldest"),
        [store, mb] {
            if (store)
                runDetached(store->setLimitMb(mb), "Text/photo storage limit");
        },
        [self] {
            // The box already shows the refused size; redrawing puts it back to the limit still in
            // force.
            if (self)
                self->render();
        });
}

QDialog *ChatHistoryStorageBar::_confirmClear() {
    if (!_store)
        return nullptr;
    QPointer<ChatHistory> store = _store;
    return confirmChatAction(
        this, QStringLiteral("chatClearDialog"), tr("Clear text/photo history?"),
        tr("Delete text messages and photos for all conversations on this phone? Voice recordings are "
           "unaffected."),
        tr("Delete"), [store] {
            // The predicate accepts every entry, so the deletion covers all conversations and not
            // just one.
            if (store)
                runDetached(store->deleteWhere([](const QJsonObject &) { return true; }),
                            "Clearing chat history");
        });
}

// ---- Photo view ----

namespace {

// Takes its arguments by value so they live in the coroutine frame and not in the caller. A
// channel that is already gone becomes an ordinary error result, which save() handles like any
// other failed call.
QCoro::Task<MethodResult> callFiles(QPointer<DesktopHistoryChannel> files, QString method,
                                    QVariant arguments) {
    if (!files)
        co_return MethodResult::error(QStringLiteral("unavailable"), QString());
    co_return co_await files->call(method, arguments);
}

} // namespace

ChatPhotoView::ChatPhotoView(QString photoPath, DesktopHistoryChannel *files, QWidget *parent)
    : QDialog(parent), _path(std::move(photoPath)), _files(files) {
    setObjectName(QStringLiteral("chatPhotoView"));
    setWindowTitle(tr("Photo"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *back = new DesktopModalBackButton(this);
    auto *title = plainLabel(tr("Photo"), this);
    title->setFont(desktopFont(TextRole::TitleMedium, this));
    auto *zoomOut = new QToolButton(this);
    zoomOut->setObjectName(QStringLiteral("chatPhotoZoomOut"));
    zoomOut->setText(QStringLiteral("−"));
    zoomOut->setToolTip(tr("Zoom out"));
    zoomOut->setAccessibleName(tr("Zoom out"));
    auto *zoomIn = new QToolButton(this);
    zoomIn->setObjectName(QStringLiteral("chatPhotoZoomIn"));
    zoomIn->setText(QStringLiteral("+"));
    zoomIn->setToolTip(tr("Zoom in"));
    zoomIn->setAccessibleName(tr("Zoom in"));
    _save = new QPushButton(tr("Save to phone"), this);
    _save->setObjectName(QStringLiteral("chatPhotoSave"));
    bar->addWidget(back);
    bar->addWidget(title, 1);
    bar->addWidget(zoomOut);
    bar->addWidget(zoomIn);
    bar->addWidget(_save);
    layout->addLayout(bar);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("chatPhotoArea"));
    _scroll->setAlignment(Qt::AlignCenter);
    _scroll->setFocusPolicy(Qt::StrongFocus);
    _scroll->setAccessibleName(tr("Photo"));
    _image = plainLabel();
    _image->setObjectName(QStringLiteral("chatPhotoImage"));
    _image->setAlignment(Qt::AlignCenter);
    QImageReader reader(_path);
    reader.setAutoTransform(true);
    // The size is asked for before decoding, so an image over the pixel limit is never loaded into
    // memory. The product is computed in 64 bits to keep large dimensions from overflowing the
    // check. A file that is missing, unreadable or over the limit leaves the pixmap null, and the
    // view shows the text instead.
    const QSize declared = reader.size();
    if (declared.isValid() && !declared.isEmpty() &&
        qint64(declared.width()) * declared.height() <= ChatPhotoLimits::kMaxPixels)
        _original = QPixmap::fromImage(reader.read());
    _hasImage = !_original.isNull();
    if (_hasImage) {
        _image->setPixmap(_original);
    } else {
        _image->setText(tr("Photo is no longer in history"));
        _save->setEnabled(false);
        zoomIn->setEnabled(false);
        zoomOut->setEnabled(false);
    }
    _scroll->setWidget(_image);
    // A photo keeps its own size so it can grow past the viewport and scroll; the replacement text
    // is stretched to fill the viewport so it sits centred.
    _scroll->setWidgetResizable(!_hasImage);
    _scroll->viewport()->installEventFilter(this);
    layout->addWidget(_scroll, 1);

    connect(zoomIn, &QToolButton::clicked, this, [this] { setZoom(_zoom * 1.25); });
    connect(zoomOut, &QToolButton::clicked, this, [this] { setZoom(_zoom / 1.25); });
    connect(_save, &QPushButton::clicked, this,
            [this] { runDetached(save().then([](bool) {}), "Saving a photo"); });
    if (parent)
        resize(parent->window()->size() * 0.9);
}

QString ChatPhotoView::savedFailureText() {
    return tr("Could not save this photo");
}

// The zoom is relative to the photo's own pixels and is kept between 0.1 and 8.
void ChatPhotoView::setZoom(double zoom) {
    if (!_hasImage)
        return;
    _zoom = std::clamp(zoom, 0.1, 8.0);
    // Scaling starts from the original each time, so repeated steps in and out do not add up blur.
    _image->setPixmap(
        _original.scaled(_original.size() * _zoom, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The scroll area does not resize a photo label, so the label has to take the new pixmap's
    // size itself or the scroll range would stay as it was.
    _image->adjustSize();
}

// Fits the photo on the first show, when the viewport has its laid-out size. Later shows keep the
// zoom the user chose.
void ChatPhotoView::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (_fitted || !_hasImage)
        return;
    // The whole photo first; zooming goes from there.
    _fitted = true;
    // For a viewport of 804 by 604 the room is 800 by 600, so a 4000 by 3000 photo gets a fit of
    // 0.2. The 1.0 keeps small photos from being enlarged.
    const QSize room = _scroll->viewport()->size() - QSize(4, 4);
    const double fit =
        std::min({1.0, double(room.width()) / _original.width(), double(room.height()) / _original.height()});
    // A viewport of 4 pixels or less in either direction gives no usable factor, so the zoom is
    // left alone.
    if (fit > 0)
        setZoom(fit);
}

bool ChatPhotoView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _scroll->viewport() && event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        // Ctrl with the wheel zooms, and returning true keeps the same event from scrolling too. A
        // plain wheel turn passes on to the scroll area.
        if (wheel->modifiers() & Qt::ControlModifier) {
            setZoom(wheel->angleDelta().y() > 0 ? _zoom * 1.25 : _zoom / 1.25);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Copies the photo into an export folder under the history directory, hands that copy to the
// channel's export call, then deletes it. The result is true only if the export reports true. An
// export that succeeds with false returns false without a notice; the notice is for failures.
QCoro::Task<bool> ChatPhotoView::save() {
    QPointer<ChatPhotoView> self(this);
    // One save at a time: a second call during a running one returns false and leaves the first
    // undisturbed.
    if (_saving || !_hasImage)
        co_return false;
    _saving = true;
    _save->setEnabled(false);
    QString copy;
    bool saved = false;
    bool failed = false;
    try {
        QCoro::Task<MethodResult> asking = callFiles(_files, VoiceHistoryMethod::directory(), QVariant());
        const MethodResult base = co_await asking;
        if (!base.isSuccess())
            throw std::runtime_error("No history folder");
        const QString exports = base.value().toString() + QStringLiteral("/chat_exports");
        if (!QDir().mkpath(exports))
            throw std::runtime_error("No export folder");
        const QString name = QStringLiteral("Ostrel_photo_") +
                             QString::number(QDateTime::currentMSecsSinceEpoch() * 1000) +
                             QStringLiteral(".jpg");
        copy = exports + QLatin1Char('/') + name;
        // QFile::copy refuses to overwrite, so a leftover file of the same name would make it
        // fail.
        QFile::remove(copy);
        if (!QFile::copy(_path, copy))
            throw std::runtime_error("Could not copy the photo");
        // The name keeps the file a .jpg in the save dialog.
        QCoro::Task<MethodResult> exporting =
            callFiles(_files, VoiceHistoryMethod::exportFile(),
                      QVariantMap{{VoiceHistoryKey::path(), copy},
                                  {VoiceHistoryKey::name(), name},
                                  {VoiceHistoryKey::mime(), QStringLiteral("image/jpeg")}});
        const MethodResult result = co_await exporting;
        if (!result.isSuccess())
            throw std::runtime_error("Export failed");
        saved = result.value().toBool();
    } catch (...) {
        failed = true;
    }
    // Done before the check on the view, so the temporary copy goes even if the dialog was closed
    // meanwhile. The path is still empty when the failure came before a name was chosen.
    if (!copy.isEmpty())
        QFile::remove(copy);
    // The dialog deletes itself on close, which can happen during either wait; the members and the
    // signal below need it alive.
    if (!self)
        co_return saved;
    _saving = false;
    _save->setEnabled(true);
    if (failed)
        Q_EMIT notice(savedFailureText());
    co_return saved;
}

} // namespace ostrel
