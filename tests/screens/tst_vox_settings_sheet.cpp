/*
 * Qt Test cases for a settings sheet with two thresholds in dB and three times in ms, driven both
 * as a bare widget and inside the modal that opens it over a window. A function ending in _data
 * fills a table, and Qt Test runs the function of the same name once per row, which reads the
 * columns with QFETCH. Cases that build a sheet give it a FakeClock, so its live level refreshes
 * only when the test advances time. The modal cases find the open sheet with openModal, and the
 * save and cancel case gets the answer through keepAnswer.
 */
#include "app/screens/desktop_modals.h"
#include "app/screens/vox_settings_sheet.h"
#include "tests/support/fake_clock.h"
#include "tests/support/screen_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using namespace ostrel;
using namespace ostrel::test;

namespace {

// Takes the task by value so that the coroutine frame owns it until the sheet answers. The
// pointers must outlive that moment. `done` is set after the answer is stored, so a caller that
// sees it true can read the answer.
QCoro::Task<> keepAnswer(QCoro::Task<std::optional<VoxSettings>> task, std::optional<VoxSettings> *answer,
                         bool *done) {
    *answer = co_await task;
    *done = true;
}

} // namespace

class TestVoxSettingsSheet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Thresholds as the user drags them: each stops 3 dB short of the other.
    void slidersKeepTheirGap_data() {
        // The first two columns are the starting thresholds, `moved` and `to` describe a single
        // slider change, and the last two are the thresholds expected after it.
        QTest::addColumn<double>("activation");
        QTest::addColumn<double>("release");
        QTest::addColumn<QString>("moved");
        QTest::addColumn<int>("to");
        QTest::addColumn<double>("activationAfter");
        QTest::addColumn<double>("releaseAfter");
        QTest::newRow("activation freely above") << -40.0 << -55.0 << "activation" << -30 << -30.0 << -55.0;
        // The drag asks for -65, but release is -55, so activation stops at -55 + 3 = -52.
        QTest::newRow("activation below release stops 3 dB above")
            << -40.0 << -55.0 << "activation" << -65 << -52.0 << -55.0;
        QTest::newRow("activation exactly 3 dB above")
            << -40.0 << -55.0 << "activation" << -52 << -52.0 << -55.0;
        QTest::newRow("release freely below") << -40.0 << -55.0 << "release" << -62 << -40.0 << -62.0;
        // The mirror case: the drag asks for -20, but activation is -40, so release stops at -40 -
        // 3 = -43.
        QTest::newRow("release above activation stops 3 dB below")
            << -40.0 << -55.0 << "release" << -20 << -40.0 << -43.0;
        // Here the gap does not bind: -60 - 3 = -63 is still above -70, so release reaches the
        // value asked for.
        QTest::newRow("release to the floor") << -60.0 << -65.0 << "release" << -70 << -60.0 << -70.0;
        QTest::newRow("activation to the top") << -60.0 << -70.0 << "activation" << -10 << -10.0 << -70.0;
    }
    void slidersKeepTheirGap() {
        QFETCH(double, activation);
        QFETCH(double, release);
        QFETCH(QString, moved);
        QFETCH(int, to);
        QFETCH(double, activationAfter);
        QFETCH(double, releaseAfter);
        FakeClock clock;
        VoxSettingsSheet sheet(VoxSettings{activation, release, 0, 0, 0}, {}, clock);
        QSlider *slider = moved == "activation" ? sheet.activationSlider() : sheet.releaseSlider();
        slider->setValue(to);
        // Both thresholds are compared because the dragged one has to give way; the other must not
        // be pushed along to make room.
        QCOMPARE(sheet.values().activationDb, activationAfter);
        QCOMPARE(sheet.values().releaseDb, releaseAfter);
        // The handle shows where the value stopped, not where it was dragged.
        QCOMPARE(sheet.activationSlider()->value(), int(activationAfter));
        QCOMPARE(sheet.releaseSlider()->value(), int(releaseAfter));
    }

    void keyboardStepsStopAtTheGapToo() {
        FakeClock clock;
        VoxSettingsSheet sheet(VoxSettings{-50, -55, 0, 0, 0}, {}, clock);
        sheet.show();
        sheet.activationSlider()->setFocus();
        // There are 2 dB of room between -50 and the limit of -55 + 3 = -52, so five presses run
        // into the limit and the later ones must change nothing.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(sheet.activationSlider(), Qt::Key_Left);
        QCOMPARE(sheet.values().activationDb, -52.0);
        QCOMPARE(findIn<QLabel>(&sheet, "voxActivationValue")->text(), QString("-52 dBFS"));
    }

    // Stored times that the lists do not offer show as their nearest entry.
    void storedTimesSnap_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("deactivation");
        QTest::addColumn<QString>("shown");
        QTest::newRow("offered") << 700 << 700 << "700 ms";
        QTest::newRow("zero") << 0 << 0 << "Immediate";
        // 1200 is 200 away from 1000 and 300 away from 1500, so it goes down; 1300 in the next row
        // is nearer to 1500.
        QTest::newRow("just above an entry") << 1200 << 1000 << "1000 ms";
        QTest::newRow("closer to 1500") << 1300 << 1500 << "1500 ms";
        // 1250 is 250 away from both neighbours, which fixes how a tie is settled.
        QTest::newRow("halfway takes the lower") << 1250 << 1000 << "1000 ms";
        QTest::newRow("beyond the list") << 5000 << 2000 << "2000 ms";
        // 149 is 49 above 100 and 51 below 200.
        QTest::newRow("between hundreds") << 149 << 100 << "100 ms";
        QTest::newRow("negative") << -300 << 0 << "Immediate";
    }
    void storedTimesSnap() {
        QFETCH(int, stored);
        QFETCH(int, deactivation);
        QFETCH(QString, shown);
        FakeClock clock;
        // The stored time goes in as the fourth field, the release time, whose list has the uneven
        // steps that the rows rely on.
        VoxSettingsSheet sheet(VoxSettings{-60, -70, 0, stored, 0}, {}, clock);
        // The snapped time is already in values() before the user touches anything, so it is more
        // than a matter of display.
        QCOMPARE(sheet.values().releaseMs, deactivation);
        QCOMPARE(findIn<QComboBox>(&sheet, "voxReleaseTime")->currentText(), shown);
    }

    void offeredTimes() {
        QCOMPARE(voxSheet::attackTimes(), (QList<int>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
        // Equals the attack list plus 1500 and 2000; the rows of storedTimesSnap depend on these
        // two entries.
        QCOMPARE(voxSheet::releaseTimes(),
                 (QList<int>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1500, 2000}));
        QCOMPARE(voxSheet::antiTripTimes(), voxSheet::attackTimes());
    }

    void liveLine_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("activation");
        QTest::addColumn<QString>("line");
        QTest::addColumn<double>("fill");
        // The expected fill is (level + 70) / 60, held between 0 and 1, so -70 dBFS gives an empty
        // bar.
        QTest::newRow("idle floor") << -70.0 << -60.0 << "Live input: -70.0 dBFS  -  VOX IDLE" << 0.0;
        QTest::newRow("at the threshold is active")
            << -40.0 << -40.0 << "Live input: -40.0 dBFS  -  VOX ACTIVE" << 0.5;
        // -40.04 is printed as -40.0 but is still below the threshold: the state must come from
        // the unrounded level, not from the text. The fill is (-40.04 + 70) / 60 = 29.96 / 60.
        QTest::newRow("just below") << -40.04 << -40.0 << "Live input: -40.0 dBFS  -  VOX IDLE"
                                    << (29.96 / 60);
        // (-4.25 + 70) / 60 is about 1.096, so the fill is cut to 1. The text rounds the half away
        // from zero, to -4.3.
        QTest::newRow("loud, bar full") << -4.25 << -40.0 << "Live input: -4.3 dBFS  -  VOX ACTIVE" << 1.0;
    }
    void liveLine() {
        QFETCH(double, level);
        QFETCH(double, activation);
        QFETCH(QString, line);
        QFETCH(double, fill);
        QCOMPARE(voxSheet::liveLine(level, activation), line);
        // Compared with a tolerance because fractions such as 29.96 / 60 have no exact binary
        // value.
        QVERIFY2(qAbs(voxSheet::barFraction(level) - fill) < 1e-9, qPrintable(QString::number(fill)));
    }

    // The live line follows the session every 90 ms, not faster.
    void liveLineRefreshesEvery90Ms() {
        FakeClock clock;
        double level = -70;
        // The lambda reads `level` by reference, so later assignments reach the sheet; `level` is
        // declared first and therefore outlives it.
        VoxSettingsSheet sheet(
            VoxSettings{-45, -60, 0, 0, 0}, [&level] { return level; }, clock);
        // The line is filled as soon as the sheet exists, before any time has passed.
        QCOMPARE(sheet.liveText(), QString("Live input: -70.0 dBFS  -  VOX IDLE"));
        level = -20;
        // At 80 ms the new level must not show yet; the next 10 ms complete the 90 ms period.
        clock.advance(80);
        QCOMPARE(sheet.liveText(), QString("Live input: -70.0 dBFS  -  VOX IDLE"));
        clock.advance(10);
        QCOMPARE(sheet.liveText(), QString("Live input: -20.0 dBFS  -  VOX ACTIVE"));
        // (-20 + 70) / 60 = 50 / 60, so the bar is refreshed together with the text.
        QCOMPARE(sheet.levelBar()->fill(), 50.0 / 60);
    }

    void saveAnswersTheFiveValuesAndCancelNothing() {
        QWidget window;
        window.resize(600, 800);
        window.show();
        FakeClock clock;
        std::optional<VoxSettings> answer = VoxSettings{};
        bool done = false;
        // Clears `done` before showing the sheet, so the second round cannot pass on the first
        // round's result.
        const auto open = [&] {
            done = false;
            QCoro::Task<std::optional<VoxSettings>> task =
                showVoxSettingsSheet(&window, VoxSettings{-45, -60, 100, 1300, 200}, {}, clock);
            keepAnswer(std::move(task), &answer, &done);
        };
        open();
        auto *bottom = openModal<DesktopBottomSheet>();
        QVERIFY(bottom);
        // Opens at 88 % of the window's height.
        QCOMPARE(bottom->height(), int(800 * 0.88));
        QCOMPARE(bottom->findChild<DesktopModalBackButton *>()->toolTip(), QString("Back"));
        auto *sheet = bottom->findChild<VoxSettingsSheet *>();
        auto *attack = findIn<QComboBox>(sheet, "voxAttackTime");
        // Selects the entry by its item data, the time in ms, so the test does not depend on the
        // list position or the label.
        attack->setCurrentIndex(attack->findData(500));
        findIn<QPushButton>(sheet, "voxSave")->click();
        QTRY_VERIFY(done);
        QVERIFY(answer);
        // Only the attack time was changed, from 100 to 500. The stored 1300 comes back as 1500
        // because it was snapped when the sheet opened.
        QCOMPARE(*answer, (VoxSettings{-45, -60, 500, 1500, 200}));

        // `answer` still holds the saved values here, so the final check shows that cancelling
        // replaces them with an empty optional.
        open();
        bottom = openModal<DesktopBottomSheet>();
        QVERIFY(bottom);
        findIn<QPushButton>(bottom, "voxCancel")->click();
        QTRY_VERIFY(done);
        QVERIFY(!answer);
    }

    // The handle moves the sheet between 60 % and 96 % of the window.
    void dragHandleResizesWithinItsRange() {
        QWidget window;
        window.resize(600, 1000);
        window.show();
        FakeClock clock;
        QCoro::Task<std::optional<VoxSettings>> task =
            showVoxSettingsSheet(&window, VoxSettings{}, {}, clock);
        auto *bottom = openModal<DesktopBottomSheet>();
        QVERIFY(bottom);
        QCOMPARE(bottom->height(), 880);
        // A point near the top edge, in the middle of the sheet, in the sheet's own coordinates.
        const QPoint handle(bottom->width() / 2, 8);
        QTest::mousePress(bottom, Qt::LeftButton, {}, handle);
        QTest::mouseMove(bottom, handle + QPoint(0, 100));
        // Dragging down by 100 shrinks the sheet from 880 to 780. QTRY_COMPARE keeps processing
        // events until the height matches, so the resize need not happen inside the mouse event.
        QTRY_COMPARE(bottom->height(), 780);
        // Far more than the sheet can give, so it stops at 60 % of 1000; the move up further below
        // stops at 96 % in the same way.
        QTest::mouseMove(bottom, handle + QPoint(0, 600));
        QTRY_COMPARE(bottom->height(), 600);
        QTest::mouseMove(bottom, handle + QPoint(0, -600));
        QTRY_COMPARE(bottom->height(), 960);
        QTest::mouseRelease(bottom, Qt::LeftButton, {}, handle);
        // Closes the sheet while the window, the clock and the task are still alive.
        bottom->reject();
    }
};

// The class is defined in a .cpp file, so its moc output has to be included after it for Q_OBJECT
// to link.
QTEST_MAIN(TestVoxSettingsSheet)
#include "tst_vox_settings_sheet.moc"
