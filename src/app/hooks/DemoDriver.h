#pragma once

// The demo driver: presses the production button by itself and saves screenshots for scripts/demo.sh.

#include <QObject>
#include <QString>

namespace atualizar::app {

class TfrmMain;

// Drives the real window for the demonstration on a machine without a display: takes
// screenshots (each with a .txt beside it: the caption and the text of every named label and
// button, one "name<TAB>text" a line) and presses a button by itself. Enabled by ATUALIZAR_DEMO_SHOTS (folder of
// the screenshots); ATUALIZAR_DEMO_CLICK names the button to press after the first
// screenshot, ATUALIZAR_DEMO_FIRST names that screenshot ("antes" by default). Without a
// button to press the window closes itself after the screenshot.
// For the run benchmark, ATUALIZAR_DEMO_CLICK_TIME names a file that receives the moment of
// the click (nanoseconds of the monotonic clock, as std::chrono::steady_clock counts them);
// it enables the driver without screenshots when ATUALIZAR_DEMO_SHOTS is not set.
class DemoDriver final : public QObject {
    Q_OBJECT
public:
    // Attaches a driver to the window when the environment asks for one.
    static void attachIfRequested(TfrmMain& window);

private:
    DemoDriver(TfrmMain& window, QString folder, QString click, QString first, QString clickTime);
    void start();
    void shoot(const QString& name);
    void watchGauge();

    TfrmMain& m_window;
    QString m_folder;
    QString m_click;
    QString m_first;
    QString m_clickTime;
    bool m_tookDuring = false;
};

} // namespace atualizar::app
