#pragma once

// The window's gauge as the benchmarks use it: the model, the real gauge widget on screen
// bound as the window binds it, the event pump the work events call, `TamanhoTotal` and the
// handlers that move the gauge.

#include "app/gui/GaugeWidget.h"
#include "core/Ports.h"
#include "update/Gauge.h"
#include "update/TransferProgress.h"

#include <QApplication>

namespace atualizar::bench {

class QtPump final : public IMessagePump {
public:
    void processMessages() override { QApplication::processEvents(); }
};

struct LiveGauge {
    LiveGauge() {
        bar.resize(284, 25);
        bar.show();
        gauge.setOnChanged([this] { bar.modelChanged(); });
        // On screen before the work starts: its first paint (fonts) is not the work's.
        bar.repaint();
        QApplication::processEvents();
    }
    LiveGauge(const LiveGauge&) = delete;
    LiveGauge& operator=(const LiveGauge&) = delete;

    update::Gauge gauge;
    app::GaugeWidget bar{gauge, nullptr};
    QtPump pump;
    update::TamanhoTotal total;
    update::TransferProgress handlers{gauge, pump, total};
};

} // namespace atualizar::bench
