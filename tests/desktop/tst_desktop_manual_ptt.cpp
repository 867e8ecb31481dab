/*
 * Tests DesktopManualPtt, which merges a held pointer and a held hotkey into one pressed state,
 * together with the free functions that judge keys, modifiers and focus. The first tests feed
 * tables to those functions; later ones load and save preferences, then send keys to a real window
 * and read the press values in Harness::changes or the calls recorded by a gateway. init() gives
 * each test a new preference file, and openWindow() creates the object and saves its hotkey before
 * the window opens. Keys go to the QWindow, because an event sent straight to a widget counts as
 * synthesized and starts nothing.
 */
#include "app/desktop/desktop_manual_ptt.h"
#include "app/live/account_storage.h"
#include "app/live/live_snapshot.h"
#include "app/live/sign_in_controller.h"
#include "app/screens/home_dashboard.h"
#include "app/screens/home_state.h"
#include "tests/support/recording_home_gateway.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QVBoxLayout>

#include <memory>
#include <vector>

using namespace ostrel;

// Makes these types storable in a QVariant, which the test tables need for their columns and
// QFETCH.
Q_DECLARE_METATYPE(ostrel::PttHotkey)
Q_DECLARE_METATYPE(ostrel::HotkeyAction)
Q_DECLARE_METATYPE(ostrel::HotkeyKeyEvent)

namespace {

// One of these is a single enum value, while two joined with | form a Qt::KeyboardModifiers. A
// data row checks the type of each value against its column, which is why the tables wrap single
// modifiers explicitly.
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Meta = Qt::MetaModifier;

PttHotkey hotkey(int key, bool ctrl = false, bool alt = false, bool shift = false) {
    return PttHotkey{key, ctrl, alt, shift};
}

// The fourth value marks the event as not synthesized; rows that need a synthesized event set it
// themselves.
HotkeyKeyEvent press(int key, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
    return HotkeyKeyEvent{key, true, repeat, false, modifiers};
}

// The modifiers are those reported with the release, so letting go of Ctrl is written with none
// left.
HotkeyKeyEvent release(int key, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
    return HotkeyKeyEvent{key, false, repeat, false, modifiers};
}

// A manual PTT over its own preference file, recording every pressed value.
struct Harness {
    // Opens the preferences only. The object under test waits for create(), so a test can do
    // without it or fill the settings first.
    explicit Harness(const QString &path) : settings(path, QSettings::IniFormat) {}

    // Both callbacks capture this Harness, so it must stay at one address. The permission is read
    // whenever it is asked for, which lets a test change allowed after creation.
    void create() {
        ptt = std::make_unique<DesktopManualPtt>(
            settings, [this](bool pressed) { changes.push_back(pressed); }, [this] { return allowed; });
    }

    QSettings settings;
    std::vector<bool> changes;
    bool allowed = true;
    // Declared last so that it is destroyed first, while the settings and the values its callbacks
    // use still exist.
    std::unique_ptr<DesktopManualPtt> ptt;
};

// A window with a button (focus that does not take text) and a text field.
struct HotkeyWindow {
    // Both controls have the window as parent, so it owns them and the raw pointers stay valid as
    // long as it does.
    HotkeyWindow() {
        auto *layout = new QVBoxLayout(&window);
        button = new QPushButton(QStringLiteral("Talk"), &window);
        edit = new QLineEdit(&window);
        layout->addWidget(button);
        layout->addWidget(edit);
    }

    // Waits for the window to be active, since keys sent to it reach a focused widget only then,
    // and leaves the focus on the button. Gives false when activation or focus fails.
    bool open() {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        button->setFocus();
        return QApplication::focusWidget() == button;
    }

    // Null until the window has been shown, so tests call open() first.
    QWindow *handle() const { return window.windowHandle(); }

    QWidget window;
    QPushButton *button = nullptr;
    QLineEdit *edit = nullptr;
};

// A snapshot in which talking is possible, with the caller's changes laid over it. The second
// copyWith wins: {.listenOnly = true} keeps the connection and chn_1, while {.channelId =
// QString()} takes the channel away.
LiveSnapshot inChannel(LiveSnapshot::Changes changes = {}) {
    return LiveSnapshot()
        .copyWith({.status = LiveStatus::connected,
                   .channelId = QStringLiteral("chn_1"),
                   .activeStation = QStringLiteral("W1OST-L")})
        .copyWith(changes);
}

// The hotkey as the home screen builds it, over a recording gateway.
struct HomeHotkey {
    // The preference file is new, so the default hotkey has to be switched on before keys have an
    // effect.
    HomeHotkey() { ptt->save(true, PttHotkey{}); }
    // Runs before the members are destroyed, so the gateway and the state are still there if a
    // press has to be ended.
    ~HomeHotkey() { ptt->dispose(); }

    // Called once for the storage and once for the state. It builds the same account from the same
    // fixed response, so the two agree.
    static SignInHandOver handOver() {
        const auto account = AuthenticatedAccount::fromResponse(
            QJsonObject{{QStringLiteral("ok"), true},
                        {QStringLiteral("account"),
                         QJsonObject{{QStringLiteral("account_id"), QStringLiteral("acct_w1ost_1")}}},
                        {QStringLiteral("session_token"), QStringLiteral("tok_1")}});
        return SignInHandOver{account,   QStringLiteral("W1OST-L"), {}, QStringLiteral("W1OST"),
                              QString(), QStringLiteral("tok_1")};
    }

    // Members are built in this order and later ones use earlier ones: the directory gives the
    // file, the file the settings, and these with the gateway and storage feed the state and the
    // hotkey. Reordering them would use objects not yet built.
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    AccountScopedStorage storage{handOver().account, {[this] { return &settings; }}};
    test::RecordingHomeGateway gateway;
    HomeState state{handOver(), HomeState::Environment{&gateway, &storage, &settings, {}}};
    DesktopManualPtt *ptt = HomeDashboard::createManualPtt(settings, &gateway, &state, nullptr, &state);
};

} // namespace

class TestDesktopManualPtt : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row too. The counter gives a new file name, so nothing saved in one
    // run is loaded in the next.
    void init() {
        QVERIFY(_dir.isValid());
        _harness = std::make_unique<Harness>(_dir.filePath(QStringLiteral("prefs-%1.ini").arg(++_run)));
    }

    // The hotkey goes before the window, so it no longer handles events while the widgets are torn
    // down.
    void cleanup() {
        _harness.reset();
        _window.reset();
    }

    void label_data() {
        QTest::addColumn<PttHotkey>("hotkey");
        QTest::addColumn<QString>("label");
        QTest::newRow("default") << PttHotkey{} << "Spacebar";
        QTest::newRow("ctrl space") << hotkey(Qt::Key_Space, true) << "Ctrl + Spacebar";
        QTest::newRow("ctrl f5") << hotkey(Qt::Key_F5, true) << "Ctrl + F5";
        // Modifiers are named in a fixed order, Ctrl, Alt, Shift, and the key comes last.
        QTest::newRow("all, in order") << hotkey(Qt::Key_A, true, true, true) << "Ctrl + Alt + Shift + A";
        QTest::newRow("shift only") << hotkey(Qt::Key_F12, false, false, true) << "Shift + F12";
    }

    void label() {
        QFETCH(PttHotkey, hotkey);
        QFETCH(QString, label);
        QCOMPARE(hotkey.label(), label);
    }

    void assignable_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("assignable");
        QTest::newRow("space") << int(Qt::Key_Space) << true;
        QTest::newRow("letter") << int(Qt::Key_P) << true;
        QTest::newRow("function") << int(Qt::Key_F5) << true;
        QTest::newRow("other script") << 0x0416 << true;
        QTest::newRow("escape") << int(Qt::Key_Escape) << false;
        QTest::newRow("control") << int(Qt::Key_Control) << false;
        QTest::newRow("alt") << int(Qt::Key_Alt) << false;
        QTest::newRow("alt gr") << int(Qt::Key_AltGr) << false;
        QTest::newRow("shift") << int(Qt::Key_Shift) << false;
        QTest::newRow("meta") << int(Qt::Key_Meta) << false;
        QTest::newRow("super") << int(Qt::Key_Super_L) << false;
        QTest::newRow("unknown") << int(Qt::Key_unknown) << false;
        QTest::newRow("zero") << 0 << false;
        QTest::newRow("negative") << -5 << false;
        // The combined value carries modifier bits above the key code, so it is not a bare key. A
        // PttHotkey keeps modifiers in flags of their own.
        QTest::newRow("with modifier bits") << (Qt::Key_Space | Qt::ControlModifier).toCombined() << false;
    }

    void assignable() {
        QFETCH(int, key);
        QFETCH(bool, assignable);
        QCOMPARE(PttHotkey::assignable(key), assignable);
    }

    // The match is exact for Ctrl, Alt, Shift and Meta: a missing one fails and so does an extra
    // one. The keypad bit is ignored.
    void modifiersMatch_data() {
        QTest::addColumn<PttHotkey>("hotkey");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("match");
        QTest::newRow("none") << PttHotkey{} << Qt::KeyboardModifiers() << true;
        QTest::newRow("keypad ignored") << PttHotkey{} << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
        QTest::newRow("extra shift") << PttHotkey{} << Qt::KeyboardModifiers(Shift) << false;
        QTest::newRow("meta") << PttHotkey{} << Qt::KeyboardModifiers(Meta) << false;
        QTest::newRow("ctrl") << hotkey(Qt::Key_Space, true) << Qt::KeyboardModifiers(Ctrl) << true;
        QTest::newRow("ctrl missing") << hotkey(Qt::Key_Space, true) << Qt::KeyboardModifiers() << false;
        QTest::newRow("ctrl and meta") << hotkey(Qt::Key_Space, true) << (Ctrl | Meta) << false;
        QTest::newRow("all") << hotkey(Qt::Key_A, true, true, true) << (Ctrl | Alt | Shift) << true;
        QTest::newRow("alt missing") << hotkey(Qt::Key_A, true, true, true) << (Ctrl | Shift) << false;
    }

    void modifiersMatch() {
        QFETCH(PttHotkey, hotkey);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, match);
        QCOMPARE(hotkey.modifiersMatch(modifiers), match);
    }

    // An event for a modifier key may or may not already count that key in its reported state. The
    // function puts this right from the key and its direction: releasing Ctrl while Ctrl is still
    // reported gives none, and pressing Shift with only Ctrl reported gives both.
    void modifiersAfterKeyEvent_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("down");
        QTest::addColumn<Qt::KeyboardModifiers>("reported");
        QTest::addColumn<Qt::KeyboardModifiers>("after");
        QTest::newRow("shift press, not yet reported")
            << int(Qt::Key_Shift) << true << Qt::KeyboardModifiers(Ctrl) << (Ctrl | Shift);
        QTest::newRow("shift press, reported")
            << int(Qt::Key_Shift) << true << (Ctrl | Shift) << (Ctrl | Shift);
        QTest::newRow("ctrl release, still reported")
            << int(Qt::Key_Control) << false << Qt::KeyboardModifiers(Ctrl) << Qt::KeyboardModifiers();
        QTest::newRow("alt press") << int(Qt::Key_Alt) << true << Qt::KeyboardModifiers()
                                   << Qt::KeyboardModifiers(Alt);
        QTest::newRow("super press") << int(Qt::Key_Super_L) << true << Qt::KeyboardModifiers()
                                     << Qt::KeyboardModifiers(Meta);
        // A key that is no modifier leaves the reported state as it is.
        QTest::newRow("plain key") << int(Qt::Key_Space) << false << Qt::KeyboardModifiers(Ctrl)
                                   << Qt::KeyboardModifiers(Ctrl);
    }

    void modifiersAfterKeyEvent() {
        QFETCH(int, key);
        QFETCH(bool, down);
        QFETCH(Qt::KeyboardModifiers, reported);
        QFETCH(Qt::KeyboardModifiers, after);
        QCOMPARE(ostrel::modifiersAfterKeyEvent(key, down, reported), after);
    }

    void decideHotkeyKey_data() {
        QTest::addColumn<PttHotkey>("hotkey");
        // Whether the hotkey is already held before the event, not the direction of the event
        // itself.
        QTest::addColumn<bool>("keyDown");
        QTest::addColumn<HotkeyKeyEvent>("event");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<HotkeyAction>("action");
        const PttHotkey space;
        const PttHotkey ctrlSpace = hotkey(Qt::Key_Space, true);
        const int Space = Qt::Key_Space;
        HotkeyKeyEvent synthetic = press(Space);
        // Changes a normal press in one field, so this row fails to start for that reason alone.
        synthetic.synthesized = true;

        // Starting needs all conditions at once: listening, the right key, the exact modifiers,
        // and a press that is neither a repeat nor synthesized. Each of the following rows breaks
        // one of them and the key passes on.
        QTest::newRow("press starts") << space << false << press(Space) << true << HotkeyAction::Start;
        QTest::newRow("not listening passes")
            << space << false << press(Space) << false << HotkeyAction::Pass;
        QTest::newRow("other key passes") << space << false << press(Qt::Key_A) << true << HotkeyAction::Pass;
        QTest::newRow("wrong modifiers pass")
            << space << false << press(Space, Shift) << true << HotkeyAction::Pass;
        QTest::newRow("meta passes") << space << false << press(Space, Meta) << true << HotkeyAction::Pass;
        QTest::newRow("repeat without hold passes")
            << space << false << press(Space, {}, true) << true << HotkeyAction::Pass;
        QTest::newRow("release without hold passes")
            << space << false << release(Space) << true << HotkeyAction::Pass;
        QTest::newRow("synthesized passes") << space << false << synthetic << true << HotkeyAction::Pass;
        QTest::newRow("combination starts")
            << ctrlSpace << false << press(Space, Ctrl) << true << HotkeyAction::Start;
        QTest::newRow("combination needs ctrl")
            << ctrlSpace << false << press(Space) << true << HotkeyAction::Pass;

        // Once held, the hotkey ends or swallows its keys even with listening false. Otherwise a
        // hold that began while talking was allowed could not finish after the permission went
        // away.
        QTest::newRow("held: release ends") << space << true << release(Space) << false << HotkeyAction::End;
        QTest::newRow("held: repeat swallowed")
            << space << true << press(Space, {}, true) << false << HotkeyAction::Swallow;
        // A release marked as a repeat belongs to the auto-repeat of a key still down, so it must
        // not end the hold.
        QTest::newRow("held: repeat release swallowed")
            << space << true << release(Space, {}, true) << false << HotkeyAction::Swallow;
        QTest::newRow("held: other key passes")
            << space << true << press(Qt::Key_A) << true << HotkeyAction::Pass;
        // The key of this event is not the hotkey, but it breaks the modifiers: Ctrl + Shift no
        // longer matches Ctrl + Spacebar.
        QTest::newRow("held: shift pressed ends")
            << ctrlSpace << true << press(Qt::Key_Shift, Ctrl | Shift) << false << HotkeyAction::End;
        QTest::newRow("held: ctrl released ends")
            << ctrlSpace << true << release(Qt::Key_Control) << false << HotkeyAction::End;
        // A synthesized press cannot start a hold, yet a synthesized release does end one, so the
        // press is not left stuck.
        QTest::newRow("held: synthesized release ends")
            << space << true << HotkeyKeyEvent{Space, false, false, true, {}} << false << HotkeyAction::End;
    }

    void decideHotkeyKey() {
        QFETCH(PttHotkey, hotkey);
        QFETCH(bool, keyDown);
        QFETCH(HotkeyKeyEvent, event);
        QFETCH(bool, listening);
        QFETCH(HotkeyAction, action);
        // Qualified because the slot of the same name hides the free function.
        QCOMPARE(ostrel::decideHotkeyKey(hotkey, keyDown, event, listening), action);
    }

    void textEditors() {
        QWidget window;
        auto *line = new QLineEdit(&window);
        auto *readOnlyLine = new QLineEdit(&window);
        readOnlyLine->setReadOnly(true);
        auto *text = new QTextEdit(&window);
        auto *browser = new QTextBrowser(&window);
        auto *plain = new QPlainTextEdit(&window);
        auto *spin = new QSpinBox(&window);
        auto *combo = new QComboBox(&window);
        auto *editableCombo = new QComboBox(&window);
        editableCombo->setEditable(true);
        auto *sequence = new QKeySequenceEdit(&window);
        auto *button = new QPushButton(&window);
        // A label placed in the viewport of a text edit: it takes no text itself, but one of its
        // ancestors does.
        auto *inner = new QLabel(text->viewport());

        QVERIFY(isTextEditor(line));
        // Read-only fields take no text, so the hotkey may work while they have the focus. The
        // QTextBrowser below is a read-only QTextEdit by default and counts the same way.
        QVERIFY(!isTextEditor(readOnlyLine));
        QVERIFY(isTextEditor(text));
        QVERIFY(isTextEditor(inner)); // inside an editor
        QVERIFY(!isTextEditor(browser));
        QVERIFY(isTextEditor(plain));
        QVERIFY(isTextEditor(spin));
        // A combo box counts as an editor only when editable, and then both the box and its inner
        // line edit do.
        QVERIFY(!isTextEditor(combo));
        QVERIFY(isTextEditor(editableCombo));
        QVERIFY(isTextEditor(editableCombo->lineEdit()));
        QVERIFY(isTextEditor(sequence));
        QVERIFY(!isTextEditor(button));
        QVERIFY(!isTextEditor(&window));
        QVERIFY(!isTextEditor(nullptr));

        // No focus widget at all does not block. A text editor blocks on its own, and so does each
        // of the three flags, whatever has the focus.
        QVERIFY(!hotkeyFocusBlocked(nullptr, false, false, false));
        QVERIFY(!hotkeyFocusBlocked(button, false, false, false));
        QVERIFY(hotkeyFocusBlocked(line, false, false, false));
        QVERIFY(hotkeyFocusBlocked(button, true, false, false));
        QVERIFY(hotkeyFocusBlocked(button, false, true, false));
        QVERIFY(hotkeyFocusBlocked(nullptr, false, false, true));
    }

    void loadsDefaults() {
        _harness->create();
        QVERIFY(!_harness->ptt->enabled());
        QCOMPARE(_harness->ptt->hotkey(), PttHotkey{});
        // Compared as a number as well: 32 is the value of Qt::Key_Space and the fallback the next
        // table expects.
        QCOMPARE(_harness->ptt->hotkey().key, 32);
        QCOMPARE(_harness->ptt->triggerSubtitle(), QStringLiteral("Click (default)"));
    }

    void loadsStoredValues_data() {
        // Both inputs are variants, so a row can store a proper type, its text form or a wrong
        // type.
        QTest::addColumn<QVariant>("key");
        QTest::addColumn<QVariant>("flag");
        QTest::addColumn<int>("expectedKey");
        QTest::addColumn<bool>("expectedFlag");
        QTest::newRow("typed") << QVariant(int(Qt::Key_F5)) << QVariant(true) << int(Qt::Key_F5) << true;
        // The text "80" is parsed to 80, the value of Qt::Key_P.
        QTest::newRow("as text") << QVariant(QStringLiteral("80")) << QVariant(QStringLiteral("true"))
                                 << int(Qt::Key_P) << true;
        QTest::newRow("false text") << QVariant(int(Qt::Key_F5)) << QVariant(QStringLiteral("false"))
                                    << int(Qt::Key_F5) << false;
        // A key that cannot be assigned falls back to 32, while the flags stored beside it are
        // kept.
        QTest::newRow("modifier key") << QVariant(int(Qt::Key_Shift)) << QVariant(true) << 32 << true;
        QTest::newRow("escape") << QVariant(int(Qt::Key_Escape)) << QVariant(true) << 32 << true;
        QTest::newRow("unknown id") << QVariant(int(Qt::Key_unknown)) << QVariant(true) << 32 << true;
        // Text that is not a number gives the fallback key, and "yes" is not accepted as true.
        QTest::newRow("not a number")
            << QVariant(QStringLiteral("F5")) << QVariant(QStringLiteral("yes")) << 32 << false;
        // A bool is not converted into key 1, nor is 7 taken as true: values of the wrong type
        // give the defaults.
        QTest::newRow("mistyped") << QVariant(true) << QVariant(7) << 32 << false;
    }

    void loadsStoredValues() {
        QFETCH(QVariant, key);
        QFETCH(QVariant, flag);
        QFETCH(int, expectedKey);
        QFETCH(bool, expectedFlag);
        auto &settings = _harness->settings;
        settings.setValue(DesktopManualPtt::kKeyKey, key);
        // The row's single flag goes into all four boolean settings, so one expected value covers
        // them together.
        for (auto name : {DesktopManualPtt::kCtrlKey, DesktopManualPtt::kAltKey, DesktopManualPtt::kShiftKey,
                          DesktopManualPtt::kEnabledKey})
            settings.setValue(name, flag);
        settings.sync();
        // Read back from the file, as on the next start.
        QSettings reopened(settings.fileName(), QSettings::IniFormat);
        // The callbacks can be empty because nothing is pressed here.
        DesktopManualPtt ptt(reopened, {}, {});
        QCOMPARE(ptt.hotkey(), hotkey(expectedKey, expectedFlag, expectedFlag, expectedFlag));
        QCOMPARE(ptt.enabled(), expectedFlag);
    }

    void saveRefusesModifierKey() {
        _harness->create();
        QSignalSpy changed(_harness->ptt.get(), &DesktopManualPtt::changed);
        // A press in progress shows below that a refused save returns before it releases anything.
        _harness->ptt->pointer(true);
        try {
            _harness->ptt->save(true, hotkey(Qt::Key_Shift));
            QFAIL("a modifier key was accepted");
        } catch (const DesktopManualPttError &error) {
            QCOMPARE(error.message(), QStringLiteral("Choose a non-modifier key."));
        }
        // The key is checked before the first write, so not even the enabled flag has been stored.
        QVERIFY(_harness->settings.allKeys().isEmpty());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!_harness->ptt->enabled());
        QVERIFY(_harness->ptt->pressed()); // a refused save leaves the press alone
    }

    void saveWritesReleasesAndAdopts() {
        _harness->create();
        QSignalSpy changed(_harness->ptt.get(), &DesktopManualPtt::changed);
        // Starts a press so that the save has something to release.
        _harness->ptt->pointer(true);
        _harness->ptt->save(true, hotkey(Qt::Key_F5, true));
        // The save ends the running press, so a hold begun under the old hotkey does not outlive
        // the change.
        QCOMPARE(_harness->changes, (std::vector<bool>{true, false}));
        QCOMPARE(changed.count(), 1);
        QVERIFY(_harness->ptt->enabled());
        QCOMPARE(_harness->ptt->hotkey(), hotkey(Qt::Key_F5, true));
        QCOMPARE(_harness->ptt->triggerSubtitle(), QStringLiteral("Click and Hotkey: Ctrl + F5"));

        QSettings file(_harness->settings.fileName(), QSettings::IniFormat);
        QCOMPARE(file.value(DesktopManualPtt::kKeyKey).toInt(), int(Qt::Key_F5));
        QCOMPARE(file.value(DesktopManualPtt::kCtrlKey).toBool(), true);
        QCOMPARE(file.value(DesktopManualPtt::kAltKey).toBool(), false);
        QCOMPARE(file.value(DesktopManualPtt::kShiftKey).toBool(), false);
        QCOMPARE(file.value(DesktopManualPtt::kEnabledKey).toBool(), true);
        DesktopManualPtt reloaded(file, {}, {});
        QCOMPARE(reloaded.hotkey(), hotkey(Qt::Key_F5, true));
        QVERIFY(reloaded.enabled());
    }

    void saveReportsWriteFailure() {
        // A preference file below a plain file can never be written.
        QFile blocker(_dir.filePath(QStringLiteral("blocker")));
        // Creates the plain file whose name the next path uses as a directory, which makes the
        // settings file impossible to create.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSettings settings(_dir.filePath(QStringLiteral("blocker/prefs.ini")), QSettings::IniFormat);
        DesktopManualPtt ptt(settings, {}, {});
        QSignalSpy changed(&ptt, &DesktopManualPtt::changed);
        try {
            ptt.save(true, hotkey(Qt::Key_F5));
            QFAIL("a failed write was reported as saved");
        } catch (const DesktopManualPttError &error) {
            QCOMPARE(error.message(), QStringLiteral("Could not save the hotkey. Please try again."));
        }
        QCOMPARE(changed.count(), 0);
        QVERIFY(!ptt.enabled());
        QCOMPARE(ptt.hotkey(), PttHotkey{});
        // The failed values are also gone from the settings object, so memory and file do not
        // disagree.
        QVERIFY(!settings.contains(DesktopManualPtt::kKeyKey));
    }

    void saveAfterDisposeWritesOnly() {
        _harness->create();
        QSignalSpy changed(_harness->ptt.get(), &DesktopManualPtt::changed);
        _harness->ptt->dispose();
        _harness->ptt->save(true, hotkey(Qt::Key_F5));
        QCOMPARE(changed.count(), 0);
        // After dispose the values reach the settings, but the object keeps its old state and
        // emits no signal.
        QVERIFY(!_harness->ptt->enabled());
        QCOMPARE(_harness->settings.value(DesktopManualPtt::kKeyKey).toInt(), int(Qt::Key_F5));
    }

    void pointerAndKeyMergeIntoOnePress() {
        openWindow(PttHotkey{});
        auto &ptt = *_harness->ptt;
        ptt.pointer(true);
        // The second call repeats a state already set and must not report another press.
        ptt.pointer(true);
        QTest::keyPress(_window->handle(), Qt::Key_Space);
        QVERIFY(ptt.keyDown());
        // The key still holds the press, so lifting the pointer changes nothing outside. Pressed
        // means pointer or key, and only the change from neither to some and back is reported:
        // four inputs give true, then false.
        ptt.pointer(false);
        QVERIFY(ptt.pressed());
        QTest::keyRelease(_window->handle(), Qt::Key_Space);
        QVERIFY(!ptt.pressed());
        QCOMPARE(_harness->changes, (std::vector<bool>{true, false}));
    }

    void hotkeyTalksFromTheWindow() {
        openWindow(PttHotkey{});
        QSignalSpy clicked(_window->button, &QPushButton::clicked);
        QTest::keyPress(_window->handle(), Qt::Key_Space);
        QCOMPARE(_harness->changes, (std::vector<bool>{true}));
        QTest::keyRelease(_window->handle(), Qt::Key_Space);
        QCOMPARE(_harness->changes, (std::vector<bool>{true, false}));
        // Space would normally click a focused button on release, so a count of zero shows that
        // both halves of the key were taken.
        QCOMPARE(clicked.count(), 0); // the focused button never saw the key
    }

    void hotkeyNeverFiresWhileTyping() {
        openWindow(PttHotkey{});
        _window->edit->setFocus();
        QTest::keyClick(_window->handle(), Qt::Key_A);
        QTest::keyClick(_window->handle(), Qt::Key_Space);
        QTest::keyClick(_window->handle(), Qt::Key_B);
        // The space arrives as text between the two letters, so the hotkey neither fired nor
        // swallowed it.
        QCOMPARE(_window->edit->text(), QStringLiteral("a b"));
        QVERIFY(_harness->changes.empty());
    }

    void notAllowedOrOffLetsTheKeyThrough_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("not allowed") << true << false;
        QTest::newRow("hotkey off") << false << true;
    }

    void notAllowedOrOffLetsTheKeyThrough() {
        QFETCH(bool, enabled);
        QFETCH(bool, allowed);
        openWindow(PttHotkey{}, enabled);
        // Changed after the hotkey was created and saved, which works because the permission is
        // asked for when a key arrives.
        _harness->allowed = allowed;
        QSignalSpy clicked(_window->button, &QPushButton::clicked);
        QTest::keyClick(_window->handle(), Qt::Key_Space);
        QVERIFY(_harness->changes.empty());
        // The button has the focus and received both press and release, which makes one click.
        QCOMPARE(clicked.count(), 1);
    }

    // The first row may talk and each later row takes away one condition: listen-only off, no
    // local or radio time-out, a channel, and a finished connection.
    void mayTalk_data() {
        QTest::addColumn<LiveSnapshot>("snapshot");
        QTest::addColumn<bool>("radioTimedOut");
        QTest::addColumn<bool>("mayTalk");
        QTest::newRow("connected in a channel") << inChannel() << false << true;
        QTest::newRow("listen-only") << inChannel({.listenOnly = true}) << false << false;
        QTest::newRow("local time-out") << inChannel({.pttTimedOut = true}) << false << false;
        QTest::newRow("radio time-out") << inChannel() << true << false;
        QTest::newRow("no channel") << inChannel({.channelId = QString()}) << false << false;
        QTest::newRow("connecting") << inChannel({.status = LiveStatus::connecting}) << false << false;
    }

    void mayTalk() {
        QFETCH(LiveSnapshot, snapshot);
        QFETCH(bool, radioTimedOut);
        // QTEST compares with the column of that name in the current row, so no QFETCH is needed
        // and the slot's own name does not clash.
        QTEST(manualPttMayTalk(snapshot, radioTimedOut), "mayTalk");
    }

    void listenOnlyHomeLetsTheKeyReachTheFocusedControl_data() {
        QTest::addColumn<bool>("listenOnly");
        QTest::newRow("talking station") << false;
        QTest::newRow("listen-only") << true;
    }

    void listenOnlyHomeLetsTheKeyReachTheFocusedControl() {
        QFETCH(bool, listenOnly);
        // This brings its own hotkey. The harness from init() has none, as create() is not called,
        // so a single object answers the keys.
        HomeHotkey home;
        home.state.handleSnapshot(inChannel({.listenOnly = listenOnly}));
        _window = std::make_unique<HotkeyWindow>();
        QVERIFY(_window->open());
        QSignalSpy clicked(_window->button, &QPushButton::clicked);
        QTest::keyClick(_window->handle(), Qt::Key_Space);
        if (listenOnly) {
            // The gateway records other calls as well, so the check keeps just the names
            // containing "Ptt".
            QVERIFY(home.gateway.calls.filter(QStringLiteral("Ptt")).isEmpty());
            QCOMPARE(clicked.count(), 1);
        } else {
            // One key click is a press and a release, which the home state turns into a start and
            // a stop on the gateway.
            QCOMPARE(home.gateway.calls.filter(QStringLiteral("Ptt")),
                     QStringList({QStringLiteral("startPtt"), QStringLiteral("stopPtt")}));
            QCOMPARE(clicked.count(), 0);
        }
    }

    void hotkeyComesBeforeWindowShortcuts() {
        openWindow(PttHotkey{});
        auto *action = new QAction(&_window->window);
        // The same key as the hotkey, so both want it and the order of handling decides.
        action->setShortcut(QKeySequence(Qt::Key_Space));
        _window->window.addAction(action);
        QSignalSpy triggered(action, &QAction::triggered);
        QTest::keyPress(_window->handle(), Qt::Key_Space);
        QCOMPARE(_harness->changes, (std::vector<bool>{true}));
        QTest::keyRelease(_window->handle(), Qt::Key_Space);
        QCOMPARE(triggered.count(), 0);

        // Without permission the key passes, and the shortcut that stayed silent before now fires
        // once. The recorded presses stay as they were.
        _harness->allowed = false;
        QTest::keyClick(_window->handle(), Qt::Key_Space);
        QCOMPARE(triggered.count(), 1);
        QCOMPARE(_harness->changes, (std::vector<bool>{true, false}));
    }

    void autoRepeatIsIgnored() {
        openWindow(PttHotkey{});
        QWindow *window = _window->handle();
        QTest::simulateEvent(window, true, Qt::Key_Space, {}, QStringLiteral(" "), false);
        for (int i = 0; i < 3; ++i) {
            // Auto-repeat can arrive as pairs of release and press, both marked as repeats, and
            // the loop imitates three such pairs. Taking the repeated release for a real one would
            // break the talk into pieces.
            QTest::simulateEvent(window, false, Qt::Key_Space, {}, QStringLiteral(" "), true);
            QTest::simulateEvent(window, true, Qt::Key_Space, {}, QStringLiteral(" "), true);
        }
        QCOMPARE(_harness->changes, (std::vector<bool>{true}));
        QTest::simulateEvent(window, false, Qt::Key_Space, {}, QStringLiteral(" "), false);
        QCOMPARE(_harness->changes, (std::vector<bool>{true, false}));

        // A repeat alone (its press was not ours) starts nothing.
        QTest::simulateEvent(window, true, Qt::Key_Space, {}, QStringLiteral(" "), true);
        QCOMPARE(_harness->changes.size(), std::size_t(2));
    }

    void extraModifierEndsTheHold() {
        openWindow(hotkey(Qt::Key_Space, true));
        QWindow *window = _window->handle();
        QTest::keyPress(window, Qt::Key_Space); // without Ctrl
        QVERIFY(_harness->changes.empty());
        // Ends the press that did not match, so the next press is a first one.
        QTest::keyRelease(window, Qt::Key_Space);

        QTest::keyPress(window, Qt::Key_Space, Ctrl);
        QCOMPARE(_harness->changes, (std::vector<bool>{true}));
        // Only Ctrl is reported with the Shift press, so the hold ends because the key of the
        // event is added to the modifiers.
        QTest::simulateEvent(window, true, Qt::Key_Shift, Ctrl, QString(), false);
        QCOMPARE(_harness->changes, (std::vector<bool>{true, false}));
        // The hold is already over, so the later release of Space must not report a second false.
        QTest::keyRelease(window, Qt::Key_Space, Ctrl | Shift);
        QCOMPARE(_harness->changes.size(), std::size_t(2));
    }

    void focusMovingIntoTextFieldReleases() {
        openWindow(PttHotkey{});
        QTest::keyPress(_window->handle(), Qt::Key_Space);
        QVERIFY(_harness->ptt->pressed());
        _window->edit->setFocus();
        // Checked before the key goes up: the focus change alone ends the hold, without waiting
        // for an event.
        QVERIFY(!_harness->ptt->pressed());
        QTest::keyRelease(_window->handle(), Qt::Key_Space);
        QCOMPARE(_harness->changes, (std::vector<bool>{true, false}));
    }

    void modalDialogBlocksAndReleases() {
        openWindow(PttHotkey{});
        QTest::keyPress(_window->handle(), Qt::Key_Space);
        QVERIFY(_harness->ptt->pressed());
        QDialog dialog(&_window->window);
        auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
        QSignalSpy clicked(ok, &QPushButton::clicked);
        dialog.setModal(true);
        dialog.show();
        dialog.activateWindow();
        // Activation arrives through the event loop, so the checks below have to wait for it.
        QTRY_COMPARE(QApplication::activeWindow(), &dialog);
        // The key is still down at this point, so the dialog itself ended the press.
        QVERIFY(!_harness->ptt->pressed());
        QTest::keyClick(dialog.windowHandle(), Qt::Key_Space);
        QCOMPARE(clicked.count(), 1); // the dialog's button got the key
        QCOMPARE(_harness->changes, (std::vector<bool>{true, false}));
    }

    void applicationDeactivationReleases() {
        openWindow(PttHotkey{});
        // Holds the press through both sources, so the test shows that deactivation clears the two
        // of them and still reports a single false.
        _harness->ptt->pointer(true);
        QTest::keyPress(_window->handle(), Qt::Key_Space);
        QVERIFY(_harness->ptt->keyDown());
        // The platform reports the switch to another application.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QVERIFY(_harness->ptt->pressed());
        // Active above left the press alone; Inactive ends it, because the key-up may go to
        // another application.
        Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QVERIFY(!_harness->ptt->pointerDown());
        QVERIFY(!_harness->ptt->keyDown());
        QCOMPARE(_harness->changes, (std::vector<bool>{true, false}));
        // The key-up that arrives later changes nothing.
        QTest::keyRelease(_window->handle(), Qt::Key_Space);
        QCOMPARE(_harness->changes.size(), std::size_t(2));
    }

    void synthesizedKeysAreIgnored() {
        openWindow(PttHotkey{});
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        // sendEvent delivers a non-spontaneous event, unlike keys that come through the window,
        // and such a press does not start the hotkey.
        QApplication::sendEvent(_window->button, &event);
        QVERIFY(_harness->changes.empty());
    }

    void disposeReleasesAndStopsListening() {
        openWindow(PttHotkey{});
        QTest::keyPress(_window->handle(), Qt::Key_Space);
        // Disposing during a hold still reports the release, so the receiver is not left talking.
        _harness->ptt->dispose();
        QVERIFY(_harness->ptt->disposed());
        QCOMPARE(_harness->changes, (std::vector<bool>{true, false}));
        QTest::keyRelease(_window->handle(), Qt::Key_Space);
        QTest::keyPress(_window->handle(), Qt::Key_Space);
        // After dispose the pointer is ignored as well as the keys, so the record stays at two
        // values.
        _harness->ptt->pointer(true);
        QCOMPARE(_harness->changes.size(), std::size_t(2));
    }

private:
    // Leaves the test with a saved hotkey, an active window and the focus on its button. Saving
    // with nothing pressed reports nothing, so the record of changes is still empty afterwards.
    void openWindow(const PttHotkey &key, bool enabled = true) {
        _harness->create();
        _harness->ptt->save(enabled, key);
        _window = std::make_unique<HotkeyWindow>();
        QVERIFY(_window->open());
    }

    // One directory serves the whole run and is removed with the test object; _run keeps the file
    // names in it apart.
    QTemporaryDir _dir;
    int _run = 0;
    std::unique_ptr<Harness> _harness;
    std::unique_ptr<HotkeyWindow> _window;
};

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TestDesktopManualPtt)
#include "tst_desktop_manual_ptt.moc"
