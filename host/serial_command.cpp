/*
 * Turns typed serial commands into bytes, checks port names and sets the order of port lists.
 * Empty, overlong or malformed commands and unknown formats give nothing, so a caller can check
 * and convert in one step. The functions keep no state between calls.
 */
#include "host/serial_command.h"

#include "host/radio_serial_io.h"

#include <algorithm>

namespace ostrel::host {

namespace {
constexpr qsizetype kMaxAsciiBytes = 256;
constexpr qsizetype kMaxHexDigits = 512;

bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
} // namespace

std::optional<QByteArray> parseSerialCommand(const QString &format, const QString &command) {
    if (format == QLatin1String("ASCII")) {
        QByteArray bytes = command.toUtf8();
        // The limit counts UTF-8 bytes, so an accented letter can use two. Spaces are kept as
        // typed.
        if (bytes.isEmpty() || bytes.size() > kMaxAsciiBytes)
            return std::nullopt;
        return bytes;
    }
    if (format != QLatin1String("HEX"))
        return std::nullopt;
    // Only the lower-case prefixes are separators; "0X" stays and fails below.
    QString digits = command;
    digits.remove(QStringLiteral("0x"));
    digits.remove(QStringLiteral("\\x"));
    digits.removeIf([](QChar c) { return c.isSpace() || c == u','; });
    if (digits.isEmpty() || digits.size() > kMaxHexDigits)
        return std::nullopt;
    // Needed because fromHex() skips characters that are not hex digits instead of failing.
    if (!std::all_of(digits.cbegin(), digits.cend(), [](QChar c) {
            return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        }))
        return std::nullopt;
    // The zero pads the joined digits, not each group: "123" gives the bytes 01 23, while "0x1
    // 0x2" joins to "12" and gives the single byte 12.
    if (digits.size() % 2 != 0)
        digits.prepend(u'0');
    return QByteArray::fromHex(digits.toLatin1());
}

bool isValidSerialPortName(const QString &name) {
    if (name.isEmpty() || name.size() > 32 || !isAsciiLetter(name.front()))
        return false;
    return std::all_of(name.cbegin(), name.cend(),
                       [](QChar c) { return isAsciiLetter(c) || isAsciiDigit(c); });
}

void sortSerialPorts(QList<RadioSerialPort> &ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const RadioSerialPort &a, const RadioSerialPort &b) {
        if (a.name.size() != b.name.size())
            return a.name.size() < b.name.size();
        return a.name.toUtf8() < b.name.toUtf8();
    });
}

} // namespace ostrel::host
