/*
 * Keeps a stack of back handlers, of which only the newest is asked. add returns the id that
 * remove needs, and changed is emitted when the stack gains its first handler or loses its last.
 * attachModal puts a dialog on the nearest stack above it until the dialog closes.
 */
#include "app/screens/desktop_back.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

namespace ostrel {

DesktopBack::DesktopBack(QObject *parent) : QObject(parent) {
    setObjectName(QStringLiteral("desktopBack"));
}

int DesktopBack::add(Handler handler) {
    const int id = _nextId++;
    _handlers.append({id, std::move(handler)});
    if (_handlers.size() == 1)
        Q_EMIT changed(true);
    return id;
}

void DesktopBack::remove(int id) {
    const qsizetype before = _handlers.size();
    _handlers.removeIf([id](const auto &entry) { return entry.first == id; });
    // The earlier size keeps a repeated removal on an empty stack from emitting again.
    if (before > 0 && _handlers.isEmpty())
        Q_EMIT changed(false);
}

bool DesktopBack::handleBack() {
    if (_handlers.isEmpty())
        return false;
    // Copied: the handler usually removes itself.
    const Handler handler = _handlers.constLast().second;
    // A false result is final: older handlers are not tried.
    return handler && handler();
}

DesktopBack *DesktopBack::of(const QWidget *context) {
    // The search starts at the context itself and climbs, so the nearest stack wins.
    for (const QObject *object = context; object; object = object->parent()) {
        if (auto *back = object->findChild<DesktopBack *>(QString(), Qt::FindDirectChildrenOnly))
            return back;
    }
    return nullptr;
}

void DesktopBack::attachModal(QDialog *dialog) {
    DesktopBack *back = of(dialog);
    if (!back)
        return;
    QPointer<QDialog> guard(dialog);
    const int id = back->add([guard] {
        if (!guard)
            return false;
        guard->reject();
        return true;
    });
    QPointer<DesktopBack> owner(back);
    auto detach = [owner, id] {
        if (owner)
            owner->remove(id);
    };
    QObject::connect(dialog, &QDialog::finished, back, detach);
    // A dialog deleted without closing never emits finished, so destruction detaches too. When
    // both happen, the second removal finds no such id.
    QObject::connect(dialog, &QObject::destroyed, back, detach);
}

} // namespace ostrel
