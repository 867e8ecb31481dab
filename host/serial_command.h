#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ostrel::host {

// A PTT command as entered, in "HEX" or "ASCII"; nothing when it does not parse.
std::optional<QByteArray> parseSerialCommand(const QString &format, const QString &command);

// 1 to 32 characters, a letter first, letters and digits only.
bool isValidSerialPortName(const QString &name);

} // namespace ostrel::host
