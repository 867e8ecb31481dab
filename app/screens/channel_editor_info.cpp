/*
 * Builds one information section and later refills only its framed box. The constructor lays out
 * the heading, description, box and optional button once, then calls setEntries() with no lines so
 * that the box starts with its empty text. Later setEntries() calls replace the box's labels when
 * the list has changed.
 */
#include "app/screens/channel_editor_info.h"

#include "app/screens/desktop_theme.h"
#include "app/screens/plain_label.h"
#include "app/screens/tap_frame.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

ChannelEditorInfo::ChannelEditorInfo(const QString &title, const QString &description,
                                     const QString &buttonLabel, std::function<void()> onButton,
                                     QWidget *parent)
    : QWidget(parent), _title(title) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *heading = plainLabel(title, this);
    heading->setObjectName(QStringLiteral("infoTitle"));
    heading->setFont(desktopFont(TextRole::TitleSmall, this));
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto *text = plainLabel(description, this);
    text->setObjectName(QStringLiteral("infoDescription"));
    text->setWordWrap(true);
    text->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(text);

    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("infoBox"));
    frame->setFrameShape(QFrame::StyledPanel);
    _box = new QVBoxLayout(frame);
    _box->setContentsMargins(12, 10, 12, 10);
    layout->addWidget(frame);

    // With an empty label no button is made: onButton is dropped and button() stays null, so
    // callers must check it.
    if (!buttonLabel.isEmpty()) {
        _button = new QPushButton(buttonLabel, this);
        _button->setObjectName(QStringLiteral("infoButton"));
        _button->setAccessibleName(buttonLabel);
        connect(_button, &QPushButton::clicked, this, [onButton = std::move(onButton)] {
            // Calling an empty std::function would throw, and onButton defaults to one.
            if (onButton)
                onButton();
        });
        auto *row = new QHBoxLayout;
        row->addWidget(_button);
        row->addStretch(1);
        layout->addLayout(row);
    }
    // Takes up spare height so that the section stays at the top.
    layout->addStretch(1);
    setEntries({});
}

// The whole title is lowercased: "Channel Links" gives "No channel links configured."
QString ChannelEditorInfo::emptyText(const QString &title) {
    return tr("No ") + title.toLower() + tr(" configured.");
}

void ChannelEditorInfo::setEntries(const QStringList &entries) {
    // _entries starts empty, so without _built the constructor's first call would look unchanged
    // and leave the box blank.
    if (_built && entries == _entries)
        return;
    _built = true;
    _entries = entries;
    clearRebuiltLayout(_box);
    if (entries.isEmpty()) {
        // Made without a parent; adding it to the box's layout gives it to the frame.
        auto *empty = plainLabel(emptyText(_title));
        empty->setObjectName(QStringLiteral("infoEmpty"));
        empty->setWordWrap(true);
        _box->addWidget(empty);
        return;
    }
    for (const QString &entry : entries) {
        auto *line = plainLabel(entry);
        line->setObjectName(QStringLiteral("infoEntry"));
        line->setWordWrap(true);
        _box->addWidget(line);
    }
}

} // namespace ostrel
