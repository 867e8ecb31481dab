#pragma once

#include <QList>
#include <QObject>

#include <functional>
#include <utility>

class QDialog;
class QWidget;

namespace ostrel {

// The back handlers of whatever covers the screens right now (full-screen
// panels, open modals). One per application root; the manual PTT hotkey and
// the pop-outs' Escape key consult `hasHandler`.
class DesktopBack : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<bool()>;

    explicit DesktopBack(QObject *parent = nullptr);

    // Returns the id that `remove` takes.
    int add(Handler handler);
    void remove(int id);
    bool hasHandler() const { return !_handlers.isEmpty(); }
    // Runs the newest handler; false when there is none or it declined.
    bool handleBack();

    // The DesktopBack of the root that `context` lives in, or null.
    static DesktopBack *of(const QWidget *context);
    // While `dialog` is open, back (Escape elsewhere, the pop-outs) closes it.
    static void attachModal(QDialog *dialog);

Q_SIGNALS:
    void changed(bool hasHandler);

private:
    QList<std::pair<int, Handler>> _handlers;
    int _nextId = 1;
};

} // namespace ostrel
