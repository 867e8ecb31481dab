#pragma once

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;

namespace ostrel {

// The settings page's "Radio TX Control" card: what the radio gateway is doing
// and the button that opens its panel. Dimmed for identities that cannot run
// as a radio gateway.
class RadioGatewayEntry : public QFrame {
    Q_OBJECT
public:
    static constexpr double kDimmedOpacity = 0.48;

    struct Model {
        QString subtitle;
        QString button;
        bool dimmed = false;
        friend bool operator==(const Model &, const Model &) = default;
    };

    static QString title();
    static Model model(bool gatewayIdentity, bool radioTxEnabled, bool connected);

    RadioGatewayEntry(std::function<void()> toggle, QWidget *parent = nullptr);

    void render(const Model &model);
    const Model &current() const { return _model; }
    QLabel *subtitleLabel() const { return _subtitle; }
    QPushButton *button() const { return _button; }
    // The button's text, which wraps in a narrow window.
    QLabel *buttonLabel() const { return _buttonLabel; }

private:
    std::function<void()> _toggle;
    Model _model;
    QLabel *_subtitle;
    QLabel *_buttonLabel;
    QPushButton *_button = nullptr;
};

} // namespace ostrel
