// The real message, confirmation, input and error boxes: caption, icon, text and
// Portuguese buttons, answered by a timer as a user would.

#include "app/gui/QtDialogs.h"
#include "support/QtPrinters.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

using namespace atualizar::app;

namespace {

// The icon stays NoIcon unless the box is a QMessageBox; input boxes fill in the label as `text`.
struct Seen {
    QString title;
    QString text;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Presses the button whose text is `answer` on the next modal box (typing `typed` first
// into an input box) and records what the box showed.
class Answerer {
public:
    // Must be made before the dialog call, which blocks: the timer then fires inside the box's own
    // event loop.
    Answerer(const QString& answer, const QString& typed = {}) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer, typed] {
            // The box may not be up at the first tick, so the timer keeps trying every 10 ms until
            // one is.
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            // Stopped before the click, so that one Answerer answers one box.
            m_timer.stop();
            seen.title = modal->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen.text = box->text();
                seen.icon = box->icon();
            }
            if (auto* input = qobject_cast<QInputDialog*>(modal)) {
                seen.text = input->labelText();
                input->findChild<QLineEdit*>()->setText(typed);
            }
            QAbstractButton* press = nullptr;
            for (QAbstractButton* b : modal->findChildren<QAbstractButton*>()) {
                // Qt marks the shortcut letter with an ampersand, so "&Sim" has to be compared as
                // "Sim".
                const QString text = b->text().remove(QLatin1Char('&'));
                if (text.isEmpty())
                    continue;
                seen.buttons.append(text);
                // The loop goes on after a match, because the list of buttons must be complete.
                if (text == answer)
                    press = b;
            }
            // Without a matching button the box is closed, so the blocked call returns and the
            // expectations fail instead of the test hanging.
            if (press)
                press->click();
            else
                modal->close();
        });
        m_timer.start(10);
    }
    // Filled in by the time the dialog call returns; read it after that.
    Seen seen;

private:
    QTimer m_timer;
};

TEST(QtDialogs, MessageConfirmInputAndErrorBoxesSpeakPortuguese) {
    QtDialogs dialogs;
    {
        // Each box gets an Answerer in its own block, so no timer is left over to answer the next
        // one.
        Answerer a(QStringLiteral("OK"));
        dialogs.showMessage(QStringLiteral("Mensagem"));
        EXPECT_EQ(a.seen.title, QStringLiteral("Atualizar_TESSAVIN"));
        EXPECT_EQ(a.seen.text, QStringLiteral("Mensagem"));
        EXPECT_EQ(a.seen.buttons, QStringList{QStringLiteral("OK")});
    }
    {
        Answerer a(QStringLiteral("Sim"));
        EXPECT_TRUE(dialogs.confirm(QStringLiteral("Prossegue ?")));
        EXPECT_EQ(a.seen.icon, QMessageBox::Question);
        QStringList buttons = a.seen.buttons;
        // Sorted because the order of the buttons depends on the platform's style.
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{QStringLiteral("Não"), QStringLiteral("Sim")}));
    }
    {
        Answerer a(QStringLiteral("Não"));
        EXPECT_FALSE(dialogs.confirm(QStringLiteral("Prossegue ?")));
    }
    {
        // The typed "2" must come back as the result, which tells an accepted text from the empty
        // initial value.
        Answerer a(QStringLiteral("OK"), QStringLiteral("2"));
        EXPECT_EQ(dialogs.input(QStringLiteral("Restaurar Atualização Anterior"),
                                QStringLiteral("Informe qual servidor foi feito por último( 1, 2 ou 3 )"), QString()),
                  std::optional<QString>(QStringLiteral("2")));
        EXPECT_EQ(a.seen.title, QStringLiteral("Restaurar Atualização Anterior"));
        EXPECT_EQ(a.seen.text, QStringLiteral("Informe qual servidor foi feito por último( 1, 2 ou 3 )"));
        EXPECT_TRUE(a.seen.buttons.contains(QStringLiteral("Cancelar")));
    }
    {
        // A text is typed here too, so nullopt shows that cancelling discards it.
        Answerer a(QStringLiteral("Cancelar"), QStringLiteral("3"));
        EXPECT_EQ(dialogs.input(QStringLiteral("c"), QStringLiteral("p"), QString()), std::nullopt);
    }
    {
        Answerer a(QStringLiteral("OK"));
        dialogs.showError(QStringLiteral("Falhou"));
        EXPECT_EQ(a.seen.title, QStringLiteral("Atualizar_TESSAVIN"));
        EXPECT_EQ(a.seen.icon, QMessageBox::Critical);
        EXPECT_EQ(a.seen.buttons, QStringList{QStringLiteral("OK")});
    }
}

} // namespace
