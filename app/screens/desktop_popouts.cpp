/*
 * Moves the section pages of the Home window into one second window and back. open() creates the
 * window, swaps placeholders into the home stack and shows the chosen page; _close() reverses the
 * swap before the window is destroyed, since the sections would be deleted with it. An
 * application-wide event filter turns Escape into closing the pop-out's dialog or, without one,
 * the pop-out itself. open() is a coroutine, so after each wait it checks that the object and the
 * window still exist.
 */
#include "app/screens/desktop_popouts.h"

#include "app/desktop/desktop_preferences.h"
#include "app/screens/desktop_back.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLocale>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <qcorotimer.h>

#include <chrono>
#include <functional>

namespace ostrel {
namespace {

// The pop-out's top-level window. Its close button closes the pop-out as a
// whole, so the sections go home first.
class PopoutWindow : public QWidget {
public:
    PopoutWindow(QWidget *home, std::function<void()> closeRequested)
        : QWidget(home, Qt::Window), _closeRequested(std::move(closeRequested)) {}

protected:
    // The callback ends in closeAll(), which deletes the window with deleteLater because this
    // handler is still running on it.
    void closeEvent(QCloseEvent *event) override {
        event->accept();
        if (_closeRequested)
            _closeRequested();
    }

private:
    std::function<void()> _closeRequested;
};

// The newest visible dialog or sheet of `window`, if any.
QWidget *openModalOf(const QWidget *window) {
    QWidget *found = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top == window || !top->isVisible() || !qobject_cast<QDialog *>(top))
            continue;
        // Walking up the parents also finds a dialog opened from another dialog of the window.
        for (const QWidget *owner = top->parentWidget(); owner; owner = owner->parentWidget()) {
            if (owner == window) {
                found = top;
                break;
            }
        }
    }
    return found;
}

} // namespace

DesktopPopouts::DesktopPopouts(QWidget *home, QStackedWidget *pages, DesktopPreferences *preferences,
                               QObject *parent)
    : QObject(parent), _home(home), _homePages(pages), _preferences(preferences) {
    qApp->installEventFilter(this);
}

DesktopPopouts::~DesktopPopouts() {
    dispose();
}

QString DesktopPopouts::pageTitle(int page) {
    switch (page) {
    case 1:
        return tr("Channels");
    case 2:
        return tr("Friends");
    case 3:
        return tr("Chat");
    case 4:
        return tr("Settings");
    default:
        return QString();
    }
}

QString DesktopPopouts::windowTitle(int page) {
    return QStringLiteral("Ostrel - ") + pageTitle(page);
}

// Sheets take context->window(), so handing out the page stack opens them over the pop-out and not
// over Home.
QWidget *DesktopPopouts::navigatorContext() const {
    return _window ? _windowPages : nullptr;
}

QCoro::Task<bool> DesktopPopouts::open(int page) {
    if (page < kFirstPage || page > kLastPage || _disposed || !_home || !_homePages)
        co_return false;
    QPointer<DesktopPopouts> self(this);
    _page = page;
    const QString title = windowTitle(page);
    const bool created = !_window;
    if (created) {
        auto *window = new PopoutWindow(_home, [self] {
            if (self)
                self->closeAll();
        });
        window->setObjectName(QStringLiteral("desktopPopout"));
        // The Home window's palette and font carry over, and follow it.
        window->setAttribute(Qt::WA_WindowPropagation);
        window->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        window->resize(kWidth, kHeight);
        _windowPages = new QStackedWidget(window);
        _windowPages->setObjectName(QStringLiteral("popoutPages"));
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(_windowPages);
        _window = window;
        _moveSectionsOut();
    }
    _window->setWindowTitle(title);
    _window->setAccessibleName(title);
    // The home stack counts Home as 0, while the pop-out starts with the first section: page 3 is
    // index 2 here.
    _windowPages->setCurrentIndex(page - kFirstPage);
    Q_EMIT changed();
    QPointer<QWidget> window = _window;
    if (created)
        window->show();

    // A zero sleep returns to the event loop once, so the new window's pending events can run
    // before it is placed.
    QCoro::Task<> frame = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await frame;
    // While this waited, the object may have been destroyed, or the window closed and even
    // replaced by a new one. An outdated call then stops without touching the newer window; it
    // still reports true because `page` was valid.
    if (!self || !window || self->_window != window)
        co_return true;
    if (created && self->_preferences) {
        // The host finds the window by the title it has now: another section
        // may have been chosen while this one waited for the frame.
        QCoro::Task<> attaching = self->_preferences->attachPopout(window->windowTitle());
        co_await attaching;
        if (!self || !window || self->_window != window)
            co_return true;
    }
    window->show();
    window->raise();
    window->activateWindow();
    co_return true;
}

void DesktopPopouts::closeAll() {
    _close(true);
}

void DesktopPopouts::dispose() {
    if (_disposed)
        return;
    // Set before _close() so that no `changed` is emitted while the object goes away.
    _disposed = true;
    qApp->removeEventFilter(this);
    _close(false);
}

void DesktopPopouts::_close(bool later) {
    if (!_window)
        return;
    QPointer<QWidget> window = _window;
    // _window is cleared first, so a nested call returns early and receivers of `changed` already
    // see the pop-out as closed. The sections must leave before the window is deleted.
    _window = nullptr;
    _moveSectionsBack();
    _windowPages = nullptr;
    if (!_disposed)
        Q_EMIT changed();
    window->hide();
    if (later)
        window->deleteLater();
    else
        delete window.data();
}

void DesktopPopouts::_moveSectionsOut() {
    const int current = _homePages->currentIndex();
    _sections.clear();
    for (int page = kFirstPage; page <= kLastPage && page < _homePages->count(); ++page) {
        QWidget *section = _homePages->widget(page);
        auto *placeholder = new QWidget;
        placeholder->setObjectName(QStringLiteral("popoutPlaceholder"));
        // Inserting before removing keeps the numbering: at page 2 the placeholder pushes the
        // section to 3, and taking that out leaves the later pages where they were.
        _homePages->insertWidget(page, placeholder);
        _homePages->removeWidget(section);
        _windowPages->addWidget(section);
        _sections.append(section);
    }
    // The swaps can move the stack's current index, so the page from before is selected again.
    _homePages->setCurrentIndex(current);
}

void DesktopPopouts::_moveSectionsBack() {
    if (!_homePages) {
        _sections.clear();
        return;
    }
    const int current = _homePages->currentIndex();
    for (int i = 0; i < _sections.size(); ++i) {
        const int page = kFirstPage + i;
        QWidget *section = _sections.at(i);
        // Entry i belongs to page kFirstPage + i. The placeholder is fetched before the insert,
        // which pushes it one place on.
        QWidget *placeholder = page < _homePages->count() ? _homePages->widget(page) : nullptr;
        // A section that is gone leaves its placeholder, so the pages keep their indices.
        if (!section)
            continue;
        if (_windowPages)
            _windowPages->removeWidget(section);
        _homePages->insertWidget(page, section);
        if (placeholder && placeholder->objectName() == QLatin1String("popoutPlaceholder")) {
            _homePages->removeWidget(placeholder);
            delete placeholder;
        }
    }
    _sections.clear();
    _homePages->setCurrentIndex(current);
}

bool DesktopPopouts::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Ignoring auto-repeat keeps a held Escape from closing first a dialog and then the window
    // under it.
    if (key->key() != Qt::Key_Escape || key->isAutoRepeat())
        return false;
    // A drop-down, menu or other window keeps its own Escape: it closes that.
    if (QApplication::activePopupWidget() || !_ownsKeysOf(watched))
        return false;
    return _handleEscape();
}

bool DesktopPopouts::_ownsKeysOf(const QObject *receiver) const {
    const QWidget *home = _home ? _home->window() : nullptr;
    const QWidget *popout = _window;
    if (const auto *widget = qobject_cast<const QWidget *>(receiver)) {
        const QWidget *top = widget->window();
        return top == home || top == popout || openModalOf(popout) == top;
    }
    // Qt can deliver a key press to the native QWindow before the focused widget, so both kinds of
    // receiver are tested. `window` is not null here, so a missing handle never matches.
    if (const auto *window = qobject_cast<const QWindow *>(receiver)) {
        const auto handleOf = [](const QWidget *w) { return w ? w->windowHandle() : nullptr; };
        return window == handleOf(home) || window == handleOf(popout) ||
               window == handleOf(openModalOf(popout));
    }
    return false;
}

// False leaves the key to its receiver, true consumes it. One press closes one layer, the dialog
// before the window.
bool DesktopPopouts::_handleEscape() {
    if (_disposed)
        return false;
    // Open panels and sheets close themselves first.
    if (const DesktopBack *back = DesktopBack::of(_home); back && back->hasHandler())
        return false;
    if (!_window)
        return false;
    if (QWidget *modal = openModalOf(_window)) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
        return true;
    }
    closeAll();
    return true;
}

} // namespace ostrel
