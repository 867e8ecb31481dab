/*
 * Checks that a MainWindow answers on the audio, serial and desktop channels once createServices
 * has run, and that its handlers leave the registry when it is destroyed. The test plays the
 * application's side, calling through the same registry and waiting for each reply. The window is
 * neither prepared nor shown, so the services must work without that.
 */
#include "bridge/audio_channel.h"
#include "bridge/desktop_channel.h"
#include "bridge/serial_channel.h"
#include "host/main_window.h"
#include "tests/support/fake_clock.h"
#include "tests/support/pulse_test_devices.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::bridge;
using ostrel::host::HostRegistry;
using ostrel::host::MainWindow;

// The window serves the native channels the application talks to.
class TestWindowServices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void servesAudioSerialAndDesktop() {
        QTemporaryDir dir;
        FakeClock clock;
        // Declared outside the block below, because it must outlive the window and be asked again
        // afterwards.
        ChannelRegistry channels;
        {
            MainWindow window(HostRegistry::iniFile(dir.filePath(QStringLiteral("host.ini"))), clock);
            window.createServices(&channels);
            QVERIFY(channels.hasHandler(AudioChannel::name(), ChannelSide::Host));
            QVERIFY(channels.hasHandler(SerialChannel::name(), ChannelSide::Host));
            MethodChannel serial(SerialChannel::name(), ChannelSide::Application, &channels);
            const MethodResult state = test::callAndWait(serial, SerialMethod::state());
            QVERIFY(state.isSuccess());
            QCOMPARE(state.value().toMap().value(SerialKey::connected()).toBool(), false);
            // Only the type is compared, as the ports found depend on the machine.
            QCOMPARE(test::callAndWait(serial, SerialMethod::ports()).value().typeId(),
                     QMetaType::QVariantList);
            MethodChannel desktop(DesktopChannel::name(), ChannelSide::Application, &channels);
            const MethodResult options = test::callAndWait(desktop, DesktopMethod::getOptions());
            // Nothing was stored, so this is the default. Comparing as QVariant also tells a
            // missing key from a value of false.
            QCOMPARE(options.value().toMap().value(DesktopKey::rememberLayout()), QVariant(true));
            QCOMPARE(options.value().toMap().size(), 7);
        }
        // Gone with the window.
        QVERIFY(!channels.hasHandler(SerialChannel::name(), ChannelSide::Host));
        QVERIFY(!channels.hasHandler(AudioChannel::name(), ChannelSide::Host));
        QVERIFY(!channels.hasHandler(DesktopChannel::name(), ChannelSide::Host));
    }
};

QTEST_MAIN(TestWindowServices)
#include "tst_window_services.moc"
