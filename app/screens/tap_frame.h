#pragma once

#include <QFrame>
#include <QLayout>
#include <QMouseEvent>
#include <QWidget>

#include <functional>

namespace ostrel {

// A card or row frame that reports primary and secondary taps.
class TapFrame : public QFrame {
public:
    using QFrame::QFrame;
    std::function<void()> onTap;
    std::function<void()> onSecondaryTap;

protected:
    // Taking the press makes the release come here.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (!rect().contains(event->position().toPoint()))
            return;
        if (event->button() == Qt::LeftButton && onTap)
            onTap();
        else if (event->button() == Qt::RightButton && onSecondaryTap)
            onSecondaryTap();
    }
};

// Empties a layout of rebuilt cards or rows. A card may be rebuilt from inside
// its own click, so the widgets go through the event loop.
inline void clearRebuiltLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace ostrel
