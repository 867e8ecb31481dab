#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcorotask.h>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace ostrel {

class Clock;
class ClockTimer;
class IdentificationController;

// What the identification panel shows, decided without a display.
namespace identificationPanel {

inline constexpr int kPrepareDebounceMs = 400;

// "Station identity: -R · Repeater" or "Station identity: -L · Link".
QString stationIdentityLine(const QString &stationKey);
// What goes on the air: the CW text, "External WAV file", or the spelled words.
QString previewLine(const QJsonObject &values, const QString &stationKey);
// The last action's error, else the controller's status, else the reassurance.
QString footerLine(const QString &actionError, const QString &status);
// "john", "jane" or "recording" (the external file).
QString voiceChoice(const QJsonObject &values);
// A voice sets "source" to "natural" and "voice"; "recording" only the source.
QJsonObject withVoiceChoice(QJsonObject values, const QString &choice);

struct Buttons {
    bool preview = true;
    bool play = true;
    bool pause = false;
    QString pauseText;
    friend bool operator==(const Buttons &, const Buttons &) = default;
};
Buttons buttons(bool playing, bool audioActive, bool paused);

} // namespace identificationPanel

// "Identification": the station's automatic ID settings over its
// IdentificationController. Edits a copy; "Save Changes" stores it. Redrawn on
// every change of the controller.
class IdentificationPanel : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        IdentificationController *controller = nullptr;
        // Runs the voice preparation's debounce.
        Clock *clock = nullptr;
        // Prepares the natural voice for the values; empty: the controller's own.
        std::function<QCoro::Task<>(QJsonObject values)> prepareVoice;
    };

    explicit IdentificationPanel(Environment environment, QWidget *parent = nullptr);

    const QJsonObject &values() const { return _values; }
    QString actionError() const { return _actionError; }
    QString footerText() const;
    QString previewText() const;

    void save();
    QCoro::Task<> play(bool preview);
    QCoro::Task<> togglePause();
    QCoro::Task<> chooseRecording();

private:
    void _build();
    void _render();
    // "callsign", "method", "source" or "voice" changed: the prepared voice may be stale.
    void _voiceKeyChanged();
    void _set(const QString &key, const QJsonValue &value);
    void _failed(const QString &text);

    Environment _environment;
    QPointer<IdentificationController> _controller;
    QJsonObject _values;
    // The station the values were copied for.
    QString _station;
    QString _actionError;
    ClockTimer *_debounce = nullptr;

    QCheckBox *_enabled = nullptr;
    QLineEdit *_callsign = nullptr;
    QLabel *_identity = nullptr;
    QComboBox *_method = nullptr;
    QLabel *_preview = nullptr;
    QWidget *_cwRows = nullptr;
    QComboBox *_speed = nullptr;
    QComboBox *_tone = nullptr;
    QWidget *_voiceRows = nullptr;
    QComboBox *_voice = nullptr;
    QPushButton *_recording = nullptr;
    QWidget *_rateRow = nullptr;
    QComboBox *_rate = nullptr;
    QComboBox *_interval = nullptr;
    QCheckBox *_wait = nullptr;
    QCheckBox *_idle = nullptr;
    QLabel *_volumeLabel = nullptr;
    QSlider *_volume = nullptr;
    QLabel *_output = nullptr;
    QPushButton *_previewButton = nullptr;
    QPushButton *_playButton = nullptr;
    QPushButton *_pauseButton = nullptr;
    QPushButton *_saveButton = nullptr;
    QLabel *_footer = nullptr;
};

// Opens the panel over `context`'s window; completes when it closes.
QCoro::Task<> showIdentificationPanel(QWidget *context, IdentificationPanel::Environment environment);

} // namespace ostrel
