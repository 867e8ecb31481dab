#pragma once

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace ostrel {

class DesktopAudio;
class DesktopAudioDevicesState;
class IdentificationController;

// The audio devices section of the settings: the input and output drop-downs
// and "Refresh audio devices", over DesktopAudioDevicesState. Identification
// audio that plays locks the drop-downs.
class DesktopAudioDevices : public QWidget {
    Q_OBJECT
public:
    DesktopAudioDevices(DesktopAudio *audio, IdentificationController *identification,
                        QWidget *parent = nullptr);

    DesktopAudioDevicesState *state() const { return _state; }
    QComboBox *inputBox() const { return _input; }
    QComboBox *outputBox() const { return _output; }
    QPushButton *refreshButton() const { return _refresh; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _render();
    void _fill(QComboBox *box, bool input);
    void _chosen(QComboBox *box, bool input);

    DesktopAudioDevicesState *_state;
    QPointer<IdentificationController> _identification;
    QComboBox *_input;
    QComboBox *_output;
    QPushButton *_refresh;
    QLabel *_notice;
    QLabel *_error;
    bool _loaded = false;
};

} // namespace ostrel
