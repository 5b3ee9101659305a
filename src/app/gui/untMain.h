#pragma once

// untMain: the main window TfrmMain, its controls, click handlers and FTP event handlers.

#include "app/gui/FlatButton.h"
#include "app/gui/GaugeWidget.h"
#include "config/Deployment.h"
#include "config/SystemNames.h"
#include "core/Ports.h"
#include "update/Gauge.h"
#include "update/ProcessLauncher.h"
#include "update/TransferProgress.h"
#include "update/UpdateRun.h"
#include "update/sources/FtpClient.h"
#include "update/sources/SourceSet.h"

#include <QComboBox>
#include <QFrame>
#include <QIODevice>
#include <QLabel>
#include <QListWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace atualizar::db {
class Tdm;
}

namespace atualizar::app {

// What the main window needs from the rest of the program.
struct MainWindowServices {
    IDialogs& dialogs;
    db::Tdm* dm = nullptr;                // the ERP database module (may be absent in tests)
    IVersionRecorder* recorder = nullptr; // the update database module
    ILauncher* launcher = nullptr;
    IProgramEnd* programEnd = nullptr;
    // Given to the production run (RunEnvironment::programRelease): the program's own release.
    std::function<void(update::RunEnvironment&)> programRelease = {};
};

// The four handlers of one FTP client, named after it (IdFTP_MasterWEBStatus, ...). All
// five sets behave alike: they hand the event to the window's one TransferProgress.
#define ATUALIZAR_FTP_HANDLERS(client)                                                                                 \
    void client##Status(int code, const QString& text) {                                                               \
        m_progress.onStatus(code, text);                                                                               \
    }                                                                                                                  \
    void client##WorkBegin(int mode, qint64 expected) {                                                                \
        m_progress.onWorkBegin(mode, expected);                                                                        \
    }                                                                                                                  \
    void client##Work(int mode, qint64 count) {                                                                        \
        m_progress.onWork(mode, count);                                                                                \
    }                                                                                                                  \
    void client##WorkEnd(int mode) {                                                                                   \
        m_progress.onWorkEnd(mode);                                                                                    \
    }

// Where the window is placed on a screen: trunc(screen ÷ 2) − trunc(window ÷ 2) on each
// axis, the window's outer size (frame included). Negative when the screen is smaller.
QPoint CentredPosition(const QSize& screen, const QSize& windowOuter);

// The one window of the program.
class TfrmMain final : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(MainWindowServices services, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Installed major version as read at show time (the Tag of btnServ1).
    int installedMajor() const;

    update::Gauge& gauge() { return m_gauge; }
    IStatusLabel& statusLabel();
    IMessagePump& messagePump();
    IDialogs& dialogs() { return m_services.dialogs; }

    // Runs `command` as a command handler: an error that escapes it is shown in the
    // default error box and the window returns to idle.
    void runCommand(const std::function<void()>& command);
    // The default error box; its text ends with where the log is, when the error was logged.
    void showError(const QString& text);

    // Starts a program and waits for its end while the window keeps painting; returns its
    // exit code, or 4294967295 when it does not start.
    quint32 WinExecAndWait32V2(const QString& FileName, qint32 Visibility);
    // The whole content of the stream from its first byte, each byte one character.
    static QString StreamToString(QIODevice& Stream);

    // Event handlers, named after the controls.
    void FormShow();
    void FormKeyDown(int key);
    void FormClose();
    void Label7Click();
    void ComboBox1Change();
    void btnServ1Click();
    void RzButton2Click();
    void btnServLWClick();
    void btnContaboClick();
    void RzButton1Click();
    void btnBkpClick();
    void RzButton3Click();

    ATUALIZAR_FTP_HANDLERS(IdFTP_MasterWEB)
    ATUALIZAR_FTP_HANDLERS(IdFTP_LocaWeb)
    ATUALIZAR_FTP_HANDLERS(IdFTP_contabo)
    ATUALIZAR_FTP_HANDLERS(IdFTP_KingHost)
    ATUALIZAR_FTP_HANDLERS(IdFTP1_hostnet)

    // The FTP client of the window named `component` (IdFTP_MasterWEB, ...).
    update::FtpClient& ftpClient(const QString& component);
    update::TamanhoTotal& tamanhoTotal() { return m_tamanhoTotal; }
    const config::SystemNames& systemNames() const { return m_systemNames; }
    bool runUnderWay() const { return m_activeClient != nullptr; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Status;
    class Pump;

    class ClientEvents;

    void buildControls();
    void createFtpClients();
    void centre();
    void runUpdate(update::RunId id);
    // The deployment's [assinatura] chave_publica; throws atualizar::Error for a key that is
    // not a minisign public key.
    std::vector<update::minisign::PublicKey> signatureKeys() const;

    MainWindowServices m_services;
    update::Gauge m_gauge;
    std::unique_ptr<Status> m_status;
    std::unique_ptr<Pump> m_pump;
    update::TamanhoTotal m_tamanhoTotal;
    update::TransferProgress m_progress;
    config::SystemNames m_systemNames;
    QString m_wine = update::defaultWine(); // [plataforma] wine, for WinExecAndWait32V2
    QStringList m_listLines;
    std::vector<std::pair<QString, std::unique_ptr<ClientEvents>>> m_clientEvents;
    std::vector<std::unique_ptr<update::FtpClient>> m_ftpClients;
    update::FtpClient* m_activeClient = nullptr; // the client of the run under way
    // The sources of the run under way, made from the deployment file when it starts.
    update::SourceSet* m_activeSources = nullptr;
    bool m_closeRequested = false;
    bool m_shownOnce = false;

public:
    // Controls, named as the system names them.
    QFrame* Panel2 = nullptr;
    QLabel* Image3 = nullptr;
    QFrame* Panel4 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Label14 = nullptr;
    FlatButton* btnServ1 = nullptr;
    FlatButton* RzButton2 = nullptr;
    FlatButton* RzButton3 = nullptr;
    QFrame* Shape1 = nullptr;
    QLabel* btnAtu = nullptr;
    GaugeWidget* Gauge1 = nullptr;
    QLabel* Label7 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    FlatButton* RzButton4 = nullptr;
    FlatButton* RzButton1 = nullptr;
    FlatButton* btnContabo = nullptr;
    FlatButton* btnServLW = nullptr;
    QListWidget* ListBox1 = nullptr;
};

} // namespace atualizar::app
