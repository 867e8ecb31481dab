#pragma once

#include "app/screens/radio_panel_presentation.h"

#include <QWidget>

class QFormLayout;
class QLabel;

namespace ostrel {

class RadioChoiceBox;

// The "Radio RX / COS" section: the receive trigger, how the squelch input is
// read, and the live input lines.
class RadioRxSection : public QWidget {
    Q_OBJECT
public:
    explicit RadioRxSection(QWidget *parent = nullptr);

    void render(const radio_panel::PanelView &view);

Q_SIGNALS:
    void triggerChosen(const QString &trigger);
    void valueChosen(const QString &key, const QVariant &value);

private:
    RadioChoiceBox *_choice(const QString &key, const QString &label);

    QFormLayout *_form = nullptr;
    RadioChoiceBox *_trigger = nullptr;
    QList<RadioChoiceBox *> _cosControls;
    RadioChoiceBox *_signal = nullptr;
    RadioChoiceBox *_cosPort = nullptr;
    RadioChoiceBox *_activeState = nullptr;
    RadioChoiceBox *_attack = nullptr;
    RadioChoiceBox *_release = nullptr;
    RadioChoiceBox *_antiTrip = nullptr;
    QLabel *_inputs = nullptr;
    QLabel *_cos = nullptr;
    QLabel *_note = nullptr;
};

} // namespace ostrel
