/*
 * Builds the program's content with runApplication() inside a plain QWidget and inspects the
 * AppRoot it returns. The cases cover where the root is placed, how its audio client talks to a
 * handler on the channel registry, and which service host it settles on. Arguments are passed in
 * directly, while the environment and stored preferences are process-wide or persistent, so each
 * row that sets them must be undone before the next.
 */
#include "app/screens/app_root.h"
#include "app/screens/main.h"
#include "app/screens/ostrel_app.h"
#include "app/voice/desktop_audio.h"
#include "bridge/audio_channel.h"
#include "bridge/method_channel.h"
#include "tests/support/task_wait.h"

#include <QLabel>
#include <QLayout>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

using namespace ostrel;

class TestWindowContent : public QObject {
    Q_OBJECT

    static QString labelText(QWidget *root, const char *name) {
        // A missing label yields a text such as "<no serviceHostError>", so a failed comparison
        // names the absent widget instead of crashing on a null pointer.
        auto *label = root->findChild<QLabel *>(QLatin1String(name));
        return label ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    }

private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // Values inherited from the developer's shell would outrank the preference and default
        // rows.
        qunsetenv("OSTREL_SERVICE_HOST");
        qunsetenv("OSTREL_CA_FILE");
    }
    // Runs after every data row, even a failed one, so the host stored by the "preference" row
    // cannot leak into "default".
    void cleanup() { QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel")).clear(); }

    void rootFillsTheHostWindow() {
        bridge::ChannelRegistry registry;
        QWidget host;
        // The root becomes a child of the host widget and is destroyed with it. The registry is
        // declared first so that it outlives both.
        AppRoot *root = runApplication({}, &registry, &host);
        QVERIFY(root);
        QCOMPARE(root->parentWidget(), &host);
        QVERIFY(host.layout() && host.layout()->indexOf(root) >= 0);
        QCOMPARE(root->channelRegistry(), &registry);
        QVERIFY(root->app());
    }

    // Sessions reach the microphone through the host's audio engine on the
    // root's registry; without that client a press could never transmit.
    void audioClientSpeaksToTheHostEngine_data() {
        QTest::addColumn<bool>("hasInput");
        QTest::newRow("microphone present") << true;
        QTest::newRow("no microphone") << false;
    }
    void audioClientSpeaksToTheHostEngine() {
        QFETCH(bool, hasInput);
        bridge::ChannelRegistry registry;
        QStringList calls;
        // Stands in for the host's side of the audio channel. It answers at once, with hasInput
        // for the device query and an empty success for anything else, so no request is left
        // waiting.
        registry.setHandler(bridge::AudioChannel::name(), bridge::ChannelSide::Host,
                            [&](const QString &method, const QVariant &, bridge::MethodReply reply) {
                                calls << method;
                                reply(method == bridge::AudioMethod::hasInputDevice()
                                          ? bridge::MethodResult::success(hasInput)
                                          : bridge::MethodResult::success());
                            });
        QWidget host;
        AppRoot *root = runApplication({}, &registry, &host);
        QVERIFY(root && root->audio());
        QCOMPARE(test::waitTask(root->audio()->requestPermission()), hasInput);
        // The exact list shows that the permission request sent one device query and nothing more.
        QCOMPARE(calls, QStringList{QStringLiteral("hasInputDevice")});
    }

    void noHostWindowNoRoot() {
        bridge::ChannelRegistry registry;
        QVERIFY(!runApplication({}, &registry, nullptr));
    }

    void serviceHost_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("usable");
        // The lower sources hold different hosts, so the row proves precedence as well as parsing:
        // argument, then environment, then preference, then the built-in default.
        QTest::newRow("argument") << QStringList{"--service-host", "https://ostrel.example:9443"}
                                  << "https://env.example"
                                  << "https://pref.example"
                                  << "https://ostrel.example:9443" << true;
        QTest::newRow("argument with =") << QStringList{"--startup", "--service-host=https://a.example"} << ""
                                         << ""
                                         << "https://a.example" << true;
        QTest::newRow("environment") << QStringList{} << "https://env.example"
                                     << "https://pref.example"
                                     << "https://env.example" << true;
        QTest::newRow("preference") << QStringList{} << ""
                                    << "https://pref.example"
                                    << "https://pref.example" << true;
        QTest::newRow("default") << QStringList{} << ""
                                 << ""
                                 << "https://127.0.0.1:8443" << true;
        // When usable is false, shown holds the expected error text instead of a host. The message
        // names the bare host, without the scheme.
        QTest::newRow("plain http to a remote host")
            << QStringList{"--service-host", "http://ostrel.example"} << ""
            << ""
            << "Unencrypted connections are only allowed to this computer; use https:// for ostrel.example."
            << false;
        QTest::newRow("argument without a value") << QStringList{"--service-host"} << ""
                                                  << ""
                                                  << "The --service-host option needs a URL." << false;
    }
    void serviceHost() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(QString, preference);
        QFETCH(QString, shown);
        QFETCH(bool, usable);
        if (!environment.isEmpty())
            qputenv("OSTREL_SERVICE_HOST", environment.toUtf8());
        if (!preference.isEmpty())
            QSettings(QStringLiteral("Ostrel"), QStringLiteral("Ostrel"))
                .setValue(QStringLiteral("ostrel.service.host"), preference);
        bridge::ChannelRegistry registry;
        QWidget host;
        AppRoot *root = runApplication(arguments, &registry, &host);
        // Cleared before the first check, because a failing QVERIFY returns at once and would
        // leave the variable set for later rows.
        qunsetenv("OSTREL_SERVICE_HOST");
        QVERIFY(root);
        if (usable)
            QCOMPARE(root->setup().serviceHost, shown);
        else
            QCOMPARE(labelText(root, "serviceHostError"), shown);
        // A refused host must leave the setup empty: showing the error while keeping the address
        // would fail here.
        QCOMPARE(root->setup().serviceHost.isEmpty(), !usable);
    }
};

// QWidget needs a full QApplication, which this macro creates.
QTEST_MAIN(TestWindowContent)
#include "tst_window_content.moc"
