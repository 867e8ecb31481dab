/*
 * Counts taps on a card to show or hide one line of text. The action set in the constructor leads
 * to tap(), which alone changes the count and the revealed flag and then updates the label from
 * them.
 */
#include "app/screens/diagnostics_gate.h"

#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

DiagnosticsGate::DiagnosticsGate(QWidget *parent)
    : TapFrame(parent), _line(plainLabel(unavailableText(), this)) {
    setObjectName(QStringLiteral("diagnosticsGate"));
    setFrameShape(QFrame::StyledPanel);
    auto *title = plainLabel(tr("Diagnostics"), this);
    title->setFont(desktopFont(TextRole::TitleSmall, this));
    _line->setObjectName(QStringLiteral("diagnosticsLine"));
    _line->setWordWrap(true);
    _line->setForegroundRole(QPalette::PlaceholderText);
    _line->hide();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 12, 10);
    layout->setSpacing(4);
    layout->addWidget(title);
    layout->addWidget(_line);
    setAccessibleName(tr("Diagnostics"));
    setActions([this] { tap(); });
}

QString DiagnosticsGate::unavailableText() {
    return tr("Diagnostics are not available on this platform.");
}

void DiagnosticsGate::tap() {
    // The count stays at 5 while the line is shown. Tap 6 hides it and resets the count, so tap 11
    // reveals it again.
    if (_revealed) {
        _revealed = false;
        _taps = 0;
    } else if (++_taps >= kTaps) {
        _revealed = true;
    }
    _line->setVisible(_revealed);
    // Screen readers get the text only while it is visible.
    setAccessibleDescription(_revealed ? unavailableText() : QString());
}

} // namespace ostrel
