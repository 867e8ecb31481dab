/*
 * Supplies the wording and the dropdown offers of the radio panel as functions that keep no state
 * and touch no widgets. The choice functions pair an untranslated stored value with a label for
 * the user, and withCurrent() merges such a list with the present setting to give the rows and the
 * selected index. The status functions turn flags or the serial state map into lines of text,
 * reading missing entries as off or low.
 */
#include "app/screens/radio_panel_presentation.h"

#include <QCoreApplication>

namespace ostrel::radio_panel {

using namespace Qt::StringLiterals;

namespace {

// Free functions have no class to take a translation context from, so all texts here are looked up
// under this one name. Renaming it would detach the existing translations.
QString tr(const char *text) {
    return QCoreApplication::translate("RadioTxControlPanel", text);
}

// With the unit "ms", 100 becomes "100 ms", and 0 becomes "Immediate" if the flag is set,
// otherwise "0 ms".
Choices numbers(std::initializer_list<int> values, const QString &unit, bool zeroIsImmediate) {
    Choices choices;
    for (int value : values) {
        const QString label =
            value == 0 && zeroIsImmediate ? tr("Immediate") : QString::number(value) + u' ' + unit;
        choices.append({value, label});
    }
    return choices;
}

// Only a real boolean counts: a missing key, the number 1 or the string "true" all give false.
bool isTrueIn(const QVariantMap &map, const QString &key) {
    const QVariant value = map.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QString level(const QVariantMap &state, const QString &key) {
    return isTrueIn(state, key) ? tr("High") : tr("Low");
}

// The first row carries an empty port name, so a setting without a port selects it and is not
// marked as undetected.
Choices withPorts(const QString &emptyLabel, const QList<PortEntry> &ports) {
    Choices choices{{QString(), emptyLabel}};
    for (const PortEntry &port : ports)
        choices.append({port.name, port.label});
    return choices;
}

} // namespace

// The result always has a selected row. With attackChoices() and a current value of 300, row 3 is
// selected and the list is unchanged; a value of 250 matches none of the six offers and is
// appended as "250 (not detected)" in row 6. This keeps a saved value visible when its port is
// unplugged or it is no longer offered.
ShownChoices withCurrent(const Choices &offered, const QVariant &current) {
    ShownChoices shown{offered, -1};
    for (qsizetype i = 0; i < offered.size(); ++i) {
        if (Choice::sameValue(offered.at(i).value, current)) {
            shown.current = int(i);
            return shown;
        }
    }
    shown.entries.append({current, current.toString() + tr(" (not detected)")});
    shown.current = int(shown.entries.size() - 1);
    return shown;
}

Choices methodChoices() {
    return {{u"RTS"_s, tr("RTS - Ready To Send")},
            {u"DTR"_s, tr("DTR - Data Terminal Ready")},
            {u"Serial Bytes"_s, tr("Serial bytes - Arduino / Custom")}};
}

Choices portChoices(const QList<PortEntry> &ports) {
    return withPorts(tr("Select a COM port"), ports);
}

Choices baudChoices() {
    return numbers({1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200}, tr("baud"), false);
}

Choices formatChoices() {
    return {{u"HEX"_s, tr("HEX - raw bytes")}, {u"ASCII"_s, tr("ASCII - text commands")}};
}

Choices timeoutChoices() {
    return numbers({60, 120, 180, 300, 600}, tr("seconds"), false);
}

Choices hangChoices() {
    return numbers({0, 100, 200, 300, 500, 1000, 1500, 2000, 3000, 5000}, tr("ms"), true);
}

Choices triggerChoices() {
    return {{u"manual"_s, tr("Manual")},
            {u"vox"_s, tr("VOX - audio level")},
            {u"cos"_s, tr("Serial COS - squelch input")}};
}

Choices cosSignalChoices() {
    return {{u"CTS"_s, u"CTS"_s}, {u"DSR"_s, u"DSR"_s}, {u"DCD"_s, u"DCD"_s}};
}

Choices cosPortChoices(const QList<PortEntry> &ports) {
    return withPorts(tr("Use Radio TX port"), ports);
}

// The values are booleans, which are compared by their texts "true" and "false", so a setting
// stored as a boolean finds its row.
Choices cosActiveChoices() {
    return {{true, tr("High")}, {false, tr("Low")}};
}

Choices attackChoices() {
    return numbers({0, 100, 200, 300, 500, 1000}, tr("ms"), true);
}

Choices releaseChoices() {
    return numbers({0, 100, 200, 300, 500, 1000, 2000, 5000}, tr("ms"), true);
}

// Shares the activation list, so a change to those times alters this dropdown as well.
Choices antiTripChoices() {
    return attackChoices();
}

QString statusLine(bool connected, const QString &portLabel) {
    return connected ? tr("Connected: ") + portLabel : tr("Not connected");
}

QString noPortsHint() {
    return tr("No COM ports detected. Connect a USB serial adapter and refresh.");
}

QString connectedHint() {
    return tr("Disconnect before editing the saved serial settings.");
}

// Any format other than "ASCII" gets the hex example.
QString commandHint(const QString &format) {
    if (format == "ASCII"_L1)
        return tr("Text is sent exactly as entered, encoded as UTF-8.");
    return tr("Example: 01 or FE FE A2 E0 1C 00 01 FD. Commands must match your interface.");
}

QString testNote() {
    return tr("PTT Test keys the radio without audio. Automatic radio TX pauses during the test.");
}

// Both flags are needed: a test that has started but has not keyed the radio still shows the plain
// label.
QString testLabel(bool testing, bool keyed) {
    return testing && keyed ? tr("PTT Test: ON \u2014 Stop") : tr("PTT Test");
}

// A timeout wins over pttActive, so the line reads OFF with the reason even if that flag is still
// set.
QString radioStatus(bool timedOut, bool pttActive) {
    if (timedOut)
        return tr("Radio PTT: OFF \u2014 Disabled \u00b7 TOT");
    return pttActive ? tr("Radio PTT: ON") : tr("Radio PTT: OFF");
}

QString inputLines(const QVariantMap &state) {
    return tr("CTS: ") + level(state, u"cts"_s) + tr("   DSR: ") + level(state, u"dsr"_s) + tr("   DCD: ") +
           level(state, u"dcd"_s);
}

// Arming is checked first, so a "cosActive" left in the state is not shown while monitoring is
// off.
QString cosLine(const QVariantMap &state) {
    if (!isTrueIn(state, u"cosArmed"_s))
        return tr("COS monitoring: Off");
    return tr("COS: ") + (isTrueIn(state, u"cosActive"_s) ? tr("Active") : tr("Idle"));
}

QString rxNote(bool connected) {
    return connected ? tr("COS shares the TX port or uses the selected dedicated adapter.")
                     : tr("Configure COS here, then save and connect in Radio TX control to enable it.");
}

QString connectBeforeCosText() {
    return tr("Connect the serial interface before enabling COS.");
}

QString triggerFailedText() {
    return tr("Cannot start the selected receive trigger. Check Audio settings.");
}

} // namespace ostrel::radio_panel
