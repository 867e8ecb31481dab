#pragma once

#include "app/voice/audio_test_controller.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QToolButton;

namespace ostrel {

class BusyIndicator;
class IdentificationController;

// "Choose a voice": one row per natural voice with play and stop, over an
// AudioTestController. A station running as a radio gateway is told first
// that the test goes out over its radio.
class AudioTestDialog : public QDialog {
    Q_OBJECT
public:
    AudioTestDialog(AudioTestIdentification *identification,
                    AudioTestController::TestAudioLoader loadTestAudio, QWidget *context);
    ~AudioTestDialog() override;

    AudioTestController *controller() const { return _controller; }
    QLabel *notice() const { return _notice; }
    QLabel *errorLabel() const { return _error; }
    QToolButton *playButton(const QString &voice) const;
    QPushButton *stopButton(const QString &voice) const;
    BusyIndicator *loadingIndicator(const QString &voice) const;

    // Identification changed (a new station identity ends the test).
    void identificationChanged();
    void render();

protected:
    void changeEvent(QEvent *event) override;
    void done(int result) override;

private:
    struct Row {
        QString voice;
        QToolButton *play = nullptr;
        QPushButton *stop = nullptr;
        BusyIndicator *loading = nullptr;
    };

    AudioTestController *_controller;
    QLabel *_notice;
    QLabel *_error;
    QList<Row> _rows;
    // The voice whose play button gave the focus to the dialog while it was disabled.
    QString _focusReturn;
};

// The test recording of a natural voice from the application's assets, as
// 16 kHz mono PCM16; throws IdentificationError when it cannot be read.
QCoro::Task<QByteArray> loadAudioTestRecording(QString voice);

// Opens the voice test over the session's identification once it has
// synchronised; null (and nothing opens) without identification.
AudioTestDialog *showAudioTestDialog(QWidget *context, IdentificationController *identification);

} // namespace ostrel
