#pragma once

#include <QDialog>
#include <QString>
#include <qcorotask.h>

#include <optional>

class QLineEdit;

namespace ostrel {

// "Channel password": one hidden field labelled with the gateway's message,
// "Cancel" and "Join". A message that refuses the password just given is
// shown in the error colour.
class ChannelPasswordDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int maxLength = 128;

    ChannelPasswordDialog(const QString &message, QWidget *context, bool refused = false);

    QLineEdit *field() const { return _field; }
    // The field's text after "Join" or Enter (possibly empty); nothing after
    // "Cancel", "Back" or dismissal.
    std::optional<QString> answer() const { return _answer; }

    // Shows the dialog over `context`'s window and completes with its answer.
    static QCoro::Task<std::optional<QString>> ask(QWidget *context, QString message, bool refused = false);

private:
    void _join();

    QLineEdit *_field;
    std::optional<QString> _answer;
};

} // namespace ostrel
