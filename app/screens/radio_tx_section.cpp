/*
 * Builds the transmit form once and then redraws it from each PanelView it is given. User actions
 * leave as signals and change no setting here; the owner updates its state and calls render again.
 * Values set by render must therefore not come back as user input, which is why it blocks the
 * check box's signals and why the other fields and buttons are connected to signals that only user
 * actions emit. The transmit method decides which rows are visible.
 */
#include "app/screens/radio_tx_section.h"

#include "app/screens/plain_label.h"
#include "app/screens/radio_choice_box.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;
using namespace radio_panel;

namespace {

// Makes a dimmed, wrapping label for explanations. The name is read as Latin-1, so it should stay
// plain ASCII.
QLabel *hintLabel(const QString &text, const char *name, QWidget *parent) {
    auto *label = plainLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Sets the accessible name from the first text only; a button whose text changes later, like the
// test button, needs it set again.
QPushButton *button(const QString &text, const char *name, QWidget *parent) {
    auto *made = new QPushButton(text, parent);
    made->setObjectName(QString::fromLatin1(name));
    made->setAccessibleName(text);
    return made;
}

} // namespace

// Rows appear in the order they are added here. Texts, visibility and enabled states that depend
// on the settings are left to render, so the section is complete only after its first call.
RadioTxSection::RadioTxSection(QWidget *parent) : QWidget(parent) {
    setObjectName(u"radioTxSection"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _form = new QFormLayout;
    _form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    column->addLayout(_form);

    _method = _choice(u"method"_s, tr("Transmit control"), _form);
    _port = _choice(u"port"_s, tr("COM port"), _form);
    _baud = _choice(u"baud"_s, tr("Baud rate"), _form);

    _status = plainLabel(this);
    _status->setObjectName(u"radioConnectionStatus"_s);
    _status->setWordWrap(true);
    // A row added without a label spans both columns of the form, which leaves the long status
    // text room to wrap.
    _form->addRow(_status);
    auto *buttons = new QHBoxLayout;
    _refresh = button(tr("Refresh ports"), "radioRefreshPorts", this);
    _saveAndConnect = button(tr("Save and connect"), "radioSaveAndConnect", this);
    _disconnect = button(tr("Disconnect"), "radioDisconnect", this);
    buttons->addWidget(_refresh);
    buttons->addStretch(1);
    buttons->addWidget(_saveAndConnect);
    buttons->addWidget(_disconnect);
    _form->addRow(buttons);
    connect(_refresh, &QPushButton::clicked, this, &RadioTxSection::refreshRequested);
    connect(_saveAndConnect, &QPushButton::clicked, this, &RadioTxSection::saveAndConnectRequested);
    connect(_disconnect, &QPushButton::clicked, this, &RadioTxSection::disconnectRequested);
    _noPorts = hintLabel(noPortsHint(), "radioNoPortsHint", this);
    _form->addRow(_noPorts);
    _connectedHint = hintLabel(connectedHint(), "radioConnectedHint", this);
    _form->addRow(_connectedHint);

    _invert = new QCheckBox(tr("Invert electrical PTT state"), this);
    _invert->setObjectName(u"radioInvert"_s);
    _invert->setAccessibleName(_invert->text());
    // toggled also fires when code changes the box, so render has to block signals around
    // setChecked.
    connect(_invert, &QCheckBox::toggled, this, [this](bool on) { Q_EMIT valueChosen(u"invert"_s, on); });
    _form->addRow(_invert);

    // The format, both commands and their hint belong to the "Serial Bytes" method; render hides
    // these rows for the others.
    _format = _choice(u"format"_s, tr("Command format"), _form);
    _onCommand = _command(true, tr("PTT ON command"), _form);
    _offCommand = _command(false, tr("PTT OFF command"), _form);
    _commandHint = hintLabel(QString(), "radioCommandHint", this);
    _form->addRow(_commandHint);

    _timeout = _choice(u"timeoutSeconds"_s, tr("TX timeout"), _form);
    _hang = _choice(u"hangMs"_s, tr("TX hang time"), _form);

    _form->addRow(hintLabel(testNote(), "radioTestNote", this));
    auto *testRow = new QHBoxLayout;
    _test = button(testLabel(false, false), "radioPttTest", this);
    _test->setCheckable(true);
    // Uses clicked rather than toggled: setChecked in render does not emit clicked, so showing a
    // running test cannot start or stop one.
    connect(_test, &QPushButton::clicked, this, &RadioTxSection::testToggled);
    testRow->addWidget(_test);
    _radioStatus = plainLabel(this);
    _radioStatus->setObjectName(u"radioPttStatus"_s);
    testRow->addWidget(_radioStatus, 1);
    _form->addRow(testRow);
    column->addStretch(1);
}

// Adds a choice row whose key is the name of the setting. The lambda keeps a copy of the key,
// because the argument is gone by the time the user chooses.
RadioChoiceBox *RadioTxSection::_choice(const QString &key, const QString &label, QFormLayout *form) {
    auto *box = RadioChoiceBox::addRow(form, key, label, this);
    connect(box, &RadioChoiceBox::chosen, this,
            [this, key](const QVariant &value) { Q_EMIT valueChosen(key, value); });
    return box;
}

// One handler serves both commands, told apart by on: true is the PTT ON text, false the PTT OFF
// text.
QLineEdit *RadioTxSection::_command(bool on, const QString &label, QFormLayout *form) {
    auto *field = new QLineEdit(this);
    field->setObjectName(on ? u"radioOnCommand"_s : u"radioOffCommand"_s);
    field->setAccessibleName(label);
    field->setMaxLength(kCommandLimit);
    // textEdited fires for typing but not for setText, so the text render fills in is not reported
    // back as an edit.
    connect(field, &QLineEdit::textEdited, this,
            [this, on](const QString &text) { Q_EMIT commandEdited(on, text); });
    auto *caption = plainLabel(label, this);
    caption->setBuddy(field);
    form->addRow(caption, field);
    return field;
}

// Can be called at any time and repeatedly, as it sets each state from the view and keeps none of
// its own.
void RadioTxSection::render(const PanelView &view) {
    const QString method = view.values.value(u"method"_s).toString();
    // With "Serial Bytes" the format and command rows show, the baud rate can be changed and the
    // invert box is hidden; with another method it is the other way round.
    const bool bytes = method == "Serial Bytes"_L1;
    const bool editable = view.editable();
    _method->showChoices(withCurrent(methodChoices(), view.values.value(u"method"_s)));
    _port->showChoices(withCurrent(portChoices(view.ports), view.values.value(u"port"_s)));
    _baud->showChoices(withCurrent(baudChoices(), view.values.value(u"baud"_s)));
    _format->showChoices(withCurrent(formatChoices(), view.values.value(u"format"_s)));
    _timeout->showChoices(withCurrent(timeoutChoices(), view.values.value(u"timeoutSeconds"_s)));
    _hang->showChoices(withCurrent(hangChoices(), view.values.value(u"hangMs"_s)));
    // These share one rule, whether their row is visible or not, so a row that appears after a
    // change of method already has the right state.
    for (QWidget *control :
         {static_cast<QWidget *>(_method), static_cast<QWidget *>(_port), static_cast<QWidget *>(_format),
          static_cast<QWidget *>(_timeout), static_cast<QWidget *>(_hang), static_cast<QWidget *>(_invert),
          static_cast<QWidget *>(_onCommand), static_cast<QWidget *>(_offCommand)})
        control->setEnabled(editable);
    // The baud rate stays visible for every method but can be changed only when bytes are sent.
    _baud->setEnabled(editable && bytes);

    _status->setText(statusLine(view.connected, view.connectedPortLabel));
    _refresh->setEnabled(!view.busy);
    // This button and Disconnect take turns: exactly one of them is meant to show, depending on
    // the connection.
    _saveAndConnect->setVisible(!view.connected);
    // Connecting needs a chosen port, so an empty port value keeps the button disabled even when
    // the panel is idle.
    _saveAndConnect->setEnabled(!view.busy && !view.values.value(u"port"_s).toString().isEmpty());
    _disconnect->setVisible(view.connected);
    _disconnect->setEnabled(!view.busy);
    _noPorts->setVisible(view.ports.isEmpty());
    _connectedHint->setVisible(view.connected);

    {
        // Without the blocker, a changed value would emit toggled and send valueChosen back to the
        // owner in the middle of its render.
        const QSignalBlocker blocker(_invert);
        _invert->setChecked(view.values.value(u"invert"_s).toBool());
    }
    // Hiding goes through the form so that a row's label disappears with its field and no gap
    // remains.
    _form->setRowVisible(_invert, !bytes);
    _form->setRowVisible(_format, bytes);
    _form->setRowVisible(_onCommand, bytes);
    _form->setRowVisible(_offCommand, bytes);
    _form->setRowVisible(_commandHint, bytes);
    _commandHint->setText(commandHint(view.values.value(u"format"_s).toString()));
    // The fields keep the user's text and cursor; only a different text replaces them.
    if (_onCommand->text() != view.onCommand)
        _onCommand->setText(view.onCommand);
    // Setting the same text again would move the cursor to the end while the user types in the
    // middle.
    if (_offCommand->text() != view.offCommand)
        _offCommand->setText(view.offCommand);

    const QString label = testLabel(view.testing, view.keyed);
    _test->setText(label);
    _test->setAccessibleName(label);
    // The click has already flipped the checkable button by itself; this brings it back to what
    // the view reports.
    _test->setChecked(view.testing);
    // The test is offered only with a connection and no action running, much as toggleTest
    // requires for a start.
    _test->setEnabled(view.connected && !view.busy);
    _radioStatus->setText(radioStatus(view.timedOut, view.keyed));
}

} // namespace ostrel
