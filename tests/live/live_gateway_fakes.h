/*
 * Stands in for the platform, storage, voice detection, identification and codec services of the
 * live gateway, so that tests can check which calls it makes and in what order. The fakes given
 * the same journal append to one list, which makes order across services visible, for example on
 * shutdown. A few calls only answer from preset values and leave no entry. The journal must not be
 * null, as it is used unchecked.
 */
#pragma once

#include "app/live/live_gateway_services.h"

#include <QStringList>

#include <memory>
#include <stdexcept>

namespace ostrel::test {

// Every fake writes what it was asked into one shared journal, in call order.
using Journal = std::shared_ptr<QStringList>;

class FakePlatform : public NullPlatformService {
public:
    explicit FakePlatform(Journal journal) : _journal(std::move(journal)) {}
    // Kept from initialize so that a test can call back into the gateway as the platform would;
    // unset before that.
    LivePlatformCallbacks callbacks;
    // A microphone that exists and starts, so that a press can be granted.
    bool microphone = false;

    // Permission and capture share one switch, so by default both are refused. Neither call is
    // journaled.
    QCoro::Task<bool> requestPermission() override { co_return microphone; }
    QCoro::Task<bool> startCapture() override { co_return microphone; }

    void initialize(const LivePlatformCallbacks &given) override {
        callbacks = given;
        _journal->append(QStringLiteral("platform.initialize"));
    }
    void dispose() override { _journal->append(QStringLiteral("platform.dispose")); }
    // A QCoro task starts running when it is called, so the entry is made at the call and not when
    // the result is awaited. The same holds for the other tasks here.
    QCoro::Task<> stopCapture() override {
        _journal->append(QStringLiteral("audio.stopCapture"));
        co_return;
    }
    QCoro::Task<> stopPlayback() override {
        _journal->append(QStringLiteral("audio.stopPlayback"));
        co_return;
    }
    QCoro::Task<> resetPlaybackBuffer() override {
        _journal->append(QStringLiteral("audio.resetPlayback"));
        co_return;
    }
    QCoro::Task<> playAlert(QString kind, bool withSound) override {
        _journal->append(QStringLiteral("alert:%1:%2").arg(kind, withSound ? "sound" : "quiet"));
        co_return;
    }
    void setNotificationLevel(double level) override {
        _journal->append(QStringLiteral("alert.level:%1").arg(level));
    }
    QCoro::Task<> connectionLive() override {
        _journal->append(QStringLiteral("background.live"));
        co_return;
    }
    QCoro::Task<> connectionEnded() override {
        _journal->append(QStringLiteral("background.ended"));
        co_return;
    }
    void showOverlayState(const QString &state, const QString &text) override {
        // Passing both values to one arg call fills them in a single pass, so a %1 inside the text
        // stays as it is.
        _journal->append(QStringLiteral("overlay:%1:%2").arg(state, text));
    }

private:
    Journal _journal;
};

class FakeStorage : public NullAccountStorage {
public:
    FakeStorage(Journal journal, QString deviceId)
        : _journal(std::move(journal)), _deviceId(std::move(deviceId)) {}
    // Answers with the id given at construction and leaves no entry; only close is journaled.
    QCoro::Task<QString> getClientInstanceId() override { co_return _deviceId; }
    QCoro::Task<> close() override {
        _journal->append(QStringLiteral("storage.close"));
        co_return;
    }

private:
    Journal _journal;
    QString _deviceId;
};

class FakeVox : public NullVoxMonitor {
public:
    explicit FakeVox(Journal journal) : _journal(std::move(journal)) {}
    // What enable answers: whether capture runs.
    bool runs = false;
    bool isEnabled() const override { return _enabled; }
    // A failed start also clears an earlier enabled state, as the state follows runs. Set runs
    // before the call; changing it later has no effect on isEnabled.
    QCoro::Task<bool> enable() override {
        _enabled = runs;
        co_return runs;
    }
    QCoro::Task<bool> ensureRunning() override { co_return _enabled; }
    // Journaled even when already disabled, so repeated calls show up as repeated entries.
    void disable() override {
        _enabled = false;
        _journal->append(QStringLiteral("vox.disable"));
    }
    void dispose() override { _journal->append(QStringLiteral("vox.dispose")); }

private:
    Journal _journal;
    bool _enabled = false;
};

class FakeIdentification : public NullIdentification {
public:
    explicit FakeIdentification(Journal journal) : _journal(std::move(journal)) {}
    void dispose() override { _journal->append(QStringLiteral("identification.dispose")); }

private:
    Journal _journal;
};

class FakeOpus : public LiveOpusCodec {
public:
    explicit FakeOpus(Journal journal) : _journal(std::move(journal)) {}
    bool isRunning() const override { return true; }
    // Only offered here; the voice tests script a codec of their own.
    bool encode(const QByteArray &, bool, int, Completion) override {
        // Throwing makes an unexpected use of the codec visible, where a silent false could pass
        // for an ordinary refusal.
        throw std::logic_error("FakeOpus does not encode");
    }
    bool decode(const QByteArray &, bool, Completion) override {
        throw std::logic_error("FakeOpus does not decode");
    }
    QCoro::Task<> close() override {
        _journal->append(QStringLiteral("opus.close"));
        co_return;
    }

private:
    Journal _journal;
};

} // namespace ostrel::test
