/*
 * Lays out the receive trigger and COS settings as a form, with status lines below. Data goes in
 * through render(), which fills the widgets from a PanelView, and comes out as signals when the
 * user picks something. The section stores no settings itself, so the next render shows whatever
 * the view holds, whether or not a pick was adopted.
 */
#include "app/screens/radio_rx_section.h"

#include "app/screens/plain_label.h"
#include "app/screens/radio_choice_box.h"

#include <QFormLayout>
#include <QVBoxLayout>

namespace ostrel {

using namespace Qt::StringLiterals;
using namespace radio_panel;

RadioRxSection::RadioRxSection(QWidget *parent) : QWidget(parent) {
    setObjectName(u"radioRxSection"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Must exist before the first _choice() call, which adds its row to it.
    _form = new QFormLayout;
    _form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    column->addLayout(_form);

    // Kept out of _cosControls because it has its own signal and a different rule for being
    // enabled.
    _trigger = _choice(u"trigger"_s, tr("Receive trigger"));
    connect(_trigger, &RadioChoiceBox::chosen, this,
            [this](const QVariant &value) { Q_EMIT triggerChosen(value.toString()); });
    _signal = _choice(u"cosSignal"_s, tr("COS signal line"));
    _cosPort = _choice(u"cosPort"_s, tr("COS COM port"));
    _activeState = _choice(u"cosActiveHigh"_s, tr("COS active state"));
    _attack = _choice(u"attackMs"_s, tr("Activation time"));
    _release = _choice(u"releaseMs"_s, tr("Deactivation time"));
    _antiTrip = _choice(u"antiTripMs"_s, tr("Squelch anti-trip"));
    // This list drives both the shared signal connection below and the enabling in render(), so a
    // new COS setting belongs in it.
    _cosControls = {_signal, _cosPort, _activeState, _attack, _release, _antiTrip};
    for (RadioChoiceBox *box : std::as_const(_cosControls)) {
        // Drops the six characters of "radio_" that addRow() puts before the key: "radio_attackMs"
        // gives "attackMs". The prefix and this number must change together.
        const QString key = box->objectName().mid(6);
        connect(box, &RadioChoiceBox::chosen, this,
                [this, key](const QVariant &value) { Q_EMIT valueChosen(key, value); });
    }

    _inputs = plainLabel(this);
    _inputs->setObjectName(u"radioInputLines"_s);
    _form->addRow(_inputs);
    _cos = plainLabel(this);
    _cos->setObjectName(u"radioCosLine"_s);
    _form->addRow(_cos);
    _note = plainLabel(this);
    _note->setObjectName(u"radioRxNote"_s);
    _note->setWordWrap(true);
    _note->setForegroundRole(QPalette::PlaceholderText);
    _form->addRow(_note);
    column->addStretch(1);
}

RadioChoiceBox *RadioRxSection::_choice(const QString &key, const QString &label) {
    return RadioChoiceBox::addRow(_form, key, label, this);
}

void RadioRxSection::render(const PanelView &view) {
    _trigger->showChoices(withCurrent(triggerChoices(), view.trigger));
    // The trigger may be changed while connected; the COS settings below also require that there
    // is no connection.
    _trigger->setEnabled(!view.busy);
    // The keys read here must be those given to _choice() in the constructor, since valueChosen
    // reports picks under the same names.
    _signal->showChoices(withCurrent(cosSignalChoices(), view.values.value(u"cosSignal"_s)));
    // A saved port that is now missing stays selected as an extra row, and an empty one selects
    // "Use Radio TX port".
    _cosPort->showChoices(withCurrent(cosPortChoices(view.ports), view.values.value(u"cosPort"_s)));
    _activeState->showChoices(withCurrent(cosActiveChoices(), view.values.value(u"cosActiveHigh"_s)));
    _attack->showChoices(withCurrent(attackChoices(), view.values.value(u"attackMs"_s)));
    _release->showChoices(withCurrent(releaseChoices(), view.values.value(u"releaseMs"_s)));
    _antiTrip->showChoices(withCurrent(antiTripChoices(), view.values.value(u"antiTripMs"_s)));
    for (RadioChoiceBox *box : std::as_const(_cosControls))
        box->setEnabled(view.editable());
    // The port, level and times stay in view to be set up before "cos" is chosen.
    _form->setRowVisible(_signal, view.trigger == "cos"_L1);
    _inputs->setText(inputLines(view.state));
    _cos->setText(cosLine(view.state));
    _note->setText(rxNote(view.connected));
}

} // namespace ostrel
