/*
 * Checks the text and audio ends of the spoken identification. Callsigns and channel names become
 * phrases or are refused, with input that could act as an option, markup or a shell command among
 * the refused, and a streamed WAV is rewritten with its real sizes. The methods under test are
 * static and take plain values, so the tests need no running endpoint.
 */
#include "gateway/identification_voice.h"

#include <QTest>
#include <QtEndian>

using ostrel::gateway::IdentificationVoiceApi;

// What the voice endpoint lets through to espeak-ng, and the WAV it answers.
class TestIdentificationVoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void identificationText_data() {
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("spoken");
        // The callsign is trimmed and upper-cased before spelling; the closing word comes from the
        // suffix of the station, -L for link and -R for repeater.
        QTest::newRow("link") << " w1ost "
                              << "W1OST-L"
                              << "Whiskey One Oscar Sierra Tango link";
        QTest::newRow("repeater, suffix dropped") << "AB1CD-R"
                                                  << "AB1CD-R"
                                                  << "Alfa Bravo One Charlie Delta repeater";
        // Station W1OST-L adds just the word link; the letters spoken are those of the callsign
        // argument.
        QTest::newRow("portable") << "VE3/W1JX"
                                  << "W1OST-L"
                                  << "Victor Echo Three slash Whiskey One Juliett X-ray link";
        QTest::newRow("shell") << "W1OST;reboot"
                               << "W1OST-L"
                               << "";
        QTest::newRow("option") << "--stdout"
                                << "W1OST-L"
                                << "";
        QTest::newRow("new line") << "W1OST\nX"
                                  << "W1OST-L"
                                  << "";
        // QChar::isDigit accepts this digit, so a check built on it would let the callsign
        // through.
        QTest::newRow("non-ASCII digit") << "W١OST"
                                         << "W1OST-L"
                                         << "";
        QTest::newRow("too long") << "ABCDEFGHIJKLMNOPQ"
                                  << "W1OST-L"
                                  << "";
        QTest::newRow("empty") << ""
                               << "W1OST-L"
                               << "";
    }
    void identificationText() {
        QFETCH(QString, callsign);
        QFETCH(QString, station);
        QFETCH(QString, spoken);
        // A refusal is an empty optional and becomes an empty string here, which is what the
        // refused rows expect.
        QCOMPARE(IdentificationVoiceApi::identificationText(callsign, station).value_or(QString()), spoken);
    }

    void announcementPhrase_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("plain") << "Lobby" << true << "Connected to Lobby Channel.";
        // A name that already ends in Channel does not get the word twice.
        QTest::newRow("already a channel") << "Lobby Channel" << true << "Connected to Lobby Channel.";
        QTest::newRow("spaces folded")
            << "  Net \t Control " << false << "Disconnected from Net Control Channel.";
        QTest::newRow("punctuation") << "Ham's Net #2 (Wx)" << true
                                     << "Connected to Ham's Net #2 (Wx) Channel.";
        QTest::newRow("quote") << "Lobby\" -w x" << true << "";
        QTest::newRow("markup") << "<speak>Lobby" << true << "";
        QTest::newRow("dash first") << "-w /tmp/x" << true << "";
        QTest::newRow("command") << "Lobby; $(reboot)" << true << "";
        QTest::newRow("blank") << "   " << true << "";
        QTest::newRow("121 characters") << QString(121, u'a') << true << "";
    }
    void announcementPhrase() {
        QFETCH(QString, name);
        QFETCH(bool, connected);
        QFETCH(QString, phrase);
        QCOMPARE(IdentificationVoiceApi::announcementPhrase(name, connected).value_or(QString()), phrase);
    }

    // espeak-ng streams its WAV with placeholder sizes; the answer carries true ones.
    void completesAStreamedWav() {
        // The placeholders agree with each other: 0x7ffff000 for the data and 36 more, 0x7ffff024,
        // for the RIFF size. The explicit lengths matter, since a zero byte, as in the data header
        // below, would otherwise end the literal.
        QByteArray streamed("RIFF\x24\xf0\xff\x7fWAVEfmt ", 16);
        QByteArray format(16, '\0');
        qToLittleEndian<quint16>(1, format.data());
        qToLittleEndian<quint16>(1, format.data() + 2);
        qToLittleEndian<quint32>(22050, format.data() + 4);
        // 22050 samples of two bytes each make 44100 bytes per second.
        qToLittleEndian<quint32>(44100, format.data() + 8);
        qToLittleEndian<quint16>(2, format.data() + 12);
        qToLittleEndian<quint16>(16, format.data() + 14);
        streamed += QByteArray("\x10\0\0\0", 4) + format + QByteArray("data\x00\xf0\xff\x7f", 8) +
                    QByteArray(1001, '\x05');
        const QByteArray wav = IdentificationVoiceApi::completeWav(streamed).value_or(QByteArray());
        // Of 1001 data bytes the last one is half a sample and is dropped, leaving 1000. The RIFF
        // size leaves out the first eight bytes of the file: 1044 - 8 = 1036. A refused WAV fails
        // here on its size, before the reads at fixed offsets.
        QCOMPARE(wav.size(), 44 + 1000);
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 4), quint32(36 + 1000));
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(1000));
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 24), quint32(22050));
        // A data chunk with no fmt chunk before it, and empty as well, yields nothing.
        QVERIFY(!IdentificationVoiceApi::completeWav(QByteArray("RIFF....WAVEdata\0\0\0\0", 20)));
    }
};

QTEST_GUILESS_MAIN(TestIdentificationVoice)
#include "tst_identification_voice.moc"
