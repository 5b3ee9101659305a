#pragma once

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    update::Gauge& m_model;
};

} // namespace atualizar::app
