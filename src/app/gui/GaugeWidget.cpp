/*
 * Draws a progress model as a bar with a percentage, or as a hatched area while it is busy.
 * modelChanged drops repeated values and spaces its repaints by kFrameMs; paintEvent reads the
 * model afresh, so a delayed frame shows the latest state.
 */
#include "app/gui/GaugeWidget.h"

#include <QPainter>

namespace atualizar::app {

namespace {
const QColor kOrange(255, 128, 0);
}

GaugeWidget::GaugeWidget(update::Gauge& model, QWidget* parent) : QWidget(parent), m_model(model) {
    QFont f(QStringLiteral("Calibri"));
    f.setPixelSize(16);
    f.setBold(true);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kOrange);
    setPalette(pal);
    m_nextFrame.setSingleShot(true);
    connect(&m_nextFrame, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void GaugeWidget::modelChanged() {
    if (m_model.percent() == m_shownPercent && m_model.busy() == m_shownBusy)
        return;
    m_shownPercent = m_model.percent();
    m_shownBusy = m_model.busy();
    // Before the first paint the clock is invalid, and a full frame counts as elapsed so that the
    // update is requested at once.
    const qint64 since = m_painted.isValid() ? m_painted.elapsed() : kFrameMs;
    if (since >= kFrameMs)
        update();
    else if (!m_nextFrame.isActive())
        m_nextFrame.start(static_cast<int>(kFrameMs - since));
}

void GaugeWidget::paintEvent(QPaintEvent*) {
    m_painted.start();
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (m_model.busy()) {
        p.fillRect(rect(), QBrush(kOrange, Qt::BDiagPattern));
        return;
    }
    const int percent = m_model.percent();
    // Rounds down: 250 pixels at 33% fill 82. Both text clips below meet at this column.
    const int filled = width() * percent / 100;
    p.fillRect(QRect(0, 0, filled, height()), kOrange);
    // The text is white over the filled part and orange over the white track, so it reads
    // at any percentage.
    const QString text = QStringLiteral("%1%").arg(percent);
    p.setFont(font());
    p.setClipRect(QRect(0, 0, filled, height()));
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text);
    p.setClipRect(QRect(filled, 0, width() - filled, height()));
    p.setPen(kOrange);
    p.drawText(rect(), Qt::AlignCenter, text);
}

} // namespace atualizar::app
