// The main window as the user meets it: its controls, the installed-version caption, the
// keys and clicks that close it, the server combo's message and the default error box.

#include "app/gui/untMain.h"
#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/LogFile.h"
#include "support/QtPrinters.h"
#include "support/Sandbox.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace atualizar;
using namespace atualizar::app;
using namespace atualizar::test;

namespace {

// Builds the real main window over scripted dialogs and a sandboxed drive, then compares what it
// shows and does with expected values. Each test makes its window, shows it and only then looks at
// it. Messages and errors are read back from the scripted dialogs in the order they came up. The
// installed version comes from an executable planted in the sandbox. The gauge tests set numbers
// on the model and judge the painted widget, by its pixels or by counting its paint events.
const QString kErpExe = QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe");

// A fixture that cannot be opened comes back as an empty array; no failure is raised here.
QByteArray fixture(const QString& name) {
    QFile f(fixturesDir() + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class MainWindowTest : public ::testing::Test {
protected:
    // The window reports to the fixture's own dialogs, so they must outlive it. The other four
    // services stay null: the tests send keys, change the combo or call handlers, but click none
    // of the update buttons.
    std::unique_ptr<TfrmMain> makeWindow() {
        return std::make_unique<TfrmMain>(MainWindowServices{dialogs, nullptr, nullptr, nullptr, nullptr});
    }

    // Googletest builds a new fixture object per test, so files and recorded dialogs do not leak
    // between tests. Rows looped over inside one test do share them.
    Sandbox sb;
    ScriptedDialogs dialogs;
};

struct ControlCase {
    const char* name;
    const char* parent;
    // Relative to the parent named above, as QWidget::geometry() reports it, not to the window.
    QRect geometry;
    // Null skips the caption check. A row with text must name a button or a label, because the
    // check reads one or the other.
    const char* text;
    bool visible;
};

// Some children reach past their parent, which clips them: Image3 ends at 77 + 592 = 669 in a
// Panel2 603 high. They still count as visible, since isVisible() tells whether a widget is shown,
// not whether it can be seen in full.
const ControlCase kControls[] = {
    {"Panel2", "frmMain", {4, 4, 644, 603}, nullptr, true},
    {"Image3", "Panel2", {0, 77, 641, 592}, nullptr, true},
    {"Panel4", "Panel2", {-4, -5, 648, 182}, nullptr, true},
    {"Panel3", "Panel2", {2, 3, 636, 177}, nullptr, true},
    {"Image1", "Panel3", {10, 2, 613, 75}, nullptr, true},
    {"Label14", "Panel3", {335, 60, 120, 13}, "2022( contabo1-FD-2024 )", true},
    {"btnServ1", "Panel3", {10, 127, 191, 41}, "Atualizar( produção )", true},
    {"RzButton2", "Panel3", {220, 130, 191, 41}, "Atualizar ( testes )", true},
    {"RzButton3", "Panel3", {428, 130, 195, 41}, "Restaurar VERSÃO ANTERIOR", true},
    {"Shape1", "Panel2", {0, 176, 640, 9}, nullptr, true},
    {"btnAtu", "Panel2", {19, 493, 604, 24}, nullptr, true},
    {"Gauge1", "Panel2", {179, 525, 284, 25}, nullptr, true},
    {"Label7", "Panel3", {620, 10, 12, 16}, "X", false},
    {"RzButton4", "Panel2", {352, 248, 150, 58}, "Atualizar pelo SERVIDOR #1", false},
    {"RzButton1", "Panel2", {132, 209, 150, 58}, "Atualizar pelo SERVIDOR #2", false},
    {"btnContabo", "Panel2", {103, 343, 121, 41}, "Atualizar #2( CB )", false},
    {"btnServLW", "Panel2", {544, 209, 191, 41}, "Atualizar ( LW )", false},
};

TEST_F(MainWindowTest, ControlsHaveTheirNamesPlacesCaptionsAndVisibility) {
    auto w = makeWindow();
    // Needed before the visibility checks: a Qt child reports itself invisible until its ancestors
    // are shown.
    w->show();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("TESSAVIN: Atualizar Versão( MW-FD 2025 )"));
    EXPECT_EQ(w->size(), QSize(642, 609));
    EXPECT_EQ(w->minimumSize(), w->maximumSize()); // fixed frame
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.name);
        auto* control = w->findChild<QWidget*>(QString::fromLatin1(c.name));
        // Stops the whole test at the first missing control, as the lines below dereference it.
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(c.parent));
        EXPECT_EQ(control->geometry(), c.geometry);
        EXPECT_EQ(control->isVisible(), c.visible);
        if (c.text) {
            const auto* button = qobject_cast<QAbstractButton*>(control);
            const auto* label = qobject_cast<QLabel*>(control);
            EXPECT_EQ(button ? button->text() : label->text(), QString::fromUtf8(c.text));
        }
    }
    const QStringList servers{"Servidor 1", "Servidor 2", "Servidor 3", "Servidor 4", "Servidor 5"};
    // An assertion, so that the loop below never asks for items that are not there.
    ASSERT_EQ(w->ComboBox1->count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w->ComboBox1->itemText(i), servers[i]);
    EXPECT_EQ(w->ComboBox1->currentIndex(), 0);
    EXPECT_FALSE(w->ComboBox1->isVisible());
    EXPECT_FALSE(w->rect().intersects(w->ListBox1->geometry())); // outside the client area
    EXPECT_EQ(w->btnServ1->faceColor(), QColor(0, 128, 192));
    EXPECT_EQ(w->RzButton2->faceColor(), QColor(217, 79, 82));
    EXPECT_EQ(w->RzButton3->faceColor(), QColor(234, 153, 94));
    EXPECT_EQ(w->btnContabo->faceColor(), QColor(0, 64, 0));
    EXPECT_EQ(w->gauge().position(), 0);
    EXPECT_EQ(w->gauge().maximum(), 100);
    EXPECT_FALSE(w->Image1->pixmap().isNull());
    EXPECT_FALSE(w->Image3->pixmap().isNull());
}

struct CaptionCase {
    const char* label;
    const char* fixture; // nullptr: no executable installed
    const char* caption;
    int major;
};

// 65535 is the largest value a 16-bit version part can hold. A file without version data and no
// file at all give the same zeros.
const CaptionCase kCaptions[] = {
    {"erp_15", "v64_15_2_3_4.exe", " v. 15.02.03.04 ( instalada )", 15},
    {"plain_14", "v32_14_9_0_0.exe", " v. 14.09.00.00 ( instalada )", 14},
    {"three_digit_build", "v64_1_2_3_123.exe", " v. 01.02.03.123 ( instalada )", 1},
    {"large_major", "v32_65535_0_0_1.exe", " v. 65535.00.00.01 ( instalada )", 65535},
    {"no_version", "no_version.exe", " v. 00.00.00.00 ( instalada )", 0},
    {"missing", nullptr, " v. 00.00.00.00 ( instalada )", 0},
};

TEST_F(MainWindowTest, ShowReadsTheInstalledVersionOnce) {
    for (const CaptionCase& c : kCaptions) {
        SCOPED_TRACE(c.label);
        // The rows share one sandbox and each leaves an executable behind, so without this the
        // "missing" row would find the one from the row before.
        QFile::remove(sb.at(kErpExe));
        if (c.fixture)
            sb.write(kErpExe, fixture(QString::fromLatin1(c.fixture)));
        auto w = makeWindow();
        w->show();
        EXPECT_EQ(w->btnAtu->text(), QString::fromLatin1(c.caption));
        EXPECT_EQ(w->installedMajor(), c.major);
        // A second show does not read again.
        sb.write(kErpExe, fixture(QStringLiteral("v64_15_2_3_4.exe")));
        w->hide();
        w->show();
        EXPECT_EQ(w->installedMajor(), c.major);
    }
}

TEST_F(MainWindowTest, CentresOnTheScreenByTruncatedHalves) {
    struct Row {
        QSize screen, window;
        QPoint expected;
    };
    // Screen and window are halved separately. In the first row 768 / 2 - 609 / 2 is 384 - 304 =
    // 80, where halving the difference, 159 / 2, would give 79. The third gives 300 - 325 = -25
    // and 240 - 320 = -80, so negative positions are kept.
    const Row rows[] = {
        {{1024, 768}, {642, 609}, {191, 80}},
        {{1025, 769}, {643, 610}, {191, 79}},
        {{600, 480}, {650, 640}, {-25, -80}}, // clipped on both sides
        {{642, 609}, {642, 609}, {0, 0}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CentredPosition(r.screen, r.window), r.expected);

    auto w = makeWindow();
    w->show();
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // The outer size counts here, with any frame the system adds, against the full screen rather
    // than the area left free by task bars.
    EXPECT_EQ(w->pos(), CentredPosition(screen, w->frameGeometry().size()));
}

TEST_F(MainWindowTest, EscapeClosesFromAnyFocusAndOtherKeysPass) {
    for (const char* focus : {"btnServ1", "RzButton2", "RzButton3"}) {
        SCOPED_TRACE(focus);
        // Escape closes the window, so each focus needs a new one.
        auto w = makeWindow();
        w->show();
        QApplication::setActiveWindow(w.get());
        auto* target = w->findChild<QWidget*>(QString::fromLatin1(focus));
        target->setFocus();
        // The key is sent to the button, not to the window, so the window has to pick it up from
        // its child. The harmless key goes first, while there is still a window to stay open.
        QTest::keyClick(target, Qt::Key_A);
        EXPECT_TRUE(w->isVisible());
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_FALSE(w->isVisible());
    }
}

TEST_F(MainWindowTest, HiddenXLabelClosesTheWindow) {
    auto w = makeWindow();
    w->show();
    // The label is hidden and cannot be clicked, so its handler is called directly.
    w->Label7Click();
    EXPECT_FALSE(w->isVisible());
}

TEST_F(MainWindowTest, ChangingTheServerOnlyShowsTheWarning) {
    auto w = makeWindow();
    w->show();
    w->ComboBox1->setCurrentIndex(2);
    // Exactly one also proves that filling the combo and showing the window raised no message.
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].kind, ScriptedDialogs::Kind::Message);
    EXPECT_EQ(dialogs.shown()[0].text,
              QStringLiteral("A alteração desse servidor só pode ser feita com orientação da Brastovane."));
    EXPECT_EQ(w->ComboBox1->currentIndex(), 2);
}

TEST_F(MainWindowTest, AnErrorEscapingACommandGoesToTheErrorBoxAndTheWindowStaysIdle) {
    auto w = makeWindow();
    w->show();
    w->runCommand([] { throw Error(QStringLiteral("Falha de teste")); });
    // An exception that is not the program's own Error must reach the same box. No log is
    // installed, so both texts arrive without an added line.
    w->runCommand([] { throw std::runtime_error("outra falha"); });
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].kind, ScriptedDialogs::Kind::Error);
    EXPECT_EQ(dialogs.shown()[0].text, QStringLiteral("Falha de teste"));
    EXPECT_EQ(dialogs.shown()[1].text, QStringLiteral("outra falha"));
    EXPECT_TRUE(w->isVisible());
}

TEST_F(MainWindowTest, AnErrorThatReachedTheLogNamesTheLogInItsLastLine) {
    auto w = makeWindow();
    w->show();
    sb.mkdir(QStringLiteral("c:\\qvtSistemas"));
    diagnostics::LogFile log(platform::localPath(QString::fromLatin1(diagnostics::kLogFile)));
    diagnostics::install(&log);
    w->runCommand([] { throw Error(QStringLiteral("Falha de teste")); });
    // Uninstalled before the first assertion: a failing ASSERT returns at once, and the installed
    // pointer would outlive the local log.
    diagnostics::install(nullptr);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].kind, ScriptedDialogs::Kind::Error);
    EXPECT_EQ(dialogs.shown()[0].text,
              QStringLiteral("Falha de teste\r\nDetalhes em c:\\qvtSistemas\\Atualizar_TESSAVIN.log"));
    EXPECT_TRUE(
        sb.read(QStringLiteral("c:\\qvtSistemas\\Atualizar_TESSAVIN.log")).contains("[erro] mostrado: Falha de teste"));
}

TEST_F(MainWindowTest, GaugeDrawsTheModelsPercentage) {
    auto w = makeWindow();
    w->show();
    // 2500000 of 5000000 is 50 %. On a bar 284 wide the fill ends near x = 142, so x = 10 lies
    // inside it and x = 280 beyond it.
    w->gauge().setMaximum(5000000);
    w->gauge().setPosition(2500000);
    const QImage half = w->Gauge1->grab().toImage();
    EXPECT_EQ(half.pixelColor(10, 2), QColor(255, 128, 0)); // filled from the left
    EXPECT_EQ(half.pixelColor(280, 2), QColor(Qt::white));  // the rest white
    w->gauge().setPosition(100);                            // the work-end count against a file's size: 0 %
    EXPECT_EQ(w->gauge().percent(), 0);
    EXPECT_EQ(w->Gauge1->grab().toImage().pixelColor(10, 2), QColor(Qt::white));
}

// A fast transfer moves the gauge on every block: the bar is drawn a few times a second,
// not on every change, and the last state is always drawn once its frame is up.
TEST_F(MainWindowTest, GaugeDrawsAFastTransferAtAFrameRateAndItsLastState) {
    auto w = makeWindow();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // Lets the paints caused by showing the window pass, so that the filter does not count them.
    QTest::qWait(2 * GaugeWidget::kFrameMs);
    struct PaintLog final : QObject {
        std::vector<int> percents;
        update::Gauge* gauge = nullptr;
        // Returns false so that the paint still reaches the widget; the filter only notes the
        // percentage at that moment.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint)
                percents.push_back(gauge->percent());
            return false;
        }
    } paints;
    // Must be set before the filter is installed, because the first paint event dereferences it.
    paints.gauge = &w->gauge();
    w->Gauge1->installEventFilter(&paints);
    w->gauge().setMaximum(1000);
    QElapsedTimer clock;
    clock.start();
    for (int at = 1; at <= 1000; ++at) {
        w->gauge().setPosition(at);
        QCoreApplication::processEvents(); // as the transfer's pump does between blocks
    }
    // A hundred percentages, drawn once a frame while they came (however slow this machine
    // is today) and once more at the end.
    const std::size_t frames = static_cast<std::size_t>(clock.elapsed() / GaugeWidget::kFrameMs) + 2;
    // Gives a repaint still held back by the frame limit time to happen, so the last entry is the
    // final state.
    QTest::qWait(3 * GaugeWidget::kFrameMs);
    ASSERT_FALSE(paints.percents.empty());
    EXPECT_LE(paints.percents.size(), frames);
    EXPECT_EQ(paints.percents.back(), 100);
}

} // namespace
