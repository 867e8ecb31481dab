#pragma once

#include <QString>
#include <qcorotask.h>

class QWidget;

namespace ostrel {

// Asks for one picture file, starting in the Pictures folder; "" when none
// was chosen. `patterns` is the name filter's list ("*.jpg *.png").
QCoro::Task<QString> chooseImageFile(QWidget *parent, QString title, QString objectName, QString patterns);

} // namespace ostrel
