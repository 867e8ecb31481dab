#pragma once

#include <QRect>
#include <QString>

#include <memory>

class QProcess;

namespace ostrel::test {

// A private X server for tests that need a real display: Xvfb on a free
// display number, with this process pointed at it through the xcb platform
// (the rest of the suite stays offscreen). Start it before the application object.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();

    bool start(int width = 1600, int height = 1200);
    // ":<n>"
    const QString &name() const { return _name; }

private:
    std::unique_ptr<QProcess> _server;
    QString _name;
};

// A real system tray on that display (trayer): the XEmbed tray Qt docks its
// icons into when no StatusNotifier host exists.
class TrayHost {
public:
    TrayHost();
    ~TrayHost();

    // Waits until Qt sees the tray.
    bool start();
    // Waits until Qt no longer sees it.
    bool stop();
    bool running() const;
    // Where the tray shows its icons on the screen (empty when unknown).
    QRect iconArea() const;

private:
    std::unique_ptr<QProcess> _tray;
};

} // namespace ostrel::test
