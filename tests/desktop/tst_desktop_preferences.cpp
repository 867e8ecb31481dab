/*
 * Runs DesktopOptions and DesktopPreferences against a scripted host end of the desktop channel. A
 * test that needs a host builds its own ScriptedShell, whose two channel ends meet in one
 * ChannelRegistry, and hands the application end to a DesktopPreferences. A load, save or command
 * then runs to its end through waitTask, and the test compares the recorded calls, the held value,
 * the loaded flag and the changed signal. An answer must be set before the call it is meant for,
 * because the handler looks it up when the call arrives.
 */
#include "app/desktop/desktop_options.h"
#include "app/desktop/desktop_preferences.h"
#include "bridge/method_channel.h"
#include "tests/support/task_wait.h"

#include <QSignalSpy>
#include <QTest>

using namespace ostrel;
using namespace ostrel::bridge;
using ostrel::test::waitTask;

namespace {

// A desktop host that answers each method as the test says and records the calls.
struct ScriptedShell {
    // Declared first because both channel ends take its address: it is built before them and
    // destroyed after them.
    ChannelRegistry registry;
    MethodChannel host{DesktopChannel::name(), ChannelSide::Host, &registry};
    MethodChannel app{DesktopChannel::name(), ChannelSide::Application, &registry};
    // Keyed by method name. A method with no entry is answered with success() without a value,
    // which is what the null-answer load test and the first three shell commands rely on.
    QHash<QString, MethodResult> answers;
    QList<std::pair<QString, QVariant>> calls;

    ScriptedShell() {
        // The handler captures this, so a shell must stay where it was built. It records the call
        // before it replies, so calls answered with an error are recorded too.
        host.setMethodCallHandler(
            [this](const QString &method, const QVariant &arguments, MethodReply reply) {
                calls.append({method, arguments});
                reply(answers.value(method, MethodResult::success()));
            });
    }
};

// Builds the full key set from names(), because toMap() is compared for exact equality and a
// missing key would fail. Note that allOptions(false) is not the default set: rememberLayout
// defaults to true.
QVariantMap allOptions(bool on) {
    QVariantMap map;
    for (const QString &name : DesktopOptions::names())
        map.insert(name, on);
    return map;
}

} // namespace

class TestDesktopPreferences : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void optionsFromMap_data() {
        QTest::addColumn<QVariantMap>("map");
        QTest::addColumn<QVariantMap>("expected");
        // The defaults are everything off except rememberLayout. The later rows copy this map and
        // change one entry, so each row shows the effect of one input.
        QVariantMap defaults = allOptions(false);
        defaults.insert("rememberLayout", true);
        QTest::newRow("empty map: defaults") << QVariantMap{} << defaults;
        QVariantMap popouts = defaults;
        popouts.insert("popouts", true);
        QTest::newRow("no rememberLayout: true") << QVariantMap{{"popouts", true}} << popouts;
        QTest::newRow("no popouts: false") << QVariantMap{{"rememberLayout", true}} << defaults;
        QVariantMap forgetting = defaults;
        forgetting.insert("rememberLayout", false);
        QTest::newRow("rememberLayout exactly false") << QVariantMap{{"rememberLayout", false}} << forgetting;
        // Values of another type are not converted. QVariant::toBool() would turn "true", 1 and
        // 1.0 into true and the 0 for rememberLayout into false, and this row would then differ
        // from the defaults.
        QTest::newRow("wrong types read as the default")
            << QVariantMap{{"popouts", "true"},       {"alwaysOnTop", 1},
                           {"rememberLayout", 0},     {"minimizeToTray", 1.0},
                           {"startMinimized", "yes"}, {"startWithWindows", QVariant()}}
            << defaults;
        QTest::newRow("all on") << allOptions(true) << allOptions(true);
        QVariantMap unknown = defaults;
        QTest::newRow("unknown names are dropped") << QVariantMap{{"darkMode", true}} << unknown;
    }
    void optionsFromMap() {
        QFETCH(QVariantMap, map);
        QFETCH(QVariantMap, expected);
        const DesktopOptions options = DesktopOptions::fromMap(map);
        QCOMPARE(options.toMap(), expected);
        // Reading by name must agree with toMap() for each known option, so an option wired to the
        // wrong field in one of the two shows up here.
        for (const QString &name : DesktopOptions::names())
            QCOMPARE(options.value(name), expected.value(name).toBool());
    }

    void changedReplacesOneOption() {
        const DesktopOptions options;
        const DesktopOptions changed = options.changed("alwaysOnTop", true);
        QVERIFY(changed.alwaysOnTop());
        QVariantMap expected = options.toMap();
        expected.insert("alwaysOnTop", true);
        QCOMPARE(changed.toMap(), expected);
        // Changes can be chained, since changed() returns a new object and leaves the one it is
        // called on as it was.
        QCOMPARE(changed.changed("rememberLayout", false).rememberLayout(), false);
        // An unknown name yields equal options instead of an error or an extra entry.
        QCOMPARE(options.changed("noSuchOption", true), options);
    }

    void loadAdoptsTheHostAnswer() {
        ScriptedShell shell;
        shell.answers.insert("getOptions", MethodResult::success(QVariantMap{{"popouts", true}}));
        DesktopPreferences preferences(&shell.app);
        // The spy has to be attached before load(), or the one signal it counts would be missed.
        QSignalSpy changed(&preferences, &DesktopPreferences::changed);
        QVERIFY(!preferences.loaded());
        waitTask(preferences.load());
        QVERIFY(preferences.loaded());
        QVERIFY(preferences.value().popouts());
        // The answer names only popouts, so this true comes from the default for a missing
        // rememberLayout.
        QVERIFY(preferences.value().rememberLayout());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(shell.calls.size(), 1);
        QCOMPARE(shell.calls.first().first, QStringLiteral("getOptions"));
    }

    void loadWithNullAnswerKeepsDefaults() {
        ScriptedShell shell;
        DesktopPreferences preferences(&shell.app);
        // A success without a value ends the load normally but counts as no answer: loaded() stays
        // false and the defaults stay in place.
        waitTask(preferences.load());
        QVERIFY(!preferences.loaded());
        QCOMPARE(preferences.value(), DesktopOptions());
    }

    // Only the application end exists on this registry. A load then finishes quietly, while a save
    // throws, so a caller can tell that its change was not kept.
    void loadWithoutHostIsIgnored() {
        ChannelRegistry registry;
        MethodChannel app(DesktopChannel::name(), ChannelSide::Application, &registry);
        DesktopPreferences preferences(&app);
        waitTask(preferences.load());
        QVERIFY(!preferences.loaded());
        QCOMPARE(preferences.value(), DesktopOptions());
        // Saving has nobody to save to.
        try {
            waitTask(preferences.save(DesktopOptions().changed("popouts", true)));
            QFAIL("saving without a host succeeded");
        } catch (const DesktopPreferencesError &e) {
            QCOMPARE(e.code(), QStringLiteral("unavailable"));
        }
        QVERIFY(!preferences.value().popouts());
    }

    void loadErrorPropagates() {
        ScriptedShell shell;
        shell.answers.insert("getOptions", MethodResult::error("broken", "The shell broke."));
        DesktopPreferences preferences(&shell.app);
        try {
            waitTask(preferences.load());
            // QFAIL leaves the test, so the check after the catch block is reached only when the
            // expected error came.
            QFAIL("the error was swallowed");
        } catch (const DesktopPreferencesError &e) {
            QCOMPARE(e.code(), QStringLiteral("broken"));
            QCOMPARE(e.message(), QStringLiteral("The shell broke."));
        }
        QVERIFY(!preferences.loaded());
    }

    void saveSendsAllOptionsAndAdoptsTheAnswer_data() {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<bool>("alwaysOnTop");
        // The host may save more than it was asked (another instance changed it).
        QTest::newRow("answer map") << QVariant(QVariantMap{{"popouts", true}, {"alwaysOnTop", true}})
                                    << true;
        // Without a map in the answer, save() adopts what it sent. That had only popouts switched
        // on, hence false for alwaysOnTop.
        QTest::newRow("null answer: the sent map") << QVariant() << false;
    }
    void saveSendsAllOptionsAndAdoptsTheAnswer() {
        QFETCH(QVariant, answer);
        QFETCH(bool, alwaysOnTop);
        ScriptedShell shell;
        shell.answers.insert("setOptions", MethodResult::success(answer));
        DesktopPreferences preferences(&shell.app);
        QSignalSpy changed(&preferences, &DesktopPreferences::changed);
        // Asks for popouts alone, so a true alwaysOnTop in the result can only have come from the
        // host's answer.
        const DesktopOptions wanted = DesktopOptions().changed("popouts", true);
        const DesktopOptions saved = waitTask(preferences.save(wanted));
        QCOMPARE(shell.calls.size(), 1);
        QCOMPARE(shell.calls.first().first, QStringLiteral("setOptions"));
        // The whole option map is sent, including the options that were not changed.
        QCOMPARE(shell.calls.first().second.toMap(), wanted.toMap());
        QVERIFY(saved.popouts());
        QCOMPARE(saved.alwaysOnTop(), alwaysOnTop);
        // The returned options and the held value must be the same, whichever of the two sources
        // they came from.
        QCOMPARE(preferences.value(), saved);
        QCOMPARE(changed.count(), 1);
        // Only the start-up read says that a host answered.
        QVERIFY(!preferences.loaded());
    }

    void saveErrorCarriesTheHostCodeAndKeepsTheValue() {
        ScriptedShell shell;
        shell.answers.insert("setOptions",
                             MethodResult::error("save_failed", "Windows could not save desktop options."));
        DesktopPreferences preferences(&shell.app);
        try {
            waitTask(preferences.save(DesktopOptions().changed("startWithWindows", true)));
            QFAIL("the error was swallowed");
        } catch (const DesktopPreferencesError &e) {
            QCOMPARE(e.code(), QStringLiteral("save_failed"));
            QCOMPARE(e.message(), QStringLiteral("Windows could not save desktop options."));
        }
        // The new value is adopted only after the host accepts it, so a refused startWithWindows
        // leaves the defaults.
        QCOMPARE(preferences.value(), DesktopOptions());
    }

    void shellCommands() {
        ScriptedShell shell;
        DesktopPreferences preferences(&shell.app);
        waitTask(preferences.focusHome());
        waitTask(preferences.resetLayout());
        waitTask(preferences.attachPopout("Ostrel - Chat"));
        QCOMPARE(shell.calls.size(), 3);
        QCOMPARE(shell.calls.at(0).first, QStringLiteral("focusHome"));
        QCOMPARE(shell.calls.at(1).first, QStringLiteral("resetLayout"));
        QCOMPARE(shell.calls.at(2).first, QStringLiteral("attachPopout"));
        const QVariantMap arguments = shell.calls.at(2).second.toMap();
        QCOMPARE(arguments, (QVariantMap{{"page", 1}, {"title", "Ostrel - Chat"}}));
        // The map comparison above is not enough for the type: QVariant compares numbers by value,
        // so a page of 1.0 would pass it too.
        QCOMPARE(arguments.value("page").typeId(), QMetaType::Int);

        // Answers are looked up per call, so the same command that succeeded above now fails on
        // the same objects.
        shell.answers.insert("attachPopout", MethodResult::error("window_unavailable",
                                                                 "The pop-out window could not be placed."));
        try {
            waitTask(preferences.attachPopout("Ostrel - Chat"));
            QFAIL("the error was swallowed");
        } catch (const DesktopPreferencesError &e) {
            QCOMPARE(e.code(), QStringLiteral("window_unavailable"));
        }
    }
};

QTEST_GUILESS_MAIN(TestDesktopPreferences)
#include "tst_desktop_preferences.moc"
