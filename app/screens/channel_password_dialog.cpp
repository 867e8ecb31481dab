/*
 * Asks for a channel password in a modal dialog and returns the text to a waiting coroutine. ask()
 * opens the dialog without blocking and then waits on a latch. Enter and "Join" both go through
 * _join(), which stores the text and accepts; "Cancel" rejects with nothing stored. The finished
 * handler copies the answer out of the dialog before it releases the latch, because the dialog
 * deletes itself on closing.
 */
#include "app/screens/channel_password_dialog.h"

#include "app/core/latch.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/responsive_layout.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace ostrel {

ChannelPasswordDialog::ChannelPasswordDialog(const QString &message, QWidget *context, bool refused)
    : QDialog(context ? context->window() : nullptr), _field(new QLineEdit(this)) {
    setObjectName(QStringLiteral("channelPasswordDialog"));
    setWindowTitle(tr("Channel password"));
    setModal(true);

    auto *title = plainLabel(tr("Channel password"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    title->setFont(desktopFont(TextRole::TitleLarge, this));
    auto *label = plainLabel(message, this);
    label->setObjectName(QStringLiteral("channelPasswordLabel"));
    label->setWordWrap(true);
    label->setBuddy(_field);
    // Kept as a property as well as a colour, so the refused state can be read from the label
    // itself.
    label->setProperty("refused", refused);
    if (refused) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, DesktopColors::of(palette).error);
        label->setPalette(palette);
    }

    _field->setObjectName(QStringLiteral("channelPasswordField"));
    _field->setEchoMode(QLineEdit::Password);
    _field->setMaxLength(maxLength);
    _field->setAccessibleName(message);
    _field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    connect(_field, &QLineEdit::returnPressed, this, &ChannelPasswordDialog::_join);

    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("channelPasswordCancel"));
    auto *join = new QPushButton(tr("Join"));
    join->setObjectName(QStringLiteral("channelPasswordJoin"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(join, &QPushButton::clicked, this, &ChannelPasswordDialog::_join);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(label);
    layout->addWidget(_field);
    layout->addSpacing(6);
    layout->addWidget(new ResponsiveActions({cancel, join}, this));
    // Stays within a narrow window: 320 wide gives a minimum of 296, while 384 or more gives 360.
    setMinimumWidth(qMin(360, context ? context->window()->width() - 24 : 360));
    DesktopBack::attachModal(this);
}

void ChannelPasswordDialog::_join() {
    // Stored before accept(), because accepting emits finished and that handler reads answer()
    // straight away.
    _answer = _field->text();
    accept();
}

QCoro::Task<std::optional<QString>> ChannelPasswordDialog::ask(QWidget *context, QString message,
                                                               bool refused) {
    auto *dialog = new ChannelPasswordDialog(message, context, refused);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Settled by the answer, or by the dialog going away with its window.
    Latch answered;
    // Shared with the handler, so the result outlives the dialog. It starts empty, which is what
    // the caller gets if the dialog is destroyed before it finishes.
    auto answer = std::make_shared<std::optional<QString>>();
    connect(dialog, &QDialog::finished, answered.context(), [dialog, answered, answer] {
        *answer = dialog->answer();
        answered.release();
    });
    // Without this second release, a dialog destroyed along with its parent window could leave the
    // coroutine waiting forever.
    answered.releaseOn(dialog, &QObject::destroyed);
    dialog->open();
    dialog->field()->setFocus();
    co_await answered.wait();
    const std::optional<QString> result = *answer;
    co_return result;
}

} // namespace ostrel
