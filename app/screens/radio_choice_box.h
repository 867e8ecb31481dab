#pragma once

#include "app/screens/radio_panel_presentation.h"

#include <QComboBox>

class QFormLayout;

namespace ostrel {

// A settings dropdown of the radio panel: shows its entries and the current
// value, and tells which value the user picked (not when the panel sets it).
class RadioChoiceBox : public QComboBox {
    Q_OBJECT
public:
    RadioChoiceBox(const QString &accessibleName, QWidget *parent = nullptr);
    // A labelled row of `form`, named "radio_" + the setting's key.
    static RadioChoiceBox *addRow(QFormLayout *form, const QString &key, const QString &label,
                                  QWidget *parent);

    // Rebuilt only when the entries change, so an open list stays as it is.
    void showChoices(const radio_panel::ShownChoices &shown);
    QVariant currentValue() const;

Q_SIGNALS:
    void chosen(const QVariant &value);

private:
    radio_panel::ShownChoices _shown;
};

} // namespace ostrel
