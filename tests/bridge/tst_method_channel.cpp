/*
 * Exercises pairs of MethodChannel objects that share a ChannelRegistry and a channel name, one
 * end on the host side and one on the application side. A call goes from invokeMethod to the
 * handler set on the opposite end, and the MethodResult comes back to the caller's callback later,
 * from the event loop. The tests therefore queue their calls first and then spin in a QTRY_ macro
 * until the callbacks have filled the captured locals. The registry is declared before the
 * channels that point to it, so it is destroyed after them.
 */
#include "bridge/method_channel.h"

#include <QSignalSpy>
#include <QTest>

using namespace ostrel::bridge;

class TestMethodChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replyErrorAndNotImplemented() {
        ChannelRegistry registry;
        MethodChannel host(QStringLiteral("ostrel/test"), ChannelSide::Host, &registry);
        MethodChannel app(QStringLiteral("ostrel/test"), ChannelSide::Application, &registry);
        host.setMethodCallHandler([](const QString &method, const QVariant &args, MethodReply reply) {
            if (method == QLatin1String("echo"))
                reply(MethodResult::success(args));
            else if (method == QLatin1String("fail"))
                reply(MethodResult::error(QStringLiteral("invalid_config"), QStringLiteral("Bad config.")));
            else
                reply(MethodResult::notImplemented());
        });
        // A byte array with an explicit length sits inside the map, so the echo also proves that
        // nested binary values survive the round trip.
        QVariantMap args{{QStringLiteral("n"), 7}, {QStringLiteral("b"), QByteArray("\x01\x02", 2)}};
        QList<MethodResult> results;
        app.invokeMethod(QStringLiteral("echo"), args, [&](MethodResult r) { results << r; });
        app.invokeMethod(QStringLiteral("fail"), {}, [&](MethodResult r) { results << r; });
        app.invokeMethod(QStringLiteral("nope"), {}, [&](MethodResult r) { results << r; });
        QVERIFY(results.isEmpty()); // never answered from inside the caller
        // Waiting for the count alone is enough because replies arrive in call order, which lets
        // the indexes below stand for echo, fail and nope.
        QTRY_COMPARE(results.size(), 3);
        QVERIFY(results[0].isSuccess());
        QCOMPARE(results[0].value().toMap(), args);
        QVERIFY(results[1].isError());
        QCOMPARE(results[1].code(), QStringLiteral("invalid_config"));
        QCOMPARE(results[1].message(), QStringLiteral("Bad config."));
        QVERIFY(results[2].isNotImplemented());
    }

    void missingHandlerIsDistinguishable() {
        ChannelRegistry registry;
        MethodChannel app(QStringLiteral("ostrel/audio"), ChannelSide::Application, &registry);
        QVERIFY(!app.peerAvailable());
        std::optional<MethodResult> result;
        // No host end exists for this name, yet the callback still gets an answer: a
        // missing-handler result. That differs from notImplemented, which a handler that is
        // present gives for a method it does not know.
        app.invokeMethod(QStringLiteral("listDevices"), {}, [&](MethodResult r) { result = r; });
        QTRY_VERIFY(result.has_value());
        QVERIFY(result->isMissingHandler());
        QVERIFY(!result->isNotImplemented());
    }

    void hostEventsReachApplicationWithoutReentrancy() {
        ChannelRegistry registry;
        MethodChannel host(QStringLiteral("ostrel/audio"), ChannelSide::Host, &registry);
        MethodChannel app(QStringLiteral("ostrel/audio"), ChannelSide::Application, &registry);
        int depth = 0;
        int maxDepth = 0;
        QList<int> received;
        app.setMethodCallHandler([&](const QString &method, const QVariant &args, MethodReply reply) {
            ++depth;
            maxDepth = qMax(maxDepth, depth);
            if (method == QLatin1String("microphoneFrame"))
                received << args.toMap().value(QStringLiteral("generation")).toInt();
            // Sending from inside a handler must queue, not recurse.
            if (received.size() == 1)
                host.invokeMethod(QStringLiteral("microphoneFrame"),
                                  QVariantMap{{QStringLiteral("generation"), 2}});
            reply(MethodResult::success());
            --depth;
        });
        host.invokeMethod(QStringLiteral("microphoneFrame"), QVariantMap{{QStringLiteral("generation"), 1}});
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received, (QList<int>{1, 2}));
        // Had the nested send been delivered at once, the handler would have been entered again
        // before --depth and the maximum would be 2.
        QCOMPARE(maxDepth, 1);
    }

    void unsupportedValuesAreRefused() {
        ChannelRegistry registry;
        MethodChannel host(QStringLiteral("c"), ChannelSide::Host, &registry);
        MethodChannel app(QStringLiteral("c"), ChannelSide::Application, &registry);
        bool called = false;
        host.setMethodCallHandler([&](const QString &, const QVariant &, MethodReply reply) {
            called = true;
            reply(MethodResult::success(QVariant::fromValue(QPoint(1, 2))));
        });
        std::optional<MethodResult> first, second;
        // className() gives a const char *, which fromValue stores as that pointer type and not as
        // a QString, so the channel refuses the argument.
        app.invokeMethod(QStringLiteral("m"), QVariant::fromValue(QObject::staticMetaObject.className()),
                         [&](MethodResult r) { first = r; });
        // A null argument is accepted, so this call reaches the handler and it is the QPoint in
        // the reply that is refused.
        app.invokeMethod(QStringLiteral("m"), {}, [&](MethodResult r) { second = r; });
        QTRY_VERIFY(first && second);
        QCOMPARE(first->code(), QStringLiteral("invalid_argument"));
        QVERIFY(called);
        QCOMPARE(second->code(), QStringLiteral("invalid_result"));
    }

    void replyDroppedWhenCallerGone() {
        ChannelRegistry registry;
        MethodChannel host(QStringLiteral("c"), ChannelSide::Host, &registry);
        host.setMethodCallHandler(
            [](const QString &, const QVariant &, MethodReply reply) { reply(MethodResult::success(1)); });
        bool called = false;
        {
            MethodChannel app(QStringLiteral("c"), ChannelSide::Application, &registry);
            // The application end is destroyed at the closing brace, before the event loop has
            // run, so the call is still pending when its caller goes.
            app.invokeMethod(QStringLiteral("m"), {}, [&](MethodResult) { called = true; });
        }
        // A fixed wait, since there is no condition to poll for when the point is that nothing
        // happens.
        QTest::qWait(20);
        QVERIFY(!called);
    }

    void tableDispatchesByMethodName() {
        ChannelRegistry registry;
        MethodChannel host(QStringLiteral("ostrel/test"), ChannelSide::Host, &registry);
        MethodChannel app(QStringLiteral("ostrel/test"), ChannelSide::Application, &registry);
        QStringList handled;
        MethodTable table;
        table
            .on(QStringLiteral("echo"),
                [&](const QVariant &arguments, MethodReply reply) {
                    handled << QStringLiteral("echo");
                    reply(MethodResult::success(arguments));
                })
            .on(QStringLiteral("fail"), [&](const QVariant &, MethodReply reply) {
                handled << QStringLiteral("fail");
                reply(MethodResult::error(QStringLiteral("invalid_config"), QStringLiteral("Bad config.")));
            });
        host.setMethodTable(std::move(table));
        QList<MethodResult> results;
        app.invokeMethod(QStringLiteral("fail"), {}, [&](MethodResult r) { results << r; });
        app.invokeMethod(QStringLiteral("echo"), 7, [&](MethodResult r) { results << r; });
        // Names are matched with case, so "Echo" runs neither entry and is answered with
        // notImplemented.
        app.invokeMethod(QStringLiteral("Echo"), 8, [&](MethodResult r) { results << r; });
        QTRY_COMPARE(results.size(), 3);
        // The order is that of the calls, fail before echo, and not that of registration in the
        // table.
        QCOMPARE(handled, (QStringList{"fail", "echo"}));
        QCOMPARE(results[0].code(), QStringLiteral("invalid_config"));
        QCOMPARE(results[1].value(), QVariant(7));
        QVERIFY(results[2].isNotImplemented());
    }
};

// The guiless main supplies a QCoreApplication, whose event loop the queued deliveries need.
QTEST_GUILESS_MAIN(TestMethodChannel)
#include "tst_method_channel.moc"
