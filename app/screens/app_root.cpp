#include "app/screens/app_root.h"

#include "bridge/method_channel.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace ostrel {
namespace {

QLabel *makeLabel(const QString &text, const QString &objectName, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QFont scaledFont(const QFont &base, double factor, bool bold) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

AppRoot::AppRoot(Setup setup, bridge::ChannelRegistry *registry, QWidget *parent)
    : QWidget(parent), _setup(std::move(setup)), _registry(registry) {
    setObjectName(QStringLiteral("appRoot"));

    auto *title = makeLabel(tr("Ostrel"), QStringLiteral("appTitle"), this);
    title->setFont(scaledFont(font(), 2.4, true));
    auto *tagline =
        makeLabel(tr("Push-to-talk voice for radio amateurs"), QStringLiteral("appTagline"), this);
    tagline->setForegroundRole(QPalette::PlaceholderText);

    auto *rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);

    auto *heading = makeLabel(tr("Service"), QStringLiteral("serviceHostHeading"), this);
    heading->setFont(scaledFont(font(), 1.0, true));
    const bool usable = _setup.serviceHostError.isEmpty();
    auto *host =
        makeLabel(usable ? _setup.serviceHost : _setup.serviceHostError,
                  usable ? QStringLiteral("serviceHostLabel") : QStringLiteral("serviceHostError"), this);

    auto *notice = makeLabel(tr("Signing in comes next: this version cannot sign in to the service yet."),
                             QStringLiteral("placeholderNotice"), this);
    notice->setForegroundRole(QPalette::PlaceholderText);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addStretch(2);
    layout->addWidget(title);
    layout->addWidget(tagline);
    layout->addSpacing(12);
    layout->addWidget(rule);
    layout->addSpacing(12);
    layout->addWidget(heading);
    layout->addWidget(host);
    layout->addSpacing(12);
    layout->addWidget(notice);
    layout->addStretch(3);
}

} // namespace ostrel
