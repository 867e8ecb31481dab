/*
 * Builds a vertically stacked page from a title, a notice derived from that title and an optional
 * detail line that takes up room only while it has text.
 */
#include "app/screens/page_placeholder.h"

#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"

#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {

QString PagePlaceholder::notAvailableText(const QString &title) {
    // A title of "Friends" gives "The Friends page is not available yet."
    return QObject::tr("The %1 page is not available yet.").arg(title);
}

PagePlaceholder::PagePlaceholder(const QString &title, QWidget *parent)
    : QWidget(parent), _notice(plainLabel(notAvailableText(title), this)), _detail(plainLabel(this)) {
    auto *heading = plainLabel(title, this);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->setFont(desktopFont(TextRole::TitleLarge, this));
    heading->setAlignment(Qt::AlignCenter);
    _notice->setObjectName(QStringLiteral("pageNotice"));
    _notice->setAlignment(Qt::AlignCenter);
    _notice->setWordWrap(true);
    _notice->setForegroundRole(QPalette::PlaceholderText);
    _detail->setObjectName(QStringLiteral("pageDetail"));
    _detail->setAlignment(Qt::AlignCenter);
    _detail->setWordWrap(true);
    _detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The detail starts empty, and a hidden widget takes no space in the layout.
    _detail->hide();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    // Spare height is shared 1:2 with the stretch below, so of 300 spare pixels about 100 go above
    // the heading and the text sits higher than centre.
    layout->addStretch(1);
    layout->addWidget(heading);
    layout->addWidget(_notice);
    layout->addWidget(_detail);
    layout->addStretch(2);
}

QString PagePlaceholder::text() const {
    return _notice->text();
}

void PagePlaceholder::setDetail(const QString &detail) {
    _detail->setText(detail);
    // An empty string clears the line and hides it again.
    _detail->setVisible(!detail.isEmpty());
}

QString PagePlaceholder::detail() const {
    return _detail->text();
}

} // namespace ostrel
