/*
 * Checks that request fields are read strictly from JSON and that base64 pictures are accepted
 * only with a fitting start and size. The table-driven tests give every row its own reader or
 * decode call and compare the result together with the reported problem. The other tests make
 * several reads on one reader, whose error is shared state: the first failed read fixes the
 * message, and reads after it give neutral values. The order of reads inside such a test therefore
 * matters.
 */
#include "gateway/image_data.h"
#include "gateway/request_fields.h"

#include <QJsonArray>
#include <QTest>

using namespace ostrel::gateway;

// Strict reads of requests and the picture check.
class TestRequestFields : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void identifiers_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("error");
        QTest::newRow("text") << QJsonValue(" chn_a ") << "chn_a"
                              << "";
        // Whole numbers are taken as identifiers and turned into text, so 42 reads as "42", while
        // 4.5 in the next row is refused.
        QTest::newRow("whole number") << QJsonValue(42) << "42"
                                      << "";
        QTest::newRow("fraction") << QJsonValue(4.5) << ""
                                  << "\"id\" must be an identifier.";
        QTest::newRow("list") << QJsonValue(QJsonArray{1}) << ""
                              << "\"id\" must be an identifier.";
        QTest::newRow("missing") << QJsonValue() << ""
                                 << "\"id\" is missing.";
        QTest::newRow("empty") << QJsonValue("  ") << ""
                               << "\"id\" is empty.";
        // 65 characters is one past the limit, so this row pins the boundary from above.
        QTest::newRow("too long") << QJsonValue(QString(65, 'a')) << ""
                                  << "\"id\" is longer than 64 characters.";
    }
    void identifiers() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, id);
        QFETCH(QString, error);
        QJsonObject message;
        // A default QJsonValue is null, so the "missing" row leaves the key out of the message
        // instead of sending an explicit null.
        if (!value.isNull())
            message.insert("id", value);
        RequestFields fields(message);
        QCOMPARE(fields.id("id"), id);
        QCOMPARE(fields.error(), error);
    }

    void firstProblemWins() {
        // Two of the fields are wrong: 7 is one above the range and "yes" is no boolean. "text" is
        // valid, so its empty result further down can only come from the earlier error.
        RequestFields fields(QJsonObject{{"weekday", 7}, {"muted", "yes"}, {"text", "x"}});
        QCOMPARE(fields.integer("weekday", 0, 6), 0);
        QCOMPARE(fields.boolean("muted"), false);
        QCOMPARE(fields.error(), QStringLiteral("\"weekday\" must be a whole number from 0 to 6."));
        // Later reads return neutral values.
        QCOMPARE(fields.text("text", 10), QString());
    }

    void textsAndCallsigns() {
        RequestFields fields(QJsonObject{{"text", "  hi  "}, {"raw", " pw "}, {"callsign", " w1ost-l "}});
        // Blanks are trimmed before the length is measured: the value has six characters but
        // passes a limit of 2.
        QCOMPARE(fields.text("text", 2), QStringLiteral("hi"));
        // With these flags the blanks stay and count towards the length, so " pw " fills the limit
        // of 4 exactly.
        QCOMPARE(fields.text("raw", 4, true, false), QStringLiteral(" pw "));
        QCOMPARE(fields.callsign("callsign"), QStringLiteral("W1OST-L"));
        QCOMPARE(fields.optionalText("absent", 5), std::nullopt);
        QVERIFY(fields.ok());
        // Has to come after the ok() check, because it gives this reader its first error: "hi" is
        // one character over the limit.
        QCOMPARE(fields.text("text", 1), QString());
        QCOMPARE(fields.error(), QStringLiteral("\"text\" is longer than 1 characters."));

        // A second reader is needed, since the first one already holds an error that would hide
        // this one.
        RequestFields bad(QJsonObject{{"callsign", "not a call"}});
        bad.callsign("callsign");
        QCOMPARE(bad.error(), QStringLiteral("\"callsign\" is not a station callsign."));
    }

    void images_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("allowDataUrl");
        QTest::addColumn<int>("problem");
        QTest::addColumn<QString>("mimeType");
        // Only the leading signature bytes are genuine here; "rest" is no picture data. The check
        // thus goes by how the decoded bytes start and does not need a complete image.
        const QString png = QString::fromLatin1(QByteArray("\x89PNG\r\n\x1a\nrest").toBase64());
        const QString jpeg = QString::fromLatin1(QByteArray("\xff\xd8\xff\xe0rest").toBase64());
        using P = ImageData::Problem;
        QTest::newRow("png") << png << false << int(P::None) << "image/png";
        QTest::newRow("jpeg") << jpeg << false << int(P::None) << "image/jpeg";
        QTest::newRow("data url") << "data:image/png;base64," + png << true << int(P::None) << "image/png";
        QTest::newRow("data url refused")
            << "data:image/png;base64," + png << false << int(P::NotBase64) << "";
        QTest::newRow("not base64") << "%%%%" << false << int(P::NotBase64) << "";
        QTest::newRow("empty") << "" << false << int(P::NotBase64) << "";
        QTest::newRow("text file") << QString::fromLatin1(QByteArray("hello world").toBase64()) << false
                                   << int(P::NotAnImage) << "";
        // The signature is valid, so only size can refuse this row: 8 signature bytes plus 64 more
        // make 72 decoded bytes against a limit of 64.
        QTest::newRow("too large") << QString::fromLatin1(
                                          QByteArray("\x89PNG\r\n\x1a\n").append(64, 'x').toBase64())
                                   << false << int(P::TooLarge) << "";
    }
    void images() {
        QFETCH(QString, text);
        QFETCH(bool, allowDataUrl);
        QFETCH(int, problem);
        QFETCH(QString, mimeType);
        // fromBase64 has to report a problem on success too, because the accepted rows compare
        // this value with None.
        ImageData::Problem found;
        const auto image = ImageData::fromBase64(text, 64, allowDataUrl, &found);
        QCOMPARE(int(found), problem);
        QCOMPARE(bool(image), problem == int(ImageData::Problem::None));
        if (image)
            QCOMPARE(image->mimeType(), mimeType);
    }
};

QTEST_GUILESS_MAIN(TestRequestFields)
#include "tst_request_fields.moc"
