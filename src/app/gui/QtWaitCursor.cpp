/*
 * Pushes and pops Qt's override cursor stack, so each show() needs its own restore().
 */
#include "app/gui/QtWaitCursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace atualizar::app {

void QtWaitCursor::show() {
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void QtWaitCursor::restore() {
    QGuiApplication::restoreOverrideCursor();
}

} // namespace atualizar::app
