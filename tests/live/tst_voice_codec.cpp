/*
 * Runs a worker-backed Opus codec on 20 ms frames and checks what it hands back. A test starts the
 * codec, passes a completion made by into(), then spins the event loop until the Answer is marked
 * done. Refusals show in the call's own result, while results and bad-input errors arrive later
 * through the completion.
 */
#include "app/core/clock.h"
#include "app/voice/live_opus_codec.h"
#include "app/voice/opus_worker.h"
#include "tests/support/task_wait.h"

#include <QTest>
#include <QtEndian>

#include <cmath>
#include <numbers>

using namespace ostrel;
using namespace ostrel::test;

namespace {
// 960 mono 16-bit samples at 48 kHz make 1920 bytes. Time runs on from frame * 960, because 440 Hz
// fits 8.8 cycles in a frame and restarting at zero would put a jump at each join.
QByteArray tone(int frame) {
    QByteArray pcm(1920, Qt::Uninitialized);
    for (int i = 0; i < 960; ++i) {
        const double t = (frame * 960 + i) / 48000.0;
        qToLittleEndian<qint16>(qint16(8000 * std::sin(2 * std::numbers::pi * 440 * t)), pcm.data() + 2 * i);
    }
    return pcm;
}

struct Answer {
    bool done = false;
    QByteArray bytes;
    std::exception_ptr error;
};

LiveOpusCodec::Completion into(Answer &answer) {
    // Holds a reference, so the Answer must outlive the codec's reply.
    return [&answer](QByteArray bytes, std::exception_ptr error) {
        answer = {true, std::move(bytes), std::move(error)};
    };
}
} // namespace

class TestVoiceCodec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encodesAndDecodesOffTheLoop() {
        std::unique_ptr<LiveOpusCodec> codec = waitTask(LiveOpusWorkerCodec::start(Clock::system()));
        QVERIFY(codec->isRunning());
        Answer encoded;
        QVERIFY(codec->encode(tone(0), true, 12000, into(encoded)));
        // Answers come from the event loop, never from inside the call.
        QVERIFY(!encoded.done);
        QTRY_VERIFY(encoded.done);
        QVERIFY(!encoded.error);
        QVERIFY(encoded.bytes.size() > 0 && encoded.bytes.size() <= 1275);

        Answer decoded;
        QVERIFY(codec->decode(encoded.bytes, true, into(decoded)));
        QTRY_VERIFY(decoded.done);
        QVERIFY(!decoded.error);
        QCOMPARE(decoded.bytes.size(), 1920);
        waitTask(codec->close());
    }

    void fullBacklogRefusesWithoutSending() {
        std::unique_ptr<LiveOpusCodec> codec = waitTask(LiveOpusWorkerCodec::start(Clock::system()));
        // Sized once up front: the completions refer to its elements, and growing the list could
        // move them.
        QList<Answer> answers(OpusWorker::maxPending + 1);
        for (int i = 0; i < OpusWorker::maxPending; ++i)
            QVERIFY(codec->encode(tone(i), i == 0, 12000, into(answers[i])));
        // The literals 63 and 64 fit a maxPending of 64 and must change with it. Slot 64 is reused
        // below, so the refused call must not have run its completion.
        QVERIFY(!codec->encode(tone(64), false, 12000, into(answers[64])));
        QTRY_VERIFY(answers[63].done);
        QVERIFY(!answers[64].done);
        // Room again once answers were taken.
        QVERIFY(codec->encode(tone(65), false, 12000, into(answers[64])));
        QTRY_VERIFY(answers[64].done);
        waitTask(codec->close());
    }

    void badInputIsAnsweredAsAnError() {
        std::unique_ptr<LiveOpusCodec> codec = waitTask(LiveOpusWorkerCodec::start(Clock::system()));
        Answer answer;
        // One sample short of 1920 bytes. The call is still accepted, and the error comes through
        // the completion.
        QVERIFY(codec->encode(QByteArray(1918, '\0'), true, 12000, into(answer)));
        QTRY_VERIFY(answer.done);
        QVERIFY(answer.error);
        try {
            std::rethrow_exception(answer.error);
        } catch (const OpusWorkerError &error) {
            QCOMPARE(error.message(), QStringLiteral("Invalid 20 ms audio frame"));
        }
        waitTask(codec->close());
    }

    void closedCodecRefusesAndFailsWhatWaits() {
        std::unique_ptr<LiveOpusCodec> codec = waitTask(LiveOpusWorkerCodec::start(Clock::system()));
        Answer pending;
        QVERIFY(codec->encode(tone(0), true, 12000, into(pending)));
        waitTask(codec->close());
        QVERIFY(!codec->isRunning());
        QTRY_VERIFY(pending.done);
        QVERIFY(pending.error);
        Answer late;
        // After close() a call throws at once instead of returning false.
        QVERIFY_THROWS_EXCEPTION(OpusWorkerError, codec->decode(QByteArray(10, 'x'), false, into(late)));
    }
};

QTEST_GUILESS_MAIN(TestVoiceCodec)
#include "tst_voice_codec.moc"
