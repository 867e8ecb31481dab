/*
 * Drives AudioTestController through opening, playing, pausing, stopping and failing, with
 * hand-operated fakes for station identification and for the audio loader. A play passes through
 * two waits: the loader holds the PCM until the test calls release(), then playTest() holds the
 * play until end() or cancel(). Between those waits the tests check button states, the current
 * voice and the error text. The controller works on a raw pointer to the identification and on a
 * loader bound to HeldAudio, so both have to outlive it. Since signals wake the waits, a test must
 * call play() before release().
 */
#include "app/voice/audio_test_controller.h"
#include "tests/support/event_barrier.h"
#include "tests/support/task_wait.h"

#include <QSignalSpy>
#include <QTest>
#include <qcorosignal.h>

#include <stdexcept>

using namespace ostrel;

namespace {

// Station identification as the voice test sees it: plays run until the test ends them.
class ScriptedIdentification : public QObject, public AudioTestIdentification {
    Q_OBJECT
public:
    // The controller reads this through stationKey(); tests overwrite it to turn the station into
    // another one while the dialog is open.
    QString key = QStringLiteral("N0CALL-L");
    bool playing = false;
    bool audioActive = false;
    bool paused = false;
    int synchronizations = 0;
    int cancels = 0;
    int pauses = 0;
    QList<QByteArray> tests;
    QString playFailure;

    QCoro::Task<> synchronize() override {
        ++synchronizations;
        co_return;
    }
    QString stationKey() const override { return key; }
    bool isPlaying() const override { return playing; }
    bool isAudioActive() const override { return audioActive; }
    bool isPlaybackPaused() const override { return paused; }
    // A scripted failure throws before the PCM is recorded, so tests.size() counts plays that
    // really started. Otherwise the coroutine stays suspended until ended() is emitted, which
    // keeps the play running for as long as the test wants.
    QCoro::Task<> playTest(QByteArray pcm) override {
        if (!playFailure.isEmpty())
            throw std::runtime_error(playFailure.toStdString());
        tests << pcm;
        playing = true;
        audioActive = true;
        co_await qCoro(this, &ScriptedIdentification::ended);
    }
    // Works as a toggle: a second call resumes. playing and audioActive keep their values, so a
    // paused play still counts as running.
    QCoro::Task<> pause() override {
        ++pauses;
        paused = !paused;
        co_return;
    }
    // Counts and then ends the play. A test that calls end() directly simulates audio running out
    // by itself, which leaves cancels at 0.
    void cancel() override {
        ++cancels;
        end();
    }
    // The flags are cleared before the signal goes out, so code that resumes on ended() finds
    // identification idle.
    void end() {
        playing = audioActive = paused = false;
        Q_EMIT ended();
    }

Q_SIGNALS:
    void ended();
};

// Test audio the test hands out by hand.
class HeldAudio : public QObject {
    Q_OBJECT
public:
    QStringList requested;
    QString failure;
    // The lambda is a coroutine that reads its captured this after the wait, so both the stored
    // loader and this object must stay alive until a load finishes. The voice is recorded before
    // the wait, the failure is read after it; a test may therefore set failure while the load is
    // held.
    AudioTestController::TestAudioLoader loader() {
        return [this](QString voice) -> QCoro::Task<QByteArray> {
            requested << voice;
            co_await qCoro(this, &HeldAudio::released);
            if (!failure.isEmpty())
                throw std::runtime_error(failure.toStdString());
            co_return QByteArray("pcm-") + voice.toUtf8();
        };
    }
    // Wakes the loads that are waiting at this moment. The signal is not remembered, so a release
    // before play() has no effect on that play.
    void release() { Q_EMIT released(); }

Q_SIGNALS:
    void released();
};

} // namespace

class TestAlertsVoiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedIdentification> _id;
    std::unique_ptr<HeldAudio> _audio;
    std::unique_ptr<AudioTestController> _dialog;

private Q_SLOTS:
    void init() {
        _id = std::make_unique<ScriptedIdentification>();
        _audio = std::make_unique<HeldAudio>();
        _dialog = std::make_unique<AudioTestController>(_id.get(), _audio->loader());
        test::waitTask(_dialog->open());
    }
    // The controller goes first because its destructor can still call cancel() on the
    // identification, as closingTheDialogEndsItsTest shows.
    void cleanup() {
        _dialog.reset();
        _audio.reset();
        _id.reset();
    }

    void opensAfterIdentificationHasSynchronised() {
        QVERIFY(_dialog->isOpen());
        // The one synchronisation comes from the open() that init() has already waited for.
        QCOMPARE(_id->synchronizations, 1);
        QCOMPARE(AudioTestController::title(), QStringLiteral("Choose a voice"));
        const auto voices = AudioTestController::voices();
        QCOMPARE(voices.size(), 2);
        QCOMPARE(voices[0].id, QStringLiteral("john"));
        QCOMPARE(voices[0].label, QStringLiteral("Young Man"));
        QCOMPARE(voices[1].id, QStringLiteral("jane"));
        QCOMPARE(voices[1].label, QStringLiteral("Young Lady"));
        QCOMPARE(AudioTestController::testAssetPath(QStringLiteral("jane")),
                 QStringLiteral("assets/identification/audio-test-jane.wav"));
    }

    // The rows fix the rule: a -L or -R at the end counts in either case, while "-L" in the middle
    // of a key, as in N0-LCALL, does not.
    void radioNoticeForGatewayStations_data() {
        QTest::addColumn<QString>("station");
        QTest::addColumn<bool>("notice");
        QTest::newRow("link") << "N0CALL-L" << true;
        QTest::newRow("repeater, lower case") << "n0call-r" << true;
        QTest::newRow("personal") << "N0CALL" << false;
        QTest::newRow("suffix elsewhere") << "N0-LCALL" << false;
    }
    void radioNoticeForGatewayStations() {
        QFETCH(QString, station);
        QFETCH(bool, notice);
        // The key changes without a call to identificationChanged(), so the notice has to be
        // worked out from the current key on each request.
        _id->key = station;
        QCOMPARE(_dialog->radioNotice(),
                 notice ? QStringLiteral("This test will transmit over your connected radio.") : QString());
    }

    void playLoadsThenPlaysThroughIdentification() {
        const QString john = QStringLiteral("john");
        const QString jane = QStringLiteral("jane");
        // play() runs up to the held load before it returns, so the state can be checked at once.
        // Dropping the returned task does not stop the coroutine.
        _dialog->play(john);
        QCOMPARE(_dialog->currentVoice(), john);
        QVERIFY(_dialog->isLoading(john));
        QVERIFY(!_dialog->isLoading(jane));
        // During a load both voices refuse play, but the loading voice can already be stopped.
        QVERIFY(!_dialog->isPlayEnabled(john));
        QVERIFY(!_dialog->isPlayEnabled(jane));
        QVERIFY(_dialog->isStopEnabled(john));
        QVERIFY(!_dialog->isStopEnabled(jane));
        QCOMPARE(_audio->requested, QStringList{john});

        _audio->release();
        QTRY_COMPARE(_id->tests.size(), 1);
        QCOMPARE(_id->tests[0], QByteArray("pcm-john"));
        QVERIFY(!_dialog->isLoading(john));
        // Play is enabled again for the running voice because the same button now pauses it, as
        // the tooltip shows.
        QVERIFY(_dialog->isPlayEnabled(john));
        QCOMPARE(_dialog->playTooltip(john), QStringLiteral("Pause"));
        QCOMPARE(_dialog->playTooltip(jane), QStringLiteral("Play"));

        // The end of the audio clears the current voice.
        _id->end();
        QTRY_VERIFY(_dialog->currentVoice().isEmpty());
        QVERIFY(!_dialog->isStopEnabled(john));
        QCOMPARE(_dialog->playTooltip(john), QStringLiteral("Play"));
        QCOMPARE(_id->cancels, 0);
    }

    void playingTheCurrentVoiceAgainPausesIt() {
        const QString john = QStringLiteral("john");
        _dialog->play(john);
        _audio->release();
        QTRY_COMPARE(_id->tests.size(), 1);
        // The second play() of the same voice becomes a pause and the third a resume. Neither
        // loads nor starts anything, so tests.size() stays at 1.
        test::waitTask(_dialog->play(john));
        QCOMPARE(_id->pauses, 1);
        QCOMPARE(_dialog->playTooltip(john), QStringLiteral("Play"));
        test::waitTask(_dialog->play(john));
        QCOMPARE(_id->pauses, 2);
        QCOMPARE(_dialog->playTooltip(john), QStringLiteral("Pause"));
        QCOMPARE(_id->tests.size(), 1);
    }

    void anotherVoiceReplacesTheRunningTest() {
        _dialog->play(QStringLiteral("john"));
        _audio->release();
        QTRY_COMPARE(_id->tests.size(), 1);
        _dialog->play(QStringLiteral("jane"));
        // The old play is cancelled inside play() itself, before the new voice has any audio; the
        // next release() therefore serves jane's load alone.
        QCOMPARE(_id->cancels, 1);
        QCOMPARE(_dialog->currentVoice(), QStringLiteral("jane"));
        _audio->release();
        QTRY_COMPARE(_id->tests.size(), 2);
        QCOMPARE(_id->tests[1], QByteArray("pcm-jane"));
    }

    void stopCancelsOnlyAStartedTest() {
        _dialog->play(QStringLiteral("john"));
        // Still loading: nothing to cancel in identification, and the load is dropped.
        _dialog->stop();
        QCOMPARE(_id->cancels, 0);
        QVERIFY(_dialog->currentVoice().isEmpty());
        _audio->release();
        // The dropped load needs a chance to run on; without this the empty list below would prove
        // nothing.
        ostrel::test::flushQueued();
        QVERIFY(_id->tests.isEmpty());

        _dialog->play(QStringLiteral("john"));
        _audio->release();
        QTRY_COMPARE(_id->tests.size(), 1);
        _dialog->stop();
        QCOMPARE(_id->cancels, 1);
        QVERIFY(_dialog->currentVoice().isEmpty());
    }

    void identificationBusyMeanwhileFails() {
        _dialog->play(QStringLiteral("jane"));
        // Set directly and without a signal, so the controller can notice it only by asking again
        // once the load is done.
        _id->playing = true; // an identification started while the audio loaded
        _audio->release();
        QTRY_VERIFY(_dialog->currentVoice().isEmpty());
        QCOMPARE(_dialog->error(), QStringLiteral("Wait for identification to finish."));
        QVERIFY(_id->tests.isEmpty());
    }

    void failuresAreShownAndClearedByTheNextPlay() {
        // The failure comes from the loader first and from playTest() in the second half; both
        // have to end in error() with no current voice.
        _audio->failure = QStringLiteral("Use 16-bit PCM WAV audio.");
        _dialog->play(QStringLiteral("john"));
        _audio->release();
        QTRY_COMPARE(_dialog->error(), QStringLiteral("Use 16-bit PCM WAV audio."));
        QVERIFY(_dialog->currentVoice().isEmpty());
        QVERIFY(_dialog->isPlayEnabled(QStringLiteral("john")));

        _audio->failure.clear();
        _id->playFailure = QStringLiteral("Connect and enable the radio gateway before playing test audio.");
        _dialog->play(QStringLiteral("john"));
        // The old error disappears as soon as play() is called, while the new load is still held.
        QVERIFY(_dialog->error().isEmpty());
        _audio->release();
        QTRY_COMPARE(_dialog->error(),
                     QStringLiteral("Connect and enable the radio gateway before playing test audio."));
        QVERIFY(_dialog->currentVoice().isEmpty());
    }

    void aNewStationIdentityStopsTheTest() {
        _dialog->play(QStringLiteral("john"));
        _audio->release();
        QTRY_COMPARE(_id->tests.size(), 1);
        QSignalSpy changed(_dialog.get(), &AudioTestController::changed);
        _dialog->identificationChanged(); // same station: the test goes on
        QCOMPARE(_id->cancels, 0);
        QCOMPARE(_dialog->currentVoice(), QStringLiteral("john"));
        _id->key = QStringLiteral("N0CALL-R");
        _dialog->identificationChanged();
        QCOMPARE(_id->cancels, 1);
        QVERIFY(_dialog->currentVoice().isEmpty());
        // A lower bound, so extra notifications do not break the test.
        QVERIFY(changed.size() >= 2);
    }

    void closingTheDialogEndsItsTest() {
        _dialog->play(QStringLiteral("john"));
        _audio->release();
        QTRY_COMPARE(_id->tests.size(), 1);
        // Destroying the controller must cancel the running play. cleanup() later resets an
        // already empty pointer, which does nothing.
        _dialog.reset();
        QCOMPARE(_id->cancels, 1);
    }

    void startingIdentificationDisablesPlayForThatVoice() {
        _dialog->play(QStringLiteral("john"));
        _audio->release();
        QTRY_COMPARE(_id->tests.size(), 1);
        // playing stays true while audioActive is false. In that state the current voice cannot be
        // paused, yet the other voice can still replace it.
        _id->audioActive = false; // identification keys the radio before its audio starts
        QVERIFY(!_dialog->isPlayEnabled(QStringLiteral("john")));
        QVERIFY(_dialog->isPlayEnabled(QStringLiteral("jane")));
    }
};

QTEST_GUILESS_MAIN(TestAlertsVoiceTest)
#include "tst_alerts_voice_test.moc"
