#pragma once

#include "app/screens/responsive_layout.h"

#include <QList>
#include <QWidget>

#include <optional>
#include <utility>

class QToolButton;

namespace ostrel {

class CountBadge;

// The bottom navigation: Home, Channels, Friends, Chat (with the unread count)
// and Settings.
class HomeNavigationBar : public QWidget {
    Q_OBJECT
public:
    struct Metrics {
        int height = 54;
        bool showLabels = true;
    };
    // 54 high from a width of 340, else 48; labels hidden below 340 or above a
    // text scale of 1.3.
    static Metrics metrics(const DesktopLayout &layout);
    static QStringList labels();

    explicit HomeNavigationBar(QWidget *parent = nullptr);

    void render(int pageIndex, int unreadCount);
    void applyLayout(const DesktopLayout &layout);

    QToolButton *button(int index) const { return _buttons.value(index); }
    CountBadge *chatBadge() const { return _chatBadge; }
    bool labelsShown() const { return _metrics.showLabels; }

Q_SIGNALS:
    void pageSelected(int index);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _updateIcons();

    QList<QToolButton *> _buttons;
    CountBadge *_chatBadge;
    Metrics _metrics;
    int _pageIndex = 0;
    std::optional<std::pair<int, int>> _shown; // page index and unread count
};

} // namespace ostrel
