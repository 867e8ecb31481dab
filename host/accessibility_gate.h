#pragma once

#include <QByteArray>

#include <functional>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#endif

namespace ostrel::host {

// Keeps the accessibility tree closed unless a screen reader needs it (or it
// is forced on), so ordinary runs do not pay for it. On Windows it answers the
// tree requests of our windows itself; on Linux Qt already opens the tree only
// when the desktop's accessibility bus is on, and the forced form is Qt's own
// always-on switch, set before the application object exists.
class AccessibilityGate
#ifdef Q_OS_WIN
    : public QAbstractNativeEventFilter
#endif
{
public:
    static constexpr const char *environmentName = "OSTREL_WINDOWS_ACCESSIBILITY";
    using Predicate = std::function<bool()>;

    // Only the exact value "1" forces the tree on.
    static bool isForcedOn(const QByteArray &environmentValue);
    // Whether the system reports a running screen reader.
    static Predicate systemScreenReader();
    // Call before the QApplication is created.
    static void prepareEnvironment(bool forcedOn);

    AccessibilityGate(bool forcedOn, Predicate screenReaderRunning);
#ifdef Q_OS_WIN
    ~AccessibilityGate() override;
#else
    ~AccessibilityGate();
#endif

    bool offersTree() const;
    // Starts answering for the application's windows (Windows only).
    void install();

#ifdef Q_OS_WIN
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
#endif

private:
    bool _forcedOn;
    Predicate _screenReaderRunning;
};

} // namespace ostrel::host
