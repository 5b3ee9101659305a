#pragma once

// The progress gauge `Gauge1` as a widget: a bar with its percentage over it.

#include "update/Gauge.h"

#include <QWidget>

namespace atualizar::app {

// Draws a Gauge: white track, orange filled part from the left, the percentage in white
// bold Calibri 16 px in the middle; a striped bar while the size of the work is unknown.
class GaugeWidget final : public QWidget {
    Q_OBJECT
public:
    explicit GaugeWidget(update::Gauge& model, QWidget* parent);

    update::Gauge& model() { return m_model; }

    // Schedules a repaint when what is drawn changed: the percentage or the busy state.
    // A transfer moves the model on every block; the bar changes a hundred times at most.
    void modelChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    update::Gauge& m_model;
    int m_shownPercent = -1;
    bool m_shownBusy = false;
};

} // namespace atualizar::app
