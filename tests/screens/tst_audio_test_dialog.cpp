/*
 * Checks the voice test dialog against fakes that stop wherever a test wants to look. Play asks
 * HeldLoader for audio, which waits for release(); the loaded bytes then go to HeldIdentification,
 * whose playTest waits until cancel() ends it. Each stage can therefore be examined as a Row of
 * button states. The fake does not tell the dialog about its changes, so tests call
 * identificationChanged() themselves. The last tests skip the dialog and load the real recordings.
 */
#include "app/radio/identification_audio.h"
#include "app/screens/audio_test_dialog.h"
#include "app/screens/busy_indicator.h"
#include "tests/support/task_wait.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <qcorosignal.h>

#include <cmath>

using namespace ostrel;
using ostrel::test::waitTask;

namespace {

// Identification as the voice test sees it: a test plays until the test ends it.
class HeldIdentification : public QObject, public AudioTestIdentification {
    Q_OBJECT
public:
    QString key;
    // A pause leaves this true; only cancel() clears it.
    bool playing = false;
    bool paused = false;
    int cancels = 0;
    QList<QByteArray> played;

    QCoro::Task<> synchronize() override { co_return; }
    QString stationKey() const override { return key; }
    bool isPlaying() const override { return playing; }
    bool isAudioActive() const override { return playing; }
    bool isPlaybackPaused() const override { return paused; }
    QCoro::Task<> playTest(QByteArray pcm) override {
        played << pcm;
        playing = true;
        co_await qCoro(this, &HeldIdentification::ended);
    }
    // Toggles, so a second call resumes.
    QCoro::Task<> pause() override {
        paused = !paused;
        co_return;
    }
    // The flags are cleared before ended() is emitted, because the signal can resume the code
    // waiting on playTest, and it must find the playing over. Calls are counted even when nothing
    // plays.
    void cancel() override {
        ++cancels;
        playing = paused = false;
        Q_EMIT ended();
    }

Q_SIGNALS:
    void ended();
};

// Test audio handed out when the test says so.
class HeldLoader : public QObject {
    Q_OBJECT
public:
    AudioTestController::TestAudioLoader loader() {
        return [this](QString voice) -> QCoro::Task<QByteArray> {
            // Only a release() that comes after this wait has begun is noticed, so a test has to
            // press play first.
            co_await qCoro(this, &HeldLoader::released);
            // Returns the voice's name as the audio, so a test can tell from the played bytes
            // which voice was loaded: "john" gives the four bytes of that word.
            co_return voice.toUtf8();
        };
    }
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

// A dialog for a station, opened as showAudioTestDialog opens it.
struct Fixture {
    HeldIdentification identification;
    HeldLoader audio;
    // Declared last so that it is destroyed first: the dialog is given a pointer to
    // identification, and both fakes must still exist when it goes.
    std::unique_ptr<AudioTestDialog> dialog;

    explicit Fixture(const QString &station) {
        identification.key = station;
        dialog = std::make_unique<AudioTestDialog>(&identification, audio.loader(), nullptr);
        waitTask(dialog->controller()->open());
        dialog->show();
    }
    bool activate() {
        dialog->activateWindow();
        return QTest::qWaitForWindowActive(dialog.get());
    }
};

// The state of one voice's row as a value, so a single comparison covers four properties and a
// failure prints them together through the toString below.
struct Row {
    QString tooltip;
    bool playEnabled;
    bool loading;
    bool stopEnabled;
    bool operator==(const Row &) const = default;
};

Row row(AudioTestDialog &dialog, const QString &voice) {
    return {dialog.playButton(voice)->toolTip(), dialog.playButton(voice)->isEnabled(),
            dialog.loadingIndicator(voice)->isVisible(), dialog.stopButton(voice)->isEnabled()};
}

} // namespace

namespace QTest {
// Qt Test frees the returned text with delete[], which is why it comes from qstrdup.
template <> char *toString(const Row &row) {
    return qstrdup(QStringLiteral("%1 play=%2 loading=%3 stop=%4")
                       .arg(row.tooltip)
                       .arg(row.playEnabled)
                       .arg(row.loading)
                       .arg(row.stopEnabled)
                       .toUtf8());
}
} // namespace QTest

class TestAudioTestDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void radioNoticeForGatewayStations_data() {
        QTest::addColumn<QString>("station");
        QTest::addColumn<bool>("notice");
        QTest::newRow("link") << "W1OST-L" << true;
        QTest::newRow("repeater, lower case") << "w1ost-r" << true;
        QTest::newRow("personal") << "W1OST" << false;
    }
    void radioNoticeForGatewayStations() {
        QFETCH(QString, station);
        QFETCH(bool, notice);
        Fixture f(station);
        auto &[identification, audio, dialogPointer] = f;
        AudioTestDialog &dialog = *dialogPointer;
        QCOMPARE(dialog.windowTitle(), QString("Choose a voice"));
        QCOMPARE(dialog.notice()->isVisible(), notice);
        if (notice)
            QCOMPARE(dialog.notice()->text(), QString("This test will transmit over your connected radio."));
    }

    void rowsFollowTheTest() {
        Fixture f("W1OST-L");
        auto &[identification, audio, dialogPointer] = f;
        AudioTestDialog &dialog = *dialogPointer;
        QStringList names;
        // Takes the labels that sit directly in a row, so the notice and other text do not get in;
        // the order found is compared too.
        for (QLabel *label : dialog.findChildren<QLabel *>())
            if (label->parentWidget()->objectName().startsWith("audioTestRow_"))
                names << label->text();
        QCOMPARE(names, (QStringList{"Young Man", "Young Lady"}));
        const Row idle{"Play", true, false, false};
        QCOMPARE(row(dialog, "john"), idle);
        QCOMPARE(row(dialog, "jane"), idle);

        dialog.playButton("john")->click();
        // Checked with no wait since the click, so the row must change at once. While one voice
        // loads, the other cannot be played, but the chosen one can already be stopped.
        QCOMPARE(row(dialog, "john"), (Row{"Play", false, true, true}));
        QCOMPARE(row(dialog, "jane"), (Row{"Play", false, false, false}));

        audio.release();
        QTRY_COMPARE(identification.played, QList<QByteArray>{"john"});
        // The session's identification reports the start of its audio as a change.
        dialog.identificationChanged();
        QCOMPARE(row(dialog, "john"), (Row{"Pause", true, false, true}));
        // Once the first voice plays, the other may be chosen again.
        QCOMPARE(row(dialog, "jane"), idle);
        QCOMPARE(dialog.playButton("john")->accessibleName(), QString("Pause Young Man"));

        dialog.playButton("john")->click();
        QTRY_VERIFY(identification.paused);
        // The session's identification reports its pause as a change.
        dialog.identificationChanged();
        QCOMPARE(row(dialog, "john"), (Row{"Play", true, false, true}));

        dialog.stopButton("john")->click();
        QCOMPARE(identification.cancels, 1);
        QTRY_COMPARE(row(dialog, "john"), idle);
    }

    void closingEndsTheTest() {
        Fixture f("W1OST");
        auto &[identification, audio, dialogPointer] = f;
        AudioTestDialog &dialog = *dialogPointer;
        dialog.playButton("jane")->click();
        audio.release();
        QTRY_VERIFY(identification.playing);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(identification.cancels, 1);
    }

    void leavingTheForegroundEndsTheTest_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("cancels");
        QTest::newRow("hidden") << int(Qt::ApplicationHidden) << 1;
        QTest::newRow("suspended") << int(Qt::ApplicationSuspended) << 1;
        QTest::newRow("another window active") << int(Qt::ApplicationInactive) << 0;
    }
    void leavingTheForegroundEndsTheTest() {
        QFETCH(int, state);
        QFETCH(int, cancels);
        Fixture f("W1OST");
        auto &[identification, audio, dialogPointer] = f;
        dialogPointer->playButton("john")->click();
        audio.release();
        QTRY_VERIFY(identification.playing);
        // Emits the signal by hand, since a test cannot count on the desktop to hide or suspend
        // it. Losing the active window alone, the inactive state, must leave the test playing.
        Q_EMIT qApp->applicationStateChanged(Qt::ApplicationState(state));
        QCOMPARE(identification.cancels, cancels);
        QCOMPARE(dialogPointer->stopButton("john")->isEnabled(), cancels == 0);
    }

    void everyControlHasANameAndTakesTab() {
        Fixture f("W1OST");
        auto &[identification, audio, dialogPointer] = f;
        AudioTestDialog &dialog = *dialogPointer;
        QVERIFY(f.activate());
        QWidget *start = dialog.playButton("john");
        start->setFocus(Qt::TabFocusReason);
        QStringList visited{start->objectName()};
        // The limit of ten steps ends the loop if Tab never comes back to the first button.
        for (int i = 0; i < 10; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focus = QApplication::focusWidget();
            if (!focus || focus == start)
                break;
            visited << focus->objectName();
        }
        // "Stop" takes the focus only while its voice plays.
        QCOMPARE(visited, (QStringList{"audioTestPlay_john", "audioTestPlay_jane", "audioTestClose"}));
        QCOMPARE(dialog.playButton("jane")->accessibleName(), QString("Play Young Lady"));
        QCOMPARE(dialog.stopButton("jane")->accessibleName(), QString("Stop Young Lady"));
    }

    // Qt moves the focus on when a focused widget is disabled, and play is disabled while the
    // audio loads. The dialog has to keep it away from "Stop" and give it back to play once the
    // audio starts.
    void keyboardPlayKeepsTheFocusOnPlay() {
        Fixture f("W1OST");
        auto &[identification, audio, dialogPointer] = f;
        AudioTestDialog &dialog = *dialogPointer;
        QVERIFY(f.activate());
        dialog.playButton("jane")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dialog.playButton("jane"), Qt::Key_Space);
        QVERIFY(!dialog.playButton("jane")->isEnabled());
        // Not on "Stop", where a second Space would end the test.
        QVERIFY(!dialog.stopButton("jane")->hasFocus());
        audio.release();
        QTRY_VERIFY(identification.playing);
        dialog.identificationChanged();
        QTRY_VERIFY(dialog.playButton("jane")->hasFocus());
        QTest::keyClick(dialog.playButton("jane"), Qt::Key_Space);
        QTRY_VERIFY(identification.paused);
        QCOMPARE(identification.cancels, 0);
    }

    void testRecordingsDecode_data() {
        QTest::addColumn<QString>("voice");
        QTest::newRow("john") << "john";
        QTest::newRow("jane") << "jane";
    }
    void testRecordingsDecode() {
        QFETCH(QString, voice);
        const QByteArray pcm = waitTask(loadAudioTestRecording(voice));
        // The samples are 16 bits wide, so two bytes make one; 2.0 keeps the fraction in the
        // division.
        const double seconds = pcm.size() / 2.0 / kIdSampleRate;
        QVERIFY2(seconds > 2 && seconds < 20, qPrintable(QString::number(seconds)));
        // Speech, not silence: a good share of the samples are loud.
        const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
        int loud = 0;
        for (qsizetype i = 0; i < pcm.size() / 2; ++i)
            loud += std::abs(samples[i]) > 1000;
        // More than one sample in twenty has to be loud: 80000 bytes are 40000 samples, so over
        // 2000 of them must exceed 1000 in size.
        QVERIFY2(loud > pcm.size() / 2 / 20, qPrintable(QString::number(loud)));
    }

    void unknownVoiceHasNoRecording() {
        // The error thrown inside the coroutine has to come out through waitTask with its type
        // unchanged.
        QVERIFY_THROWS_EXCEPTION(IdentificationError, waitTask(loadAudioTestRecording("nobody")));
    }
};

QTEST_MAIN(TestAudioTestDialog)
#include "tst_audio_test_dialog.moc"
