#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace ostrel {

// A visible keyboard focus indicator for every control, in both themes: a
// ring in the theme's focus colour around the focused control, shown while
// the user works from the keyboard (a mouse press hides it until the next
// key). Text fields show their own focus and get none. A control can ask for
// rounder corners with the property "focusRingRadius".
class FocusRing : public QObject {
    Q_OBJECT
public:
    static constexpr int kOutset = 4;

    // Starts following the focus of the whole application; once per process.
    static FocusRing *install();

    QWidget *target() const { return _target; }
    // The ring on screen now, or null.
    QWidget *ring() const;
    bool keyboardMode() const { return _keyboardMode; }
    // True for a control that shows the ring when it has the focus.
    static bool drawsFor(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    FocusRing() = default;
    void _follow(QWidget *focus);
    void _place();

    QPointer<QWidget> _target;
    // A sibling of the target, so it moves and clips with it; it goes with its parent.
    QPointer<QWidget> _ring;
    bool _keyboardMode = false;
};

} // namespace ostrel
