/*
 * Checks how the audio file dialogs behave without any window: the error given when no dialog can
 * open, the file name offered for saving and the file type chosen from that name. The last two are
 * static functions of the name alone, so tables of names and expected results cover them.
 */
#include "host/audio_file_dialogs.h"

#include <QTest>

using namespace ostrel;
using ostrel::host::AudioFileDialogs;

// Without a widget application no dialog can open: the caller gets "file_dialog".
class TestAudioFileDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noWidgetsMeansFileDialogError() {
        AudioFileDialogs dialogs;
        QList<bridge::MethodResult> results;
        dialogs.chooseAudioFile([&](bridge::MethodResult r) { results << r; });
        dialogs.saveAudioFile(QStringLiteral("take.wav"), [&](bridge::MethodResult r) { results << r; });
        // Checked without running an event loop, so both callbacks must have been called before
        // their functions returned.
        QCOMPARE(results.size(), 2);
        for (const bridge::MethodResult &r : std::as_const(results)) {
            QCOMPARE(r.code(), QStringLiteral("file_dialog"));
            QCOMPARE(r.message(), QStringLiteral("The system could not open the audio file dialog."));
        }
    }

    void suggestedFileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("Voice 2024-05-01.wav")
                               << QStringLiteral("Voice 2024-05-01.wav");
        QTest::newRow("unix path") << QStringLiteral("../../etc/passwd") << QStringLiteral("passwd");
        // Backslashes separate folders on every platform, not just slashes.
        QTest::newRow("windows path") << QStringLiteral("C:\\Users\\x\\a.wav") << QStringLiteral("a.wav");
        // Names that leave no usable last part, such as this one or a path ending in a slash, give
        // an empty suggestion.
        QTest::newRow("dots") << QStringLiteral("..") << QString();
        QTest::newRow("trailing slash") << QStringLiteral("folder/") << QString();
        QTest::newRow("utf-8") << QStringLiteral("Kanał 100000.wav") << QStringLiteral("Kanał 100000.wav");
    }

    void suggestedFileNames() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(AudioFileDialogs::suggestedFileName(name), expected);
    }

    void saveFileTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("recording") << QStringLiteral("Voice 2024-05-01.wav") << QStringLiteral("wav");
        QTest::newRow("no name") << QString() << QStringLiteral("wav");
        QTest::newRow("photo") << QStringLiteral("Ostrel_photo_1700000000000000.jpg")
                               << QStringLiteral("jpg");
        // Matching ignores case, and both spellings of the extension end up as jpg.
        QTest::newRow("photo upper case") << QStringLiteral("IMG.JPEG") << QStringLiteral("jpg");
        // Only the last part of the path decides, so an extension in a folder name has no effect.
        QTest::newRow("jpg folder") << QStringLiteral("x.jpg/take.wav") << QStringLiteral("wav");
    }

    void saveFileTypes() {
        QFETCH(QString, name);
        QFETCH(QString, suffix);
        const AudioFileDialogs::FileType type = AudioFileDialogs::saveFileType(name);
        QCOMPARE(type.defaultSuffix, suffix);
        // The filter has to offer the same extension that the dialog adds by default.
        QVERIFY(type.filter.contains(QStringLiteral("*.") + suffix));
    }
};

// Runs on a plain core application. With a widget application the first test would open real
// dialogs and wait for an answer.
QTEST_GUILESS_MAIN(TestAudioFileDialogs)
#include "tst_audio_file_dialogs.moc"
