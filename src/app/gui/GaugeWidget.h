#pragma once

// The progress gauge `Gauge1` as a widget: a bar with its percentage over it.

#include "update/Gauge.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace atualizar::app {

// Draws a Gauge: white track, orange filled part from the left, the percentage in white
// bold Calibri 16 px in the middle; a striped bar while the size of the work is unknown.
class GaugeWidget final : public QWidget {
    Q_OBJECT
public:
    explicit GaugeWidget(update::Gauge& model, QWidget* parent);

    update::Gauge& model() { return m_model; }

    // Schedules a repaint when what is drawn changed: the percentage or the busy state. A
    // transfer moves the model on every block; the bar is drawn at most every kFrameMs (what
    // changed sooner is drawn when that time is up), so that a fast transfer spends its time
    // on the transfer, not on a hundred repaints a screen shows as a blur.
    void modelChanged();

    static constexpr int kFrameMs = 40;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    update::Gauge& m_model;
    int m_shownPercent = -1;
    bool m_shownBusy = false;
    QElapsedTimer m_painted; // since the last paint
    QTimer m_nextFrame;      // the repaint of a change that came within a frame of the last
};

} // namespace atualizar::app
