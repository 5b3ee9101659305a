/*
 * Runs a scripted session on the main window when environment variables ask for it. A driver that
 * is a child of the window waits for a one-shot timer, then takes a first picture and either
 * closes the window or presses one named button. During the work that follows, a repeating timer
 * polls the window's gauge and adds a single picture from mid-transfer. An empty folder turns off
 * the pictures and the polling but leaves the click in place, which is how a timing run works.
 */
#include "app/hooks/DemoDriver.h"

#include "app/gui/untMain.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <chrono>

namespace atualizar::app {

void DemoDriver::attachIfRequested(TfrmMain& window) {
    // Either variable alone is enough; the button and first-name variables on their own start
    // nothing.
    if (!qEnvironmentVariableIsSet("ATUALIZAR_DEMO_SHOTS") && !qEnvironmentVariableIsSet("ATUALIZAR_DEMO_CLICK_TIME"))
        return;
    QString first = qEnvironmentVariable("ATUALIZAR_DEMO_FIRST");
    // Covers both an unset variable and one set to empty text, since the name becomes a file name.
    if (first.isEmpty())
        first = QStringLiteral("antes");
    auto* driver = new DemoDriver(window, qEnvironmentVariable("ATUALIZAR_DEMO_SHOTS"),
                                  qEnvironmentVariable("ATUALIZAR_DEMO_CLICK"), first,
                                  qEnvironmentVariable("ATUALIZAR_DEMO_CLICK_TIME"));
    // The window owns the driver, so the driver and its timers go when the window does.
    driver->setParent(&window);
    // The driver is the timer's context object: if the window is destroyed within the 800 ms, the
    // call is dropped instead of reaching a deleted driver.
    QTimer::singleShot(800, driver, [driver] { driver->start(); });
}

DemoDriver::DemoDriver(TfrmMain& window, QString folder, QString click, QString first, QString clickTime)
    : m_window(window), m_folder(std::move(folder)), m_click(std::move(click)), m_first(std::move(first)),
      m_clickTime(std::move(clickTime)) {
    if (!m_folder.isEmpty())
        QDir().mkpath(m_folder);
}

void DemoDriver::shoot(const QString& name) {
    if (m_folder.isEmpty())
        return;
    // What the window says, beside the picture: its caption, then each label and button.
    QFile texts(QDir(m_folder).filePath(name + QStringLiteral(".txt")));
    // If the text file can't be opened, only the texts are lost; the picture is still taken.
    if (texts.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QString out = QStringLiteral("caption\t") + m_window.windowTitle() + QLatin1Char('\n');
        // The search is recursive, so labels and buttons nested in panels are found too. Widgets
        // without an object name are left out, as their line would have no key.
        for (const QWidget* w : m_window.findChildren<QWidget*>()) {
            if (const auto* label = qobject_cast<const QLabel*>(w); label && !label->objectName().isEmpty())
                out += label->objectName() + QLatin1Char('\t') + label->text() + QLatin1Char('\n');
            else if (const auto* button = qobject_cast<const QAbstractButton*>(w); button && !w->objectName().isEmpty())
                out += button->objectName() + QLatin1Char('\t') + button->text() + QLatin1Char('\n');
        }
        texts.write(out.toUtf8());
    }
    // The whole screen, so that dialogs show too; the window alone where there is no screen.
    QPixmap shot;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        shot = screen->grabWindow(0);
    // On the offscreen platform the window is rendered directly even when the screen grab returned
    // a picture.
    if (shot.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen"))
        shot = m_window.grab();
    shot.save(QDir(m_folder).filePath(name + QStringLiteral(".png")));
}

void DemoDriver::start() {
    shoot(m_first);
    if (m_click.isEmpty()) {
        QTimer::singleShot(200, &m_window, [this] { m_window.close(); });
        return;
    }
    // Work events let timers run, so the gauge is watched while the transfer goes on.
    if (!m_folder.isEmpty()) {
        // Started before the click because click() runs directly connected handlers before it
        // returns; a timer started afterwards would miss work done inside them.
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { watchGauge(); });
        timer->start(100);
    }
    if (auto* button = m_window.findChild<QPushButton*>(m_click)) {
        // The file object goes out of scope, and so is closed, before the click, so the time is
        // complete on disk when the work begins.
        if (!m_clickTime.isEmpty()) {
            QFile f(m_clickTime);
            if (f.open(QIODevice::WriteOnly))
                f.write(QByteArray::number(static_cast<qint64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                   std::chrono::steady_clock::now().time_since_epoch())
                                                                   .count())));
        }
        button->click();
    }
}

void DemoDriver::watchGauge() {
    const update::Gauge& gauge = m_window.gauge();
    const int percent = gauge.percent();
    // Either a busy gauge or a percentage from 30 to 90 counts as mid-transfer: 10 percent and not
    // busy waits for a later tick, 45 is taken. The flag then keeps later ticks from overwriting
    // the picture.
    if (!m_tookDuring && (gauge.busy() || (percent >= 30 && percent <= 90))) {
        m_tookDuring = true;
        shoot(QStringLiteral("durante"));
    }
}

} // namespace atualizar::app
