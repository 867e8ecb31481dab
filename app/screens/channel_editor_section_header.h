#pragma once

#include <QPushButton>

#include <functional>

namespace ostrel {

// One of the channel editor's section titles: a full-width button that opens
// its section, with an arrow that shows whether it is the open one.
class ChannelEditorSectionHeader : public QPushButton {
    Q_OBJECT
public:
    ChannelEditorSectionHeader(const QString &title, bool open, std::function<void()> onTap,
                               QWidget *parent = nullptr);

    QString title() const { return _title; }
    bool isOpen() const { return _open; }
    void setOpen(bool open);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _update();

    QString _title;
    bool _open;
};

} // namespace ostrel
