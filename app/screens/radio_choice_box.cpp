/*
 * Keeps a combo box in step with a list of value and label pairs. The panel sets rows and
 * selection silently, while a user's pick is reported as the stored value behind the row. Rows and
 * _shown must match index by index, because values are looked up by row.
 */
#include "app/screens/radio_choice_box.h"

#include "app/screens/plain_label.h"

#include <QFormLayout>
#include <QSignalBlocker>

namespace ostrel {

RadioChoiceBox::RadioChoiceBox(const QString &accessibleName, QWidget *parent) : QComboBox(parent) {
    setAccessibleName(accessibleName);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // This signal follows user action only, and also fires when the current row is picked again.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < _shown.entries.size())
            Q_EMIT chosen(_shown.entries.at(index).value);
    });
}

RadioChoiceBox *RadioChoiceBox::addRow(QFormLayout *form, const QString &key, const QString &label,
                                       QWidget *parent) {
    auto *box = new RadioChoiceBox(label, parent);
    box->setObjectName(QStringLiteral("radio_") + key);
    auto *caption = plainLabel(label, parent);
    caption->setBuddy(box);
    form->addRow(caption, box);
    return box;
}

void RadioChoiceBox::showChoices(const radio_panel::ShownChoices &shown) {
    const QSignalBlocker blocker(this);
    if (shown.entries != _shown.entries) {
        clear();
        for (const radio_panel::Choice &choice : shown.entries)
            addItem(choice.label);
    }
    _shown = shown;
    // Runs even when the entries are unchanged, so a pick the panel did not adopt is reset.
    setCurrentIndex(shown.current);
}

QVariant RadioChoiceBox::currentValue() const {
    const int index = currentIndex();
    return index >= 0 && index < _shown.entries.size() ? _shown.entries.at(index).value : QVariant();
}

} // namespace ostrel
