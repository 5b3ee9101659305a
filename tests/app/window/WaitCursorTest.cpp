// The busy cursor while each database module connects: the application's real override
// cursor, looked at from inside the module at the moment it restores it (the connection
// made or refused by then) and from the message that reports a failure (back to normal).

#include "app/gui/QtWaitCursor.h"
#include "db/untDm.h"
#include "db/untDm_UPDATE.h"
#include "support/FirebirdTestServer.h"
#include "support/RowName.h"
#include "support/Sandbox.h"

#include <QCursor>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace atualizar;

namespace {

std::optional<Qt::CursorShape> overrideShape() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? std::optional(cursor->shape()) : std::nullopt;
}

// The application's busy cursor, watched as the module drives it.
class WatchedWaitCursor final : public db::IWaitCursor {
public:
    void show() override {
        m_real.show();
        ++shows;
    }
    void restore() override {
        shapeAtRestore = overrideShape();
        connectedAtRestore = connected();
        m_real.restore();
        ++restores;
    }

    std::function<bool()> connected;
    int shows = 0;
    int restores = 0;
    std::optional<Qt::CursorShape> shapeAtRestore;
    bool connectedAtRestore = false;

private:
    app::QtWaitCursor m_real;
};

// Notes the cursor when a message box would appear.
class CursorAtMessage final : public IDialogs {
public:
    void showMessage(const QString&) override {
        ++messages;
        shapeAtMessage = overrideShape();
    }
    bool confirm(const QString&) override { return false; }
    std::optional<QString> input(const QString&, const QString&, const QString&) override { return std::nullopt; }
    void showError(const QString&) override {}

    int messages = 0;
    std::optional<Qt::CursorShape> shapeAtMessage;
};

enum class Module { Erp, Update };

struct CursorRow {
    const char* name;
    Module module;
    bool reachable;
};

class BusyCursor : public test::FirebirdTest, public testing::WithParamInterface<CursorRow> {
protected:
    void SetUpWithServer() override {
        m_folder = server().createProgramDatabases();
        m_sandbox.write("c:\\qvtSistemas\\qvtTessavin.Ini", "[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n");
    }

    // Nobody listens on port 1 nor on 127.0.0.2.
    void writeConnectionFile(bool reachable) const {
        const QString port = reachable ? QString::number(server().port()) : QStringLiteral("1");
        const QString drive = reachable ? QStringLiteral("C") : QStringLiteral("127.0.0.2:C");
        m_sandbox.write(
            "c:\\qvtSistemas\\qvtCfgTessavin_Commerce_Erp.Ini",
            ("[acesso]\r\npasta=" + m_folder + "\r\nporta=" + port + "\r\ndrive=" + drive + "\r\n").toUtf8());
    }

    test::Sandbox m_sandbox;
    QString m_folder;
};

TEST_P(BusyCursor, ShowsWhileTheModuleConnects) {
    const CursorRow& row = GetParam();
    writeConnectionFile(row.reachable);
    CursorAtMessage dialogs;
    WatchedWaitCursor cursor;
    if (row.module == Module::Erp) {
        db::Tdm module(dialogs, &cursor);
        cursor.connected = [&] { return module.Connected(); };
        module.DataModuleCreate();
    } else {
        db::Tdm_UPDATE module(dialogs, &cursor);
        cursor.connected = [&] { return module.Connected(); };
        module.DataModuleCreate();
    }
    EXPECT_EQ(cursor.shows, 1);
    EXPECT_EQ(cursor.restores, 1);
    EXPECT_EQ(cursor.shapeAtRestore, Qt::WaitCursor);
    EXPECT_EQ(cursor.connectedAtRestore, row.reachable);
    EXPECT_EQ(dialogs.messages, row.reachable ? 0 : 1);
    EXPECT_EQ(dialogs.shapeAtMessage, std::nullopt); // the failure is shown with the usual cursor
    EXPECT_EQ(overrideShape(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Rows, BusyCursor,
                         testing::Values(CursorRow{"erp_connects", Module::Erp, true},
                                         CursorRow{"erp_refused", Module::Erp, false},
                                         CursorRow{"update_connects", Module::Update, true},
                                         CursorRow{"update_refused", Module::Update, false}),
                         test::RowName());

} // namespace
