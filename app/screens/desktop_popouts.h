#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcorotask.h>

class QStackedWidget;

namespace ostrel {

class DesktopPreferences;

// The one pop-out window of a home: a second top-level window that shows the
// Channels, Friends, Chat or Settings section beside the Home window. While it
// exists the four section widgets live in it and the Home window's page stack
// holds empty placeholders at their places, so each section keeps its state
// (scroll position, draft text, selection) across the move.
class DesktopPopouts : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstPage = 1;
    static constexpr int kLastPage = 4;
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 700;

    // `home` parents the window (its palette, font and back handlers reach the
    // window); `pages` is the home's page stack, index 0 being Home itself.
    // `preferences` places the window; without it the window is not placed.
    DesktopPopouts(QWidget *home, QStackedWidget *pages, DesktopPreferences *preferences,
                   QObject *parent = nullptr);
    ~DesktopPopouts() override;

    // "Channels", "Friends", "Chat", "Settings"; empty for other pages.
    static QString pageTitle(int page);
    // "Ostrel - " + the page title.
    static QString windowTitle(int page);

    // The window, or null while closed.
    QWidget *window() const { return _window; }
    // The section shown in the window (1..4).
    int page() const { return _page; }

    // Shows `page` (1..4) in the window, creating it when needed. False for
    // another page; throws the host's error when a new window cannot be placed.
    QCoro::Task<bool> open(int page);
    void closeAll();
    // Where sheets of the window's sections open; null while closed.
    QWidget *navigatorContext() const;
    // Closes the window at once; Escape is no longer handled.
    void dispose();

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool _handleEscape();
    // Escape pressed in the Home window, the pop-out or one of its dialogs.
    bool _ownsKeysOf(const QObject *receiver) const;
    void _moveSectionsOut();
    void _moveSectionsBack();
    void _close(bool later);

    QPointer<QWidget> _home;
    QPointer<QStackedWidget> _homePages;
    QPointer<DesktopPreferences> _preferences;
    QPointer<QWidget> _window;
    QStackedWidget *_windowPages = nullptr;
    QList<QPointer<QWidget>> _sections;
    int _page = kFirstPage;
    bool _disposed = false;
};

} // namespace ostrel
