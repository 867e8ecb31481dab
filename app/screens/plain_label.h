#pragma once

#include <QLabel>

namespace ostrel {

// Screens show callsigns, channel names and messages from the network; QLabel
// would render such text as markup when it looks like HTML (and load images it
// names), so every label here takes its text as written.
inline QLabel *plainLabel(const QString &text = QString(), QWidget *parent = nullptr) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

inline QLabel *plainLabel(QWidget *parent) {
    return plainLabel(QString(), parent);
}

} // namespace ostrel
