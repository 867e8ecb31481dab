/*
 * Runs an X server and a system tray as child processes, so that tests can work with a real tray
 * icon. XvfbDisplay goes first: it puts its display into this process's environment, which Qt
 * reads at application start and which trayer and xdotool later inherit. TrayHost needs the
 * application object, because it judges the tray by what Qt reports, not by the process alone.
 * Both classes end their process when destroyed.
 */
#include "tests/support/x_tray_display.h"

#include <QHash>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

namespace ostrel::test {
namespace {

constexpr int startMs = 15000;

// Asks politely first and kills after 5 s, so this can block for about 10 s in the worst case.
// Waiting after the kill lets the QProcess be destroyed with its child already gone.
void end(QProcess &process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

XvfbDisplay::XvfbDisplay() = default;

XvfbDisplay::~XvfbDisplay() {
    if (_server)
        end(*_server);
}

bool XvfbDisplay::start(int width, int height) {
    _server = std::make_unique<QProcess>();
    // Standard output has to carry the display number alone; server messages mixed into it would
    // make toInt() fail.
    _server->setProcessChannelMode(QProcess::SeparateChannels);
    _server->setStandardErrorFile(QProcess::nullDevice());
    // -displayfd picks a free display and writes its number to our pipe.
    _server->start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                    QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!_server->waitForStarted(startMs))
        return false;
    QByteArray number;
    // The number may arrive in pieces: "9" and then "99\n" must give 999, not 9. The newline marks
    // its end, and each wait has its own time limit.
    while (!number.contains('\n')) {
        if (!_server->waitForReadyRead(startMs))
            return false;
        number += _server->readAllStandardOutput();
    }
    bool ok = false;
    const int display = number.trimmed().toInt(&ok);
    if (!ok)
        return false;
    _name = QStringLiteral(":%1").arg(display);
    // Set only after the server has answered, so a failed start leaves the environment as it was.
    qputenv("DISPLAY", _name.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // A StatusNotifier host on the session bus would take the icon instead of the X tray.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    return true;
}

TrayHost::TrayHost() = default;

TrayHost::~TrayHost() {
    stop();
}

bool TrayHost::start() {
    if (running())
        return true;
    _tray = std::make_unique<QProcess>();
    _tray->setProcessChannelMode(QProcess::MergedChannels);
    _tray->setStandardOutputFile(QProcess::nullDevice());
    _tray->start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                  QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                  QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--SetDockType"),
                  QStringLiteral("true")});
    if (!_tray->waitForStarted(startMs))
        return false;
    // A started process has not yet claimed the tray, so wait for Qt to see it.
    return QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, startMs);
}

bool TrayHost::stop() {
    // Without an earlier start() this succeeds at once and does not ask Qt.
    if (!_tray)
        return true;
    end(*_tray);
    _tray.reset();
    return QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, startMs);
}

namespace {

// Gives "" on a time-out or when the program cannot start; callers see that as no match.
QString xdotool(const QStringList &arguments) {
    QProcess run;
    run.start(QStringLiteral("xdotool"), arguments);
    if (!run.waitForFinished(startMs))
        return {};
    return QString::fromUtf8(run.readAllStandardOutput());
}

} // namespace

QRect TrayHost::iconArea() const {
    if (!running())
        return {};
    // trayer's icons live in its window named "panel".
    const QStringList windows =
        xdotool({QStringLiteral("search"), QStringLiteral("--pid"), QString::number(_tray->processId())})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &window : windows) {
        if (xdotool({QStringLiteral("getwindowname"), window}).trimmed() != QLatin1String("panel"))
            continue;
        QHash<QString, int> values;
        const QString geometry =
            xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        // The shell format has one NAME=number per line, so "X=1200" stores 1200 under "X". A key
        // that is missing counts as 0 in the rectangle.
        for (const QString &line : geometry.split(QLatin1Char('\n'))) {
            const auto parts = line.split(QLatin1Char('='));
            if (parts.size() == 2)
                values.insert(parts[0], parts[1].toInt());
        }
        return QRect(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                     values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    }
    return {};
}

bool TrayHost::running() const {
    return _tray && _tray->state() == QProcess::Running;
}

} // namespace ostrel::test
