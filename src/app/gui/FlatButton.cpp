/*
 * Paints a push button by hand from one base colour. The enter and leave handlers record the hover
 * state and request a repaint, and paintEvent picks the shade from that state.
 */
#include "app/gui/FlatButton.h"

#include <QPainter>

namespace atualizar::app {

FlatButton::FlatButton(const QString& objectName, const QString& caption, const QColor& face, QWidget* parent)
    : QPushButton(caption, parent), m_face(face) {
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(13);
    setFont(f);
    setAttribute(Qt::WA_Hover, true);
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor face = m_face;
    // Tested before hover, because a button held down with the mouse is normally hot too and would
    // otherwise turn lighter.
    if (isDown())
        face = m_face.darker(115);
    else if (m_hot)
        face = m_face.lighter(125);
    p.fillRect(rect(), face);
    if (hasFocus()) {
        p.setPen(QPen(QColor(255, 255, 255, 110), 1, Qt::DotLine));
        // drawRect reaches one pixel past the rectangle's width and height, so -3 leaves the same
        // two-pixel margin as 2 does.
        p.drawRect(rect().adjusted(2, 2, -3, -3));
    }
    p.setFont(font());
    p.setPen(QColor(42, 42, 42));
    p.drawText(rect().translated(1, 1), Qt::AlignCenter | Qt::TextWordWrap, text());
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, text());
}

void FlatButton::enterEvent(QEnterEvent* event) {
    m_hot = true;
    update();
    QPushButton::enterEvent(event);
}

void FlatButton::leaveEvent(QEvent* event) {
    m_hot = false;
    update();
    QPushButton::leaveEvent(event);
}

} // namespace atualizar::app
