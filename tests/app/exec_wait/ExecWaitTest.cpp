// Starting a program and waiting for it from the window, with real programs and real
// (queued) input.

#include "app/gui/ExecAndWait.h"
#include "support/helper_program/HelperProgram.h"
#include "update/ProgramEndings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace atualizar;
using atualizar::app::ExecAndWait;
using atualizar::app::kExecFailed;
using atualizar::test::helperProgram;

namespace {

// The path is not escaped, so it must hold no double quote itself.
QString quoted(const QString& path) {
    return QLatin1Char('"') + path + QLatin1Char('"');
}

// One row of the table below. `name` also becomes the test's name, so it must be unique and made
// of letters, digits and underscores. A %T in `line` stands for a plain text file.
struct ExitCase {
    const char* name;
    QString line;    // %H: the helper, %S: a copy of it in a folder with a space
    qsizetype padTo; // trailing blanks up to this length, 0 for none
    qint32 visibility;
    quint32 expected;
};

// Names the row in test listings.
void PrintTo(const ExitCase& row, std::ostream* os) {
    *os << row.name;
}

class ExecAndWaitResult : public testing::TestWithParam<ExitCase> {};

TEST_P(ExecAndWaitResult, IsTheExitCodeOrAllBitsWhenNothingStarts) {
    QTemporaryDir dir;
    const QString spaced = dir.filePath(QStringLiteral("with space/helper"));
    // QFile::copy creates no folders, so the one with the space must exist first. The copy keeps
    // the helper's permissions and can therefore be run.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(spaced).path()));
    ASSERT_TRUE(QFile::copy(helperProgram(), spaced));
    // A new file gets no execute permission, so this one exists but cannot be started, unlike the
    // missing path of another row.
    QFile text(dir.filePath(QStringLiteral("text")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no program");
    text.close();

    // The rows are built before this temporary folder exists, so the real paths can go in only
    // here.
    QString line = GetParam().line;
    line.replace(QStringLiteral("%H"), helperProgram()).replace(QStringLiteral("%S"), spaced);
    line.replace(QStringLiteral("%T"), text.fileName());
    // Padding comes after the paths are in, so that the length counts the real line. With a helper
    // path of 60 characters the line has 71, and 441 blanks bring it to 512. leftJustified does
    // not cut, so a helper path too long for 512 would break the row.
    if (GetParam().padTo > 0)
        line = line.leftJustified(GetParam().padTo, QLatin1Char(' '));
    EXPECT_EQ(ExecAndWait(line, GetParam().visibility), GetParam().expected) << line.toStdString();
}

// The last two rows differ by one trailing blank and fix the limit: 512 characters still run and
// give 7, 513 start nothing. In the unquoted row the line splits at the space, which leaves a
// program path ending in "with" that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExecAndWaitResult,
    testing::Values(ExitCase{"exit_0", QStringLiteral("\"%H\" --exit 0"), 0, 1, 0},
                    ExitCase{"exit_3", QStringLiteral("\"%H\" --exit 3"), 0, 1, 3},
                    ExitCase{"hidden_and_high_bits_change_nothing", QStringLiteral("\"%H\" --exit 3"), 0, 65536, 3},
                    ExitCase{"missing_program", QStringLiteral("/no/such/program --exit 0"), 0, 1, kExecFailed},
                    ExitCase{"not_a_program", QStringLiteral("\"%T\""), 0, 1, kExecFailed},
                    ExitCase{"empty_line", QString(), 0, 1, kExecFailed},
                    ExitCase{"quoted_path_with_space", QStringLiteral("\"%S\" --exit 4"), 0, 1, 4},
                    ExitCase{"unquoted_path_with_space", QStringLiteral("%S --exit 4"), 0, 1, kExecFailed},
                    ExitCase{"line_of_512", QStringLiteral("\"%H\" --exit 7"), 512, 1, 7},
                    ExitCase{"line_of_513", QStringLiteral("\"%H\" --exit 7"), 513, 1, kExecFailed}),
    [](const testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// The helper writes down what it was started with, and the test compares that record with this
// process.
TEST(ExecAndWait, TheProgramGetsItsArgumentsOurFolderAndNoTerminal) {
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record.json"));
    // Without the C++ escapes the line reads "a b" c\"d, so quotes group a blank into one argument
    // and a backslash keeps a quote as a character.
    ASSERT_EQ(ExecAndWait(quoted(helperProgram()) + QStringLiteral(" \"a b\" c\\\"d --record ") + quoted(record), 1),
              0u);
    const test::HelperRecord r = test::readHelperRecord(record);
    EXPECT_EQ(r.args, (QStringList{QStringLiteral("a b"), QStringLiteral("c\"d"), QStringLiteral("--record"), record}));
    EXPECT_EQ(r.cwd, QDir::currentPath());
    // A session id equal to the pid means the program leads a session of its own, cut off from the
    // terminal of this process.
    EXPECT_EQ(r.session, r.pid);
    EXPECT_EQ(r.stdinTarget, QStringLiteral("/dev/null"));
}

// A window with a button, a line edit and a paint counter.
class Window final : public QWidget {
public:
    Window() {
        auto* layout = new QVBoxLayout(this);
        button = new QPushButton(QStringLiteral("OK"), this);
        edit = new QLineEdit(this);
        layout->addWidget(button);
        layout->addWidget(edit);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        resize(200, 100);
    }
    int clicks = 0;
    int paints = 0;
    int closes = 0;
    QPushButton* button = nullptr;
    QLineEdit* edit = nullptr;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
    // Counted so that a test can tell a window that was closed from one that was left alone.
    void closeEvent(QCloseEvent* e) override {
        ++closes;
        e->accept();
    }
};

// Queues a key for the line edit and a click on the button as the window system would,
// asks for a repaint, lets the loop turn a few times, notes what arrived, then `finish`.
struct InputProbe {
    // The timers capture `this` and the window is held by reference, so both must live until
    // `finish` has been called.
    InputProbe(Window& w, std::function<void()> f) : window(w), finish(std::move(f)) {}

    Window& window;
    std::function<void()> finish;
    // -1 means the probe never got as far as reading, so a 0 seen later proves that it looked and
    // found no click.
    int clicksSeen = -1;
    QString textSeen;
    int paintsBefore = -1;
    int paintsSeen = -1;

    // Nothing is sent yet: the zero timer fires in whichever loop runs next, be it a plain
    // QEventLoop or the one inside ExecAndWait.
    void start() {
        QTimer::singleShot(0, [this] {
            // Read before update(), which merely schedules a paint, so that a later rise comes
            // from this request.
            paintsBefore = window.paints;
            window.update();
            QWindow* handle = window.windowHandle();
            const QPointF at = window.button->mapTo(&window, window.button->rect().center());
            const QPointF global = window.mapToGlobal(at);
            // The key first: the click moves the focus to the button.
            QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::AsynchronousDelivery>(
                handle, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            // Asynchronous delivery puts the event in the window system queue and returns, so the
            // loop decides when the widgets get it. A click needs both the press and the release
            // inside the button.
            QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                handle, at, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
            QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
                handle, at, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
            turn(3);
        });
    }
    // Every call sets a new zero timer and goes back to the loop. turn(3) thus passes through 3, 2
    // and 1 and reads the results in the fourth callback, which gives queued input and the repaint
    // time to arrive.
    void turn(int left) {
        QTimer::singleShot(0, [this, left] {
            if (left > 0)
                return turn(left - 1);
            clicksSeen = window.clicks;
            textSeen = window.edit->text();
            paintsSeen = window.paints;
            // Comes last because it ends the wait the probe is watching; the readings must be
            // complete by then.
            finish();
        });
    }
};

class EventWait : public testing::Test {
protected:
    void SetUp() override {
        // Showing the window creates its native handle, which the probe needs as the target of its
        // events. Keys reach the line edit only while it has the focus in the active window, and
        // processEvents settles this before a test begins.
        window.show();
        window.edit->setFocus();
        QApplication::setActiveWindow(&window);
        QCoreApplication::processEvents();
        ASSERT_TRUE(window.windowHandle());
        ASSERT_EQ(window.clicks, 0);
    }
    Window window;
};

// Shows that the probe sees input that a loop does deliver, so that the check below means
// something.
TEST_F(EventWait, AnOrdinaryLoopDeliversTheQueuedInput) {
    QEventLoop loop;
    InputProbe probe{window, [&] { loop.quit(); }};
    probe.start();
    loop.exec();
    EXPECT_EQ(probe.clicksSeen, 1);
    EXPECT_EQ(probe.textSeen, QStringLiteral("a"));
}

TEST_F(EventWait, InputQueuedDuringTheWaitTakesEffectOnlyAfterTheProgramEnded) {
    test::HelperPipe pipe;
    // The helper waits on the pipe and the probe releases it after its readings, so these are
    // taken while the program still runs.
    InputProbe probe{window, [&] { pipe.release(); }};
    probe.start();
    const quint32 code = ExecAndWait(
        quoted(helperProgram()) + QStringLiteral(" --wait ") + quoted(pipe.path()) + QStringLiteral(" --exit 5"), 1);
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(probe.clicksSeen, 0);
    EXPECT_EQ(probe.textSeen, QString());
    EXPECT_GT(probe.paintsSeen, probe.paintsBefore) << "the window repaints during the wait";
    // Checked again after the return: the input must still be queued at this point and be
    // delivered by the processEvents below, neither lost nor handled on the way out.
    EXPECT_EQ(window.clicks, 0);

    QCoreApplication::processEvents();
    EXPECT_EQ(window.clicks, 1);
    EXPECT_EQ(window.edit->text(), QStringLiteral("a"));
}

TEST_F(EventWait, TerminateEndsTheLoopWhenItRunsWithoutClosingTheWindow) {
    update::ProgramEndings end;
    bool returned = false;
    // Runs from inside exec(), since there is no loop to end before that. `returned` shows that
    // the call comes back to its caller instead of ending the process on the spot.
    QTimer::singleShot(0, [&] {
        end.terminateApplication();
        returned = true;
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(returned);
    EXPECT_EQ(window.closes, 0);
    EXPECT_TRUE(window.isVisible());
}

} // namespace
