/*
 * Declares a form that holds no settings of its own: state comes in through render, and user input
 * goes out through signals. The owner applies what it receives and calls render again to make the
 * result visible.
 */
#pragma once

#include "app/screens/radio_panel_presentation.h"

#include <QWidget>

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel {

class RadioChoiceBox;

// The "Radio TX Control" section: how the radio is keyed, the port, the
// connection and the PTT test. It shows a PanelView and forwards what the user does.
class RadioTxSection : public QWidget {
    Q_OBJECT
public:
    // Counts characters in the input field, not the bytes later sent.
    static constexpr int kCommandLimit = 512;

    explicit RadioTxSection(QWidget *parent = nullptr);

    void render(const radio_panel::PanelView &view);

Q_SIGNALS:
    void valueChosen(const QString &key, const QVariant &value);
    // Sent for each user edit, with the whole text of the field and not just the change.
    void commandEdited(bool on, const QString &text);
    void refreshRequested();
    void saveAndConnectRequested();
    void disconnectRequested();
    void testToggled();

private:
    RadioChoiceBox *_choice(const QString &key, const QString &label, QFormLayout *form);
    QLineEdit *_command(bool on, const QString &label, QFormLayout *form);

    // Kept because render shows and hides whole rows through it.
    QFormLayout *_form = nullptr;
    RadioChoiceBox *_method = nullptr;
    RadioChoiceBox *_port = nullptr;
    RadioChoiceBox *_baud = nullptr;
    RadioChoiceBox *_format = nullptr;
    RadioChoiceBox *_timeout = nullptr;
    RadioChoiceBox *_hang = nullptr;
    QLabel *_status = nullptr;
    QPushButton *_refresh = nullptr;
    QPushButton *_saveAndConnect = nullptr;
    QPushButton *_disconnect = nullptr;
    QLabel *_noPorts = nullptr;
    QLabel *_connectedHint = nullptr;
    QCheckBox *_invert = nullptr;
    QLineEdit *_onCommand = nullptr;
    QLineEdit *_offCommand = nullptr;
    QLabel *_commandHint = nullptr;
    QPushButton *_test = nullptr;
    QLabel *_radioStatus = nullptr;
};

} // namespace ostrel
