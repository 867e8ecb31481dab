#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace ostrel::radio_panel {

inline constexpr QLatin1StringView kTxSection{"Radio TX Control"};
inline constexpr QLatin1StringView kRxSection{"Radio RX / COS"};

// One entry of a settings dropdown: the stored value and what the user reads.
struct Choice {
    QVariant value;
    QString label;
    friend bool operator==(const Choice &a, const Choice &b) {
        return a.label == b.label && sameValue(a.value, b.value);
    }
    // Stored settings come back from JSON as doubles, the offers are ints.
    static bool sameValue(const QVariant &a, const QVariant &b) { return a.toString() == b.toString(); }
};
using Choices = QList<Choice>;

// What a dropdown shows: the offers, plus the current value marked
// " (not detected)" when it is not among them, and the row of the current value.
struct ShownChoices {
    Choices entries;
    int current = -1;
    friend bool operator==(const ShownChoices &, const ShownChoices &) = default;
};
ShownChoices withCurrent(const Choices &offered, const QVariant &current);

// A detected port: its name and how it is shown.
struct PortEntry {
    QString name;
    QString label;
};

// Everything the two sections show.
struct PanelView {
    // The working copy of the serial settings.
    QVariantMap values;
    QString trigger;
    // The serial client's last state.
    QVariantMap state;
    QList<PortEntry> ports;
    QString connectedPortLabel;
    QString onCommand;
    QString offCommand;
    bool connected = false;
    bool busy = false;
    bool testing = false;
    bool keyed = false;
    bool timedOut = false;
    // The serial settings may change: neither connected nor busy.
    bool editable() const { return !connected && !busy; }
};

Choices methodChoices();
Choices portChoices(const QList<PortEntry> &ports);
Choices baudChoices();
Choices formatChoices();
Choices timeoutChoices();
Choices hangChoices();
Choices triggerChoices();
Choices cosSignalChoices();
Choices cosPortChoices(const QList<PortEntry> &ports);
Choices cosActiveChoices();
Choices attackChoices();
Choices releaseChoices();
Choices antiTripChoices();

QString statusLine(bool connected, const QString &portLabel);
QString noPortsHint();
QString connectedHint();
QString commandHint(const QString &format);
QString testNote();
QString testLabel(bool testing, bool keyed);
QString radioStatus(bool timedOut, bool pttActive);
QString inputLines(const QVariantMap &state);
QString cosLine(const QVariantMap &state);
QString rxNote(bool connected);
QString connectBeforeCosText();
QString triggerFailedText();

} // namespace ostrel::radio_panel
