/*
 * Shows a card with an icon, a heading, a subtitle and one button. A static function turns three
 * flags into the texts and the dimming, and render() applies that model to the widgets and keeps a
 * copy. The button's text sits in a wrapping label inside it, so its size and accessible name are
 * handled explicitly. A click runs the function passed to the constructor.
 */
#include "app/screens/radio_gateway_entry.h"

#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// A push button whose text wraps instead of widening the page: the long text
// for other identities must fit a 360-wide window.
class WrappingButton : public QPushButton {
public:
    // Takes over a label created without a parent: from here on it is a child of the button and is
    // deleted with it.
    WrappingButton(QLabel *label, QWidget *parent) : QPushButton(parent), _label(label) {
        label->setParent(this);
        label->setWordWrap(true);
        label->setForegroundRole(QPalette::ButtonText);
        // Mouse events pass through the label, so a press on the text acts on the button.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 7, 12, 7);
        layout->addWidget(label);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // One line when there is room for it.
    QSize sizeHint() const override {
        const QMargins margins = layout()->contentsMargins();
        // Measured from the label, because the button's own text stays empty and the base class
        // would size for that. A text 200 pixels wide asks for 200 + 12 + 12 + 2 = 226.
        const int width =
            _label->fontMetrics().horizontalAdvance(_label->text()) + margins.left() + margins.right() + 2;
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    bool hasHeightForWidth() const override { return true; }
    // In a narrower space the label wraps and the layout reports the greater height that needs.
    int heightForWidth(int width) const override { return layout()->heightForWidth(width); }

private:
    QLabel *_label;
};

} // namespace

QString RadioGatewayEntry::title() {
    return tr("Radio TX Control");
}

RadioGatewayEntry::Model RadioGatewayEntry::model(bool gatewayIdentity, bool radioTxEnabled, bool connected) {
    Model model;
    // Decided first: without a gateway identity the other two flags have no effect on the card.
    if (!gatewayIdentity) {
        model.subtitle = tr("Switch to a -L Link or -R Repeater identity to configure Radio TX Control.");
        model.button = tr("Change to a -L Link or -R Repeater identity to use Radio TX Control.");
        model.dimmed = true;
        return model;
    }
    if (radioTxEnabled)
        model.subtitle = tr("Enabled") + (connected ? tr(" · USB radio connected") : QString());
    else if (connected)
        model.subtitle = tr("Configure serial RTS, DTR, byte commands, and COS detection.");
    else
        model.subtitle = tr("No radio interface connected. Open Radio TX Control to view its settings.");
    model.button = radioTxEnabled ? tr("Manage Radio TX Control") : tr("Configure Radio TX Control");
    return model;
}

// The button label has no parent yet because the wrapping button, created first thing in the body,
// adopts it.
RadioGatewayEntry::RadioGatewayEntry(std::function<void()> toggle, QWidget *parent)
    : QFrame(parent), _toggle(std::move(toggle)), _subtitle(plainLabel(this)), _buttonLabel(plainLabel()) {
    _button = new WrappingButton(_buttonLabel, this);
    setObjectName(QStringLiteral("radioGatewayEntry"));
    setFrameShape(QFrame::StyledPanel);
    auto *icon = plainLabel(this);
    icon->setPixmap(iconPixmap(QStringLiteral("cell_tower"), palette().color(QPalette::Highlight), 24,
                               devicePixelRatioF()));
    auto *heading = plainLabel(title(), this);
    heading->setFont(desktopFont(TextRole::TitleSmall, this));
    _subtitle->setObjectName(QStringLiteral("radioGatewaySubtitle"));
    _subtitle->setForegroundRole(QPalette::PlaceholderText);
    _subtitle->setWordWrap(true);
    _button->setObjectName(QStringLiteral("radioGatewayButton"));
    connect(_button, &QPushButton::clicked, this, [this] {
        // An empty function is allowed; the click then does nothing.
        if (_toggle)
            _toggle();
    });

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(heading);
    texts->addWidget(_subtitle);
    top->addLayout(texts, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 12, 10);
    layout->setSpacing(8);
    layout->addLayout(top);
    // The alignment keeps the button at its preferred width instead of stretching it across the
    // card.
    layout->addWidget(_button, 0, Qt::AlignLeft);
    setGraphicsEffect(new QGraphicsOpacityEffect(this));
    // Until the first real render the card shows the dimmed state for a non-gateway identity.
    render(model(false, false, false));
}

void RadioGatewayEntry::render(const Model &model) {
    _model = model;
    _subtitle->setText(model.subtitle);
    _buttonLabel->setText(model.button);
    // The new text went into the label, so the surrounding layout is told to ask the button for
    // its size again.
    _button->updateGeometry();
    _button->setAccessibleName(model.button);
    _button->setAccessibleDescription(title() + QStringLiteral(": ") + model.subtitle);
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect())) {
        effect->setOpacity(model.dimmed ? kDimmedOpacity : 1.0);
        // At full opacity the effect is switched off, so the card is painted directly instead of
        // through it.
        effect->setEnabled(model.dimmed);
    }
}

} // namespace ostrel
