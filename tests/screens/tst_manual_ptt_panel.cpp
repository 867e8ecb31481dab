/*
 * Checks which keys can become the push-to-talk hotkey, when a new one is stored and which window
 * a capture listens to. The table test asks captureKey() alone; the others click through the
 * panel, on its own or in the sheet that showManualPttPanel() opens. The panel holds the hotkey
 * being edited apart from the one in DesktopManualPtt until Save, so the tests compare the two. A
 * Rig comes first in each of these tests, because the panel works on its DesktopManualPtt and must
 * go before it.
 */
#include "app/desktop/desktop_manual_ptt.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/manual_ptt_panel.h"
#include "tests/support/screen_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// The device's manual PTT on its own preference file, with the hotkey on.
struct Rig {
    // The hotkey is switched on in the settings before the object is built, so it starts out
    // enabled. Each change of the press state is appended to the list, in order.
    Rig() : settings(dir.filePath("prefs.ini"), QSettings::IniFormat) {
        settings.setValue(DesktopManualPtt::kEnabledKey, true);
        manualPtt = std::make_unique<DesktopManualPtt>(
            settings, [this](bool on) { presses << on; }, [] { return true; });
    }
    // The object keeps using the settings, and their file lies in the directory, so this order
    // lets each go after what depends on it.
    QTemporaryDir dir;
    QSettings settings;
    QList<bool> presses;
    std::unique_ptr<DesktopManualPtt> manualPtt;
};

// Makes a key press; the table test turns it into a release by clearing "down".
HotkeyKeyEvent down(int key, Qt::KeyboardModifiers modifiers = {}) {
    return HotkeyKeyEvent{key, true, false, false, modifiers};
}

// Sets the flag after the sheet's task has ended. The flag must live as long as the task does.
QCoro::Task<> markClosed(QCoro::Task<> task, bool *closed) {
    co_await task;
    *closed = true;
}

} // namespace

class TestManualPttPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Keys, modifiers and outcomes are passed as int, a type Qt Test can store and print without
    // registration.
    void captureDecides_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("isDown");
        QTest::addColumn<int>("outcome");
        QTest::newRow("Shift alone") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << true
                                     << int(HotkeyCapture::Ignore);
        QTest::newRow("Ctrl alone") << int(Qt::Key_Control) << int(Qt::ControlModifier) << true
                                    << int(HotkeyCapture::Ignore);
        QTest::newRow("Meta key") << int(Qt::Key_Meta) << int(Qt::MetaModifier) << true
                                  << int(HotkeyCapture::Ignore);
        // Meta rules out a key that is otherwise fine: F5 is ignored with Meta held and assigned
        // with Ctrl held.
        QTest::newRow("F5 with Meta held")
            << int(Qt::Key_F5) << int(Qt::MetaModifier) << true << int(HotkeyCapture::Ignore);
        QTest::newRow("key-up") << int(Qt::Key_F5) << 0 << false << int(HotkeyCapture::Ignore);
        // Escape ends the capture, so it cannot be picked as the hotkey itself.
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << true << int(HotkeyCapture::Stop);
        QTest::newRow("Ctrl + F5") << int(Qt::Key_F5) << int(Qt::ControlModifier) << true
                                   << int(HotkeyCapture::Assign);
        QTest::newRow("letter") << int(Qt::Key_T) << 0 << true << int(HotkeyCapture::Assign);
    }
    void captureDecides() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, isDown);
        QFETCH(int, outcome);
        HotkeyKeyEvent event = down(key, Qt::KeyboardModifiers(modifiers));
        event.down = isDown;
        QCOMPARE(int(captureKey(event)), outcome);
    }

    // Shift alone changes nothing; Ctrl + F5 becomes the hotkey; Save stores it and closes.
    void assignAndSave() {
        Rig rig;
        ManualPttPanel panel(*rig.manualPtt);
        panel.show();
        // The key presses below depend on focus, which a window has only once it is active.
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        QSignalSpy closed(&panel, &ManualPttPanel::closeRequested);
        auto *assign = findIn<QPushButton>(&panel, "manualPttAssign");
        auto *save = findIn<QPushButton>(&panel, "manualPttSave");
        // A default PttHotkey is shown as the space bar, so comparing with PttHotkey{} below means
        // that nothing has changed.
        QCOMPARE(findIn<QLabel>(&panel, "manualPttKeyLabel")->text(), QString("Spacebar"));
        QTest::mouseClick(assign, Qt::LeftButton);
        QVERIFY(panel.capturing());
        QCOMPARE(assign->text(), QString("Cancel assignment"));
        QVERIFY(findIn<QLabel>(&panel, "manualPttCaptureHint")->isVisible());
        // Save is off during a capture, so a half-finished assignment cannot be stored.
        QVERIFY(!save->isEnabled());

        QTest::keyPress(assign, Qt::Key_Shift, Qt::ShiftModifier);
        QTest::keyRelease(assign, Qt::Key_Shift);
        QVERIFY(panel.capturing());
        QCOMPARE(panel.hotkey(), PttHotkey{});

        // Keys arrive as from a real keyboard: Ctrl alone is ignored, F5 with Ctrl assigns and
        // ends the capture, and the late release of Ctrl must not disturb the result.
        QTest::keyPress(assign, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyClick(assign, Qt::Key_F5, Qt::ControlModifier);
        QTest::keyRelease(assign, Qt::Key_Control);
        QVERIFY(!panel.capturing());
        QCOMPARE(findIn<QLabel>(&panel, "manualPttKeyLabel")->text(), QString("Ctrl + F5"));
        QCOMPARE(assign->text(), QString("Assign key"));
        // Nothing is stored before Save.
        QCOMPARE(rig.manualPtt->hotkey(), PttHotkey{});

        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(closed.size(), 1);
        // The first flag is Ctrl, which the stored kCtrlKey below confirms.
        QCOMPARE(rig.manualPtt->hotkey(), (PttHotkey{Qt::Key_F5, true, false, false}));
        QCOMPARE(rig.settings.value(DesktopManualPtt::kKeyKey).toInt(), int(Qt::Key_F5));
        QCOMPARE(rig.settings.value(DesktopManualPtt::kCtrlKey).toBool(), true);
    }

    void captureNeedsTheHotkeyOnAndTurningItOffEndsIt() {
        Rig rig;
        ManualPttPanel panel(*rig.manualPtt);
        panel.show();
        auto *enabled = findIn<QCheckBox>(&panel, "manualPttHotkeyEnabled");
        auto *assign = findIn<QPushButton>(&panel, "manualPttAssign");
        QVERIFY(enabled->isChecked());
        assign->click();
        QVERIFY(panel.capturing());
        enabled->click();
        QVERIFY(!panel.capturing());
        QVERIFY(!assign->isEnabled());
        // The button is disabled now, so the call goes straight to the panel, which has to refuse
        // a capture by itself while the hotkey is off.
        panel.setCapturing(true);
        QVERIFY(!panel.capturing());
        findIn<QPushButton>(&panel, "manualPttSave")->click();
        QCOMPARE(rig.settings.value(DesktopManualPtt::kEnabledKey).toBool(), false);
        QVERIFY(!rig.manualPtt->enabled());
    }

    // The sheet holds only its own window: a capture leaves the keys typed into
    // another of our windows (a pop-out) to that window.
    void captureKeepsToItsOwnWindow() {
        Rig rig;
        QWidget window;
        window.resize(600, 700);
        window.show();
        QLineEdit other;
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // The returned task is dropped, and the sheet stays open until the test rejects it at the
        // end.
        showManualPttPanel(&window, rig.manualPtt.get());
        auto *sheet = openModal<DesktopBottomSheet>();
        QVERIFY(sheet);
        auto *panel = sheet->findChild<ManualPttPanel *>();
        findIn<QPushButton>(panel, "manualPttAssign")->click();
        QVERIFY(panel->capturing());

        // Letters are keys a capture would assign, so an unchanged hotkey shows that these never
        // reached it.
        QTest::keyClicks(&other, "ab");
        QCOMPARE(other.text(), QString("ab"));
        QVERIFY(panel->capturing());
        QCOMPARE(panel->hotkey(), PttHotkey{});

        // The capture is still waiting and takes the first key typed in its own window.
        QTest::keyClick(findIn<QPushButton>(panel, "manualPttAssign"), Qt::Key_F7);
        QVERIFY(!panel->capturing());
        QCOMPARE(panel->hotkey(), (PttHotkey{Qt::Key_F7, false, false, false}));
        sheet->reject();
    }

    // In the sheet, Escape (or back) during a capture ends the capture only; the next one closes.
    void escapeDuringCaptureStopsCaptureOnly() {
        Rig rig;
        // The button is held down when the sheet opens. The list checked below must end in false,
        // or the transmission would go on behind the sheet.
        rig.manualPtt->pointer(true);
        QWidget window;
        auto *back = new DesktopBack(&window);
        window.resize(600, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        bool closed = false;
        markClosed(showManualPttPanel(&window, rig.manualPtt.get()), &closed);
        auto *sheet = openModal<DesktopBottomSheet>();
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QCOMPARE(rig.presses, QList<bool>({true, false}));
        auto *panel = sheet->findChild<ManualPttPanel *>();
        QVERIFY(panel);

        findIn<QPushButton>(panel, "manualPttAssign")->click();
        QTest::keyClick(findIn<QPushButton>(panel, "manualPttAssign"), Qt::Key_Escape);
        QVERIFY(!panel->capturing());
        QVERIFY(sheet->isVisible());
        QCOMPARE(panel->hotkey(), PttHotkey{});

        findIn<QPushButton>(panel, "manualPttAssign")->click();
        // The result is true because back was used up by the capture, so it goes no further and
        // the sheet stays.
        QVERIFY(back->handleBack());
        QVERIFY(!panel->capturing());
        QVERIFY(sheet->isVisible());

        // No capture runs now, so the same key reaches the sheet and closes it.
        QTest::keyClick(findIn<QPushButton>(panel, "manualPttAssign"), Qt::Key_Escape);
        QTRY_VERIFY(closed);
        // The sheet's back handler must go with it, or a later back would be sent to a closed
        // sheet.
        QVERIFY(!back->hasHandler());
    }
};

QTEST_MAIN(TestManualPttPanel)
#include "tst_manual_ptt_panel.moc"
