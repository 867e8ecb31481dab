/*
 * Checks that LiveIdentificationHooks passes questions and commands on to the LiveIdentification
 * it owns, and that it copes with having none. The tests with a service move a scripted one into
 * the hooks but keep a raw pointer to it, through which they set its answers and read what reached
 * it. That pointer is good only while the hooks keep the service alive.
 */
#include "app/live/live_identification_hooks.h"
#include "tests/support/task_wait.h"

#include <QTest>

using namespace ostrel;

namespace {
class ScriptedIdentification : public LiveIdentification {
public:
    bool onAir = false;
    bool blocking = false;
    int disposals = 0;
    QStringList announced;
    std::function<void(bool)> listener;

    bool isOnAir() const override { return onAir; }
    bool blocked() const override { return blocking; }
    void setBusyListener(std::function<void(bool)> given) override { listener = std::move(given); }
    QCoro::Task<> announceChannel(QString channelName, bool connected, std::function<bool()>) override {
        announced.append(QStringLiteral("%1:%2").arg(channelName, connected ? "joined" : "left"));
        co_return;
    }
    void dispose() override { ++disposals; }
};
} // namespace

class TestLiveIdentificationHooks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void withoutAServiceNothingIsBlocked() {
        LiveIdentificationHooks hooks(nullptr);
        QVERIFY(!hooks.blocked());
        QVERIFY(!hooks.isOnAir());
        QVERIFY(!hooks.busy());
        // There is nothing to compare here: the call must simply return when no service exists.
        hooks.dispose();
    }

    void blockingAndKeyingFollowTheService() {
        auto made = std::make_unique<ScriptedIdentification>();
        ScriptedIdentification *service = made.get();
        LiveIdentificationHooks hooks(std::move(made));
        service->blocking = true;
        QVERIFY(hooks.blocked());
        // The two answers are independent, so blocking alone must not read as being on air.
        QVERIFY(!hooks.isOnAir());
        service->onAir = true;
        QVERIFY(hooks.isOnAir());
        test::waitTask(hooks.announceChannel(QStringLiteral("Worldwide Channel"), true, {}));
        QCOMPARE(service->announced, QStringList({"Worldwide Channel:joined"}));
    }

    void busyReachesTheListenerAndIsRemembered() {
        auto made = std::make_unique<ScriptedIdentification>();
        ScriptedIdentification *service = made.get();
        LiveIdentificationHooks hooks(std::move(made));
        QList<bool> heard;
        hooks.setBusyListener([&heard](bool busy) { heard.append(busy); });
        // This calls whatever the hooks installed in the service; an empty std::function would
        // throw here.
        service->listener(true);
        QVERIFY(hooks.busy());
        service->listener(false);
        QCOMPARE(heard, QList<bool>({true, false}));
        QVERIFY(!hooks.busy());
    }

    void disposeReachesTheServiceOnce() {
        auto made = std::make_unique<ScriptedIdentification>();
        ScriptedIdentification *service = made.get();
        LiveIdentificationHooks hooks(std::move(made));
        hooks.dispose();
        hooks.dispose();
        // The count is read through the raw pointer, so dispose() must leave the service object
        // itself alive.
        QCOMPARE(service->disposals, 1);
    }
};

QTEST_GUILESS_MAIN(TestLiveIdentificationHooks)
#include "tst_live_identification_hooks.moc"
