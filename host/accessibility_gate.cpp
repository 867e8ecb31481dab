/*
 * Decides whether requests for the accessibility tree get through. On Windows the installed event
 * filter answers them with "nothing here" while offersTree() is false; elsewhere the work is one
 * environment variable set ahead of the application object.
 */
#include "host/accessibility_gate.h"

#include <QCoreApplication>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace ostrel::host {

bool AccessibilityGate::isForcedOn(const QByteArray &environmentValue) {
    return environmentValue == "1";
}

AccessibilityGate::Predicate AccessibilityGate::systemScreenReader() {
#ifdef Q_OS_WIN
    return [] {
        BOOL running = FALSE;
        return SystemParametersInfoW(SPI_GETSCREENREADER, 0, &running, 0) && running;
    };
#else
    return [] { return false; };
#endif
}

void AccessibilityGate::prepareEnvironment(bool forcedOn) {
#ifndef Q_OS_WIN
    if (forcedOn)
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
#else
    Q_UNUSED(forcedOn);
#endif
}

AccessibilityGate::AccessibilityGate(bool forcedOn, Predicate screenReaderRunning)
    : _forcedOn(forcedOn), _screenReaderRunning(std::move(screenReaderRunning)) {}

AccessibilityGate::~AccessibilityGate() = default;

// The predicate is asked on each call, so a screen reader started later is noticed. An empty
// predicate counts as no reader.
bool AccessibilityGate::offersTree() const {
    return _forcedOn || (_screenReaderRunning && _screenReaderRunning());
}

void AccessibilityGate::install() {
#ifdef Q_OS_WIN
    if (auto *application = QCoreApplication::instance())
        application->installNativeEventFilter(this);
#endif
}

#ifdef Q_OS_WIN
bool AccessibilityGate::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) {
    Q_UNUSED(eventType);
    const auto *msg = static_cast<const MSG *>(message);
    if (msg->message != WM_GETOBJECT)
        return false;
    // The object id travels as a 32-bit value in lParam.
    const auto objectId = LONG(DWORD(msg->lParam));
    constexpr LONG uiaRootObjectId = -25;
    // Requests for other object ids go on to Qt even while the tree is closed.
    if ((objectId != OBJID_CLIENT && objectId != uiaRootObjectId) || offersTree())
        return false;
    *result = 0;
    // True ends the handling here, with 0 as the window's answer, so Qt does not build the tree.
    return true;
}
#endif

} // namespace ostrel::host
