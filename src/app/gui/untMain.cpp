/*
 * Builds the main window control by control and turns its buttons into update runs. A click goes
 * through runCommand(), which shows a thrown exception in the error box, to a handler that picks
 * the run; runUpdate() then gathers the client, the sources, the keys and the services and hands
 * them to update::runUpdate(). The run works on the window's own thread and is given a pump for
 * events, so clicks and a close can arrive in the middle of it. m_activeClient marks that time: it
 * refuses a second run and makes closeEvent() abort the transfer and wait.
 */
#include "app/gui/untMain.h"

#include "app/gui/ExecAndWait.h"
#include "core/Error.h"
#include "core/Log.h"
#include "db/untDm.h"
#include "platform/LogFile.h"
#include "update/FailureAdvice.h"
#include "update/Rollback.h"
#include "update/Streams.h"
#include "update/VersionText.h"
#include "util/qvt_Funcs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>

// The pictures live in the static GUI library; its resources must be registered by hand.
static void initResources() {
    // Q_INIT_RESOURCE declares an external function, so it has to be expanded outside any
    // namespace; this helper therefore stands above atualizar::app.
    Q_INIT_RESOURCE(resources);
}

namespace atualizar::app {

namespace {

const QString kInstalledErp = QStringLiteral("c:\\qvtsistemas\\qvtTessavin_commerce_erp\\Tessavin.exe");

// Sizes are in pixels, not points, because the controls have fixed pixel geometries: a point size
// would grow with the screen's DPI setting and no longer fit them.
QFont calibri(int pixels, bool bold) {
    QFont f(QStringLiteral("Calibri"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The parent owns the returned frame and deletes it. A plain child widget does not paint its
// palette's background by itself, so without autoFillBackground the colour would not show.
QFrame* panel(const QString& name, QWidget* parent, const QRect& geometry, const QColor& colour) {
    auto* p = new QFrame(parent);
    p->setObjectName(name);
    p->setGeometry(geometry);
    p->setFrameShape(QFrame::NoFrame);
    p->setAutoFillBackground(true);
    QPalette pal = p->palette();
    pal.setColor(QPalette::Window, colour);
    p->setPalette(pal);
    return p;
}

QLabel* label(const QString& name, QWidget* parent, const QRect& geometry) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(geometry);
    return l;
}

FlatButton* button(const QString& name, const QString& caption, const QColor& face, QWidget* parent,
                   const QRect& geometry) {
    auto* b = new FlatButton(name, caption, face, parent);
    b->setGeometry(geometry);
    return b;
}

} // namespace

// Each half is cut to a whole number before the subtraction. A 642 x 609 window on a 1920 x 1080
// screen goes to x = 960 - 321 = 639 and y = 540 - 304 = 236. A window larger than the screen gets
// a negative position: 600 wide gives 300 - 321 = -21.
QPoint CentredPosition(const QSize& screen, const QSize& windowOuter) {
    return {screen.width() / 2 - windowOuter.width() / 2, screen.height() / 2 - windowOuter.height() / 2};
}

// Lets a run write the status line without knowing the widget. It holds a reference to the
// window's pointer, not the pointer itself, because it is created in the constructor's initialiser
// list, before buildControls() makes the label. Neither method may be called before that.
class TfrmMain::Status final : public IStatusLabel {
public:
    explicit Status(QLabel*& label) : m_label(label) {}
    void setText(const QString& text) override { m_label->setText(text); }
    QString text() const override { return m_label->text(); }

private:
    QLabel*& m_label;
};

// AllEvents includes mouse, keyboard and close events, so a handler of this window can start while
// a run is still on the stack. The m_activeClient tests in runUpdate(), RzButton3Click() and
// closeEvent() exist for that case.
class TfrmMain::Pump final : public IMessagePump {
public:
    void processMessages() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }
};

TfrmMain::TfrmMain(MainWindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_services(services), m_status(std::make_unique<Status>(btnAtu)), m_pump(std::make_unique<Pump>()),
      m_progress(m_gauge, *m_pump, m_tamanhoTotal) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("TESSAVIN: Atualizar Versão( MW-FD 2025 )"));
    setFixedSize(642, 609);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setFont(calibri(11, false));
    // The pictures must be registered before buildControls() loads them by their ":/img/" paths; a
    // pixmap from an unregistered path is simply empty.
    initResources();
    buildControls();
    createFtpClients();
    // The recorder comes from the caller and only borrows the pump, which dies with the window;
    // the destructor takes it back.
    if (m_services.recorder)
        m_services.recorder->setWaitPump(m_pump.get());
    // Installed on the application, not on the window, so that eventFilter() also sees the keys
    // that go to the child controls.
    qApp->installEventFilter(this);
}

TfrmMain::~TfrmMain() {
    if (m_services.recorder)
        m_services.recorder->setWaitPump(nullptr);
    // qApp is null once the application object is gone, so a window destroyed after it skips this
    // step.
    if (qApp)
        qApp->removeEventFilter(this);
}

// Positions are relative to each control's parent, and siblings created later lie above earlier
// ones: Panel3 covers most of Panel4, which shows only as a border. The parents own the controls,
// so nothing here is deleted by hand.
void TfrmMain::buildControls() {
    Panel2 = panel(QStringLiteral("Panel2"), this, QRect(4, 4, 644, 603), Qt::black);

    Image3 = label(QStringLiteral("Image3"), Panel2, QRect(0, 77, 641, 592));
    Image3->setPixmap(QPixmap(QStringLiteral(":/img/background.jpg")));
    Image3->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Panel4 = panel(QStringLiteral("Panel4"), Panel2, QRect(-4, -5, 648, 182), Qt::black);
    Panel3 = panel(QStringLiteral("Panel3"), Panel2, QRect(2, 3, 636, 177), QColor(42, 42, 42));

    Image1 = label(QStringLiteral("Image1"), Panel3, QRect(10, 2, 613, 75));
    Image1->setPixmap(QPixmap(QStringLiteral(":/img/logo.png")));
    Image1->setAlignment(Qt::AlignCenter);

    Label14 = label(QStringLiteral("Label14"), Panel3, QRect(335, 60, 120, 13));
    Label14->setText(QStringLiteral("2022( contabo1-FD-2024 )"));
    Label14->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label14->setFont(calibri(11, true));
    Label14->setStyleSheet(QStringLiteral("color: white;"));

    btnServ1 = button(QStringLiteral("btnServ1"), QStringLiteral("Atualizar( produção )"), QColor(0, 128, 192), Panel3,
                      QRect(10, 127, 191, 41));
    // The button carries the installed major version as a dynamic property: 0 until FormShow()
    // stores the real one, read back by installedMajor().
    btnServ1->setProperty("Tag", 0);
    RzButton2 = button(QStringLiteral("RzButton2"), QStringLiteral("Atualizar ( testes )"), QColor(217, 79, 82), Panel3,
                       QRect(220, 130, 191, 41));
    RzButton3 = button(QStringLiteral("RzButton3"), QStringLiteral("Restaurar VERSÃO ANTERIOR"), QColor(234, 153, 94),
                       Panel3, QRect(428, 130, 195, 41));

    Shape1 = panel(QStringLiteral("Shape1"), Panel2, QRect(0, 176, 640, 9), Qt::black);

    // A label in spite of its name: this is the status line that Status writes to during a run.
    btnAtu = label(QStringLiteral("btnAtu"), Panel2, QRect(19, 493, 604, 24));
    btnAtu->setAlignment(Qt::AlignCenter);
    btnAtu->setAttribute(Qt::WA_TranslucentBackground);
    QFont segoe(QStringLiteral("Segoe UI"));
    segoe.setPixelSize(19);
    btnAtu->setFont(segoe);
    btnAtu->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    btnAtu->setText(QStringLiteral("..."));

    Gauge1 = new GaugeWidget(m_gauge, Panel2);
    Gauge1->setObjectName(QStringLiteral("Gauge1"));
    Gauge1->setGeometry(179, 525, 284, 25);
    // Set once Gauge1 exists, because the callback uses it. Runs change the model only; the widget
    // then decides when to repaint.
    m_gauge.setOnChanged([this] { Gauge1->modelChanged(); });

    // Controls that start hidden and stay hidden.
    Label7 = label(QStringLiteral("Label7"), Panel3, QRect(620, 10, 12, 16));
    Label7->setText(QStringLiteral("X"));
    Label7->setFont(calibri(13, true));
    Label7->setStyleSheet(QStringLiteral("color: white;"));
    Label7->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter() turns its mouse release into the click.
    Label7->installEventFilter(this);
    Label7->hide();

    ComboBox1 = new QComboBox(Panel3);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(36, 28, 179, 21);
    for (int i = 1; i <= 5; ++i)
        ComboBox1->addItem(QStringLiteral("Servidor %1").arg(i));
    ComboBox1->setCurrentIndex(0);
    ComboBox1->hide();
    // Connected after the box is filled: the first addItem moves the index from -1 to 0, which
    // would already raise the signal and show the notice of ComboBox1Change() at start-up.
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { runCommand([this] { ComboBox1Change(); }); });

    const QColor green(0, 128, 0);
    RzButton4 = button(QStringLiteral("RzButton4"), QStringLiteral("Atualizar pelo SERVIDOR #1"), green, Panel2,
                       QRect(352, 248, 150, 58));
    RzButton1 = button(QStringLiteral("RzButton1"), QStringLiteral("Atualizar pelo SERVIDOR #2"), green, Panel2,
                       QRect(132, 209, 150, 58));
    btnContabo = button(QStringLiteral("btnContabo"), QStringLiteral("Atualizar #2( CB )"), QColor(0, 64, 0), Panel2,
                        QRect(103, 343, 121, 41));
    btnServLW = button(QStringLiteral("btnServLW"), QStringLiteral("Atualizar ( LW )"), QColor(0, 128, 192), Panel2,
                       QRect(544, 209, 191, 41));
    for (QWidget* w : {static_cast<QWidget*>(RzButton4), static_cast<QWidget*>(RzButton1),
                       static_cast<QWidget*>(btnContabo), static_cast<QWidget*>(btnServLW)})
        w->hide();

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setFrameShape(QFrame::NoFrame);
    ListBox1->setGeometry(700, 0, 120, 40); // outside the client area: the user never sees it

    // The picture reaches from y = 77 past the status line (493) and the gauge (525), so it must
    // stay the lowest child of Panel2 or it would hide them.
    Image3->lower();

    // Wraps each handler in runCommand(), because an exception must not leave a slot and pass
    // through Qt's event loop. The member pointer is captured by value, since the connection
    // outlives this call.
    const auto bind = [this](FlatButton* b, void (TfrmMain::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { runCommand([this, handler] { (this->*handler)(); }); });
    };
    bind(btnServ1, &TfrmMain::btnServ1Click);
    bind(RzButton2, &TfrmMain::RzButton2Click);
    bind(RzButton3, &TfrmMain::RzButton3Click);
    bind(RzButton4, &TfrmMain::btnBkpClick);
    bind(RzButton1, &TfrmMain::RzButton1Click);
    bind(btnContabo, &TfrmMain::btnContaboClick);
    bind(btnServLW, &TfrmMain::btnServLWClick);
}

// The events of each client reach the window's handlers named after that client.
class TfrmMain::ClientEvents final : public update::TransferEvents {
public:
    using Status = void (TfrmMain::*)(int, const QString&);
    using Begin = void (TfrmMain::*)(int, qint64);
    using Work = void (TfrmMain::*)(int, qint64);
    using End = void (TfrmMain::*)(int);
    // The four member pointers let one class serve clients whose handlers differ only by name;
    // they are called on the window given here, which must outlive the object.
    ClientEvents(TfrmMain& w, Status s, Begin b, Work k, End e) : m_w(w), m_s(s), m_b(b), m_k(k), m_e(e) {}
    void onStatus(int code, const QString& text) override { (m_w.*m_s)(code, text); }
    void onWorkBegin(int mode, qint64 expected) override { (m_w.*m_b)(mode, expected); }
    void onWork(int mode, qint64 count) override { (m_w.*m_k)(mode, count); }
    void onWorkEnd(int mode) override { (m_w.*m_e)(mode); }

private:
    TfrmMain& m_w;
    Status m_s;
    Begin m_b;
    Work m_k;
    End m_e;
};

// The client's name is pasted in front of each event: IdFTP_contabo gives IdFTP_contaboStatus,
// IdFTP_contaboWorkBegin, IdFTP_contaboWork and IdFTP_contaboWorkEnd. A new client therefore needs
// these four methods in the window, or this does not compile.
#define ATUALIZAR_CLIENT_EVENTS(client)                                                                                \
    std::make_unique<ClientEvents>(*this, &TfrmMain::client##Status, &TfrmMain::client##WorkBegin,                     \
                                   &TfrmMain::client##Work, &TfrmMain::client##WorkEnd)

// Fills the table of event handlers first, then makes one client for each entry of
// config::kFtpClients and gives it the handlers filed under its name. Meant to run once: a second
// call would append the clients again, while ftpClient() would go on returning the first ones.
void TfrmMain::createFtpClients() {
    const config::DeploymentSettings deployment = config::DeploymentSettings::load();
    m_wine = deployment.wine;
    m_clientEvents.clear();
    m_clientEvents.push_back({QStringLiteral("IdFTP_MasterWEB"), ATUALIZAR_CLIENT_EVENTS(IdFTP_MasterWEB)});
    m_clientEvents.push_back({QStringLiteral("IdFTP_LocaWeb"), ATUALIZAR_CLIENT_EVENTS(IdFTP_LocaWeb)});
    m_clientEvents.push_back({QStringLiteral("IdFTP_contabo"), ATUALIZAR_CLIENT_EVENTS(IdFTP_contabo)});
    m_clientEvents.push_back({QStringLiteral("IdFTP_KingHost"), ATUALIZAR_CLIENT_EVENTS(IdFTP_KingHost)});
    m_clientEvents.push_back({QStringLiteral("IdFTP1_hostnet"), ATUALIZAR_CLIENT_EVENTS(IdFTP1_hostnet)});
    for (const config::FtpClientProfile& profile : config::kFtpClients) {
        const QString name = QString::fromLatin1(profile.component);
        // Stays null for a profile without an entry in the table above; a new profile needs a line
        // there for its events to reach the window.
        update::TransferEvents* events = nullptr;
        for (auto& [client, handlers] : m_clientEvents) {
            // The raw pointer stays good while the vector grows, because the handlers are held
            // through unique_ptr and do not move with its elements.
            if (client == name)
                events = handlers.get();
        }
        m_ftpClients.push_back(update::makeFtpClient(name, deployment, events));
        m_ftpClients.back()->setWaitPump(m_pump.get());
    }
}

// Finds the client by its exact component name. The reference belongs to m_ftpClients; an unknown
// name throws, which runCommand() shows to the user.
update::FtpClient& TfrmMain::ftpClient(const QString& component) {
    for (auto& client : m_ftpClients) {
        if (client->componentName() == component)
            return *client;
    }
    throw Error(QStringLiteral("Cliente FTP desconhecido: %1").arg(component));
}

// A key text that the parser refuses throws from here. runUpdate() calls this before it marks the
// run as active, so such a run ends in the error box without having started.
std::vector<update::minisign::PublicKey> TfrmMain::signatureKeys() const {
    // Read at each command, like every setting of a run: a changed key counts at once.
    return update::minisign::parsePublicKeys(config::DeploymentSettings::load().signatureKeys);
}

int TfrmMain::installedMajor() const {
    return btnServ1->property("Tag").toInt();
}

IStatusLabel& TfrmMain::statusLabel() {
    return *m_status;
}
IMessagePump& TfrmMain::messagePump() {
    return *m_pump;
}

// The outer edge of the commands started by the buttons, ComboBox1 and Label7. It can be entered
// again while a command is running, because a run handles window events. The settings are loaded
// afresh for the support address, and the total size of the run is passed on for the advice.
void TfrmMain::runCommand(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        // The runs' own failures open with a plain line of what to do, and the support's address.
        showError(update::adviseFailure(e, config::DeploymentSettings::load().supportEmail, m_tamanhoTotal.value));
    }
}

// The log receives the bare text; the line that points to the log is added for the box alone.
void TfrmMain::showError(const QString& text) {
    // The box points to the log only when the log holds the error.
    const bool logged = diagnostics::write(QStringLiteral("erro"), QStringLiteral("mostrado: ") + text);
    m_services.dialogs.showError(
        logged ? text + QStringLiteral("\r\nDetalhes em ") + QLatin1String(diagnostics::kLogFile) : text);
}

void TfrmMain::showEvent(QShowEvent* event) {
    // Qt sends a show event at each showing, also when a minimised window comes back. Without the
    // flag, FormShow() would then write the installed version over a run's status and move the
    // window back to the centre.
    if (!m_shownOnce) {
        m_shownOnce = true;
        FormShow();
    }
    QWidget::showEvent(event);
}

void TfrmMain::FormShow() {
    const update::VersionFields f = update::SplitVersion(util::FileVersionText(kInstalledErp));
    btnServ1->setProperty("Tag", update::MajorVersion(f));
    btnAtu->setText(QStringLiteral(" v. ") + f.field[0] + QLatin1Char('.') + f.field[1] + QLatin1Char('.') +
                    f.field[2] + QLatin1Char('.') + f.field[3] + QStringLiteral(" ( instalada )"));
    centre();
}

void TfrmMain::centre() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Before the window is on the screen, the system may not yet have told Qt the size of the
    // frame. A result smaller than the client area cannot be right, so the plain size is used
    // instead.
    QSize outer = frameGeometry().size();
    if (outer.width() < width() || outer.height() < height())
        outer = size();
    move(CentredPosition(screen->geometry().size(), outer));
}

// As a filter on the application it is called for the events of all objects on this thread, so it
// must stay cheap and pass on what it does not handle.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // Key preview: the window sees each key once, before the focused control does.
        QWidget* target = QApplication::focusWidget();
        // One key press passes here several times: for the native window, for the focused control
        // and then for its parents if the control ignores it. Only the delivery to the focused
        // control counts, or to this window when nothing has the focus.
        const bool forUs = watched == (target ? static_cast<QObject*>(target) : static_cast<QObject*>(this));
        // With the focus in a dialog box, window() is that box, so Esc there does not also close
        // the main window.
        if (forUs && (target ? target->window() == this : true))
            FormKeyDown(static_cast<QKeyEvent*>(event)->key());
        return false;
    }
    if (watched == Label7 && event->type() == QEvent::MouseButtonRelease) {
        runCommand([this] { Label7Click(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Esc takes the same way as the close button, so during a run it aborts the transfer through
// closeEvent().
void TfrmMain::FormKeyDown(int key) {
    if (key == Qt::Key_Escape)
        close();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    // A run is still on the call stack here and uses members of this window, so the close is
    // refused for now. The finish step in runUpdate() clears m_activeClient and asks for a second
    // close, which then passes on to FormClose().
    if (m_activeClient) {
        // Closing during a run stops the transfer; the run's closing steps still run, and
        // the window closes once the run has returned.
        m_closeRequested = true;
        // Every connection of the run stops wherever it waits, and the run's next step
        // fails at once: the window closes within a second.
        for (const auto& client : m_ftpClients)
            client->Abort();
        // Points to a local object of runUpdate(), so it is valid only while that call lasts; the
        // finish step sets it back to null.
        if (m_activeSources)
            m_activeSources->abortAll();
        if (m_services.recorder)
            m_services.recorder->Abort();
        event->ignore();
        return;
    }
    FormClose();
    QWidget::closeEvent(event);
}

void TfrmMain::FormClose() {
    if (m_services.dm)
        m_services.dm->FormClose();
}

void TfrmMain::Label7Click() {
    close();
}

void TfrmMain::ComboBox1Change() {
    m_services.dialogs.showMessage(
        QStringLiteral("A alteração desse servidor só pode ser feita com orientação da Brastovane."));
}

// Checks and prepares everything first, marks the run as active, runs it, and undoes the mark on
// success and on failure alike. A failure before the mark needs no undoing.
void TfrmMain::runUpdate(update::RunId id) {
    // One run at a time: a button pressed while a transfer runs (its events let the
    // window handle input) does nothing.
    if (m_activeClient)
        return;
    if (!m_services.launcher || !m_services.programEnd)
        throw Error(QStringLiteral("A atualização não está disponível nesta janela."));
    const update::RunProfile& profile = update::runProfile(id);
    // What the deployment file lacks for this run is said before anything is touched or connected.
    QStringList logins{QString::fromLatin1(profile.client)};
    if (profile.secondClient)
        logins.append(QString::fromLatin1(profile.secondClient));
    config::requireUsableDeployment(QLatin1String(profile.name), logins);
    update::FtpClient& client = ftpClient(QString::fromLatin1(profile.client));
    // Null for a run whose profile names one client only.
    update::FtpClient* second = profile.secondClient ? &ftpClient(QString::fromLatin1(profile.secondClient)) : nullptr;
    const std::vector<update::minisign::PublicKey> keys = signatureKeys();
    // The run's mirrors raise the events of its own client (the gauge and the status).
    update::TransferEvents* events = nullptr;
    for (auto& [name, handlers] : m_clientEvents) {
        if (name == client.componentName())
            events = handlers.get();
    }
    const config::DeploymentSettings deployment = config::DeploymentSettings::load();
    // A local that env refers to and m_activeSources points to, so neither may be used after this
    // function returns.
    update::SourceSet sources = update::makeSourceSet(profile, deployment, client, events, m_pump.get());
    // Mostly references to the window's own members, so the run's changes to the status, the gauge
    // and the lines are seen here directly. The designated initialisers must keep the order in
    // which RunEnvironment declares its fields.
    update::RunEnvironment env{.status = *m_status,
                               .gauge = m_gauge,
                               .pump = *m_pump,
                               .dialogs = m_services.dialogs,
                               .listBox = m_listLines,
                               .sources = sources,
                               .secondClient = second,
                               .recorder = m_services.recorder,
                               .launcher = *m_services.launcher,
                               .programEnd = *m_services.programEnd,
                               .tamanhoTotal = m_tamanhoTotal,
                               .systemNames = m_systemNames,
                               .installedMajor = installedMajor(),
                               .signatureKeys = keys,
                               .largestDownload = deployment.largestDownload};
    // The other runs keep the default that RunEnvironment gives this field.
    if (id == update::RunId::Production)
        env.programRelease = m_services.programRelease;
    // Set only now, after the steps above that can throw. If one of them failed with
    // m_activeClient already set, each later click would return at once and the window would
    // refuse to close.
    m_activeSources = &sources;
    m_activeClient = &client;
    // The marks are cleared before the close is asked for, or closeEvent() would refuse it again.
    // The close is queued so that it comes after this function has returned and its locals are
    // gone. The lines of the run reach the list box here, in one go.
    const auto finish = [this] {
        m_activeClient = nullptr;
        m_activeSources = nullptr;
        ListBox1->clear();
        ListBox1->addItems(m_listLines);
        if (m_closeRequested)
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    };
    try {
        update::runUpdate(profile, env);
    } catch (...) {
        // Before the rethrow, because unwinding destroys the sources, and because the error box
        // that runCommand() opens lets the window handle events again.
        finish();
        if (m_closeRequested)
            return; // the user closed the window: the interrupted transfer needs no message
        throw;
    }
    finish();
}

void TfrmMain::btnServ1Click() {
    runUpdate(update::RunId::Production);
}
void TfrmMain::RzButton2Click() {
    runUpdate(update::RunId::TestServer);
}
void TfrmMain::btnServLWClick() {
    runUpdate(update::RunId::LW);
}
void TfrmMain::btnContaboClick() {
    runUpdate(update::RunId::CB);
}
void TfrmMain::RzButton1Click() {
    runUpdate(update::RunId::Servidor2);
}
// Bound to RzButton4, the one captioned "SERVIDOR #1"; RzButton1Click() above belongs to "SERVIDOR
// #2".
void TfrmMain::btnBkpClick() {
    runUpdate(update::RunId::Servidor1);
}

// Does nothing while an update run is active, so that a restore does not work on the same
// installation at the same time. Without a launcher it returns silently, where runUpdate() throws.
void TfrmMain::RzButton3Click() {
    if (m_activeClient || !m_services.launcher)
        return;
    update::Restore(m_services.dialogs, *m_services.launcher, signatureKeys());
}

// Blocks the caller while the window keeps repainting; clicks and keys wait until it returns. The
// result is the exit code, or 128 plus the signal number (signal 9 gives 137), or 4294967295 when
// the program did not start. The Wine command is the one read when the window was created, not at
// each call.
quint32 TfrmMain::WinExecAndWait32V2(const QString& FileName, qint32 Visibility) {
    return ExecAndWait(FileName, Visibility, m_wine);
}

QString TfrmMain::StreamToString(QIODevice& Stream) {
    return update::StreamToString(Stream);
}

} // namespace atualizar::app
