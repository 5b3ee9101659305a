#pragma once

// The flat coloured command button of the main window.

#include <QColor>
#include <QPushButton>

namespace atualizar::app {

// The flat coloured command button of the main window: a face of one colour, white text
// with a one-pixel dark shadow, a hand cursor, no theme styling, and a lighter face while
// the mouse is over it (hot tracking).
class FlatButton final : public QPushButton {
    Q_OBJECT
public:
    FlatButton(const QString& objectName, const QString& caption, const QColor& face, QWidget* parent);

    QColor faceColor() const { return m_face; }
    bool hot() const { return m_hot; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor m_face;
    bool m_hot = false;
};

} // namespace atualizar::app
