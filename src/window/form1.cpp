#include "window/form1.h"

#include "about/frmabout.h"
#include "appinfo.h"
#include "panes/accessible/paneaccessible.h"
#include "panes/memory/machinememory.h"
#include "panes/memory/memorypressure.h"
#include "panes/store/panebudget.h"
#include "panes/view/trafficpane.h"
#include "relay/bytepaths.h"
#include "relay/socketsession.h"
#include "settings/settingsfile.h"
#include "ui/appicon.h"
#include "ui/fittingstyle.h"
#include "ui/messageboxes.h"
#include "ui/tahoma.h"
#include "ui/twips.h"
#include "window/leftbuttonchoice.h"
#include "window/notificationarea.h"
#include "window/traymodule.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>

#include <limits>

namespace {

// The fixed layout was drawn for Tahoma; with a wider font a caption grows to the right rather
// than being cut.
void fitCaption(QWidget *widget, const QString &caption, int padding) {
    const int needed = widget->fontMetrics().horizontalAdvance(caption) + padding;
    if (needed > widget->width())
        widget->resize(needed, widget->height());
}

QLabel *label(QWidget *parent, const char *name, const char *caption, int left, int top, int width,
              int height) {
    return placeLabel(parent, name, left, top, width, height, QString::fromLatin1(caption));
}

} // namespace

Form1::Form1(const Form1Services &services, QWidget *parent)
    : QMainWindow(parent)
    , m_messages(services.messages, NewSystem<QtMessageBoxes>)
    // In the system's own form: on Windows C:\Tools, so the files beside it are
    // C:\Tools\settings.ini.
    , m_programFolder(services.programFolder.isEmpty()
                          ? QDir::toNativeSeparators(QCoreApplication::applicationDirPath())
                          : services.programFolder)
    , m_paneBudget(std::make_shared<PaneBudget>(
          services.paneBudget > 0 ? services.paneBudget : paneBudgetFor(readMachineMemory())))
    , m_paneShared(std::make_shared<PaneShared>())
    , m_bytePaths(services.bytePaths, NewSystem<BytePaths>)
    , m_sockets(services.sockets, NewSystem<SocketSession>)
    , m_fonts(services.fonts, NewSystem<TahomaFonts>)
    , m_relayView(*this, *m_messages, m_programFolder)
    , m_relay(m_relayView, *m_bytePaths, *m_sockets, services.relaySeams)
    , m_services(services)
    , m_website(new WebsiteCommand(services.websiteSeams, this))
    , m_tray(services.tray, NewSystem<QtNotificationArea>)
    , m_trayIcon(services.trayIcon, NewSystem<TrayModule::TrayIcon>) {
    // Qt ends the program when the last visible window closes, as the About box is while this
    // window is in the notification area; the program ends by its own rule instead
    // (endWhenNoWindowRemains).
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // What assistive technology asks of the panes is answered by the panes' own interface.
    PaneAccessible::install();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromLatin1(AppInfo::Title));
    setWindowIcon(AppIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(m_fonts->font(9.75));

    buildMenus();
    connectTray();
    buildControls();
    // When the system runs short, the panes give memory back first, so that the kernel has no
    // reason to pick this process.
    connect(new MemoryPressureWatch(this), &MemoryPressureWatch::pressed, this,
            [budget = m_paneBudget] { budget->giveBack(); });
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    Form_Load();
    txtRHost->setFocus();
    if (services.relayMade)
        services.relayMade(m_relay);
}

Form1::~Form1() {
    // The box has no owner, yet it uses this window's seams: it goes when the window goes.
    if (m_about) {
        m_about->disconnect(this);
        const std::unique_ptr<frmAbout> box(m_about.data());
    }
}

void Form1::buildControls() {
    auto *client = new QWidget(this);
    client->setFixedSize(px(5655), px(6600));
    setCentralWidget(client);

    frameout =
        place(new QGroupBox(QStringLiteral("Output:"), client), "frameout", 120, 3480, 5415, 1815);
    txtOutData = place(new TrafficPane(frameout, m_paneBudget, m_paneShared), "txtOutData", 120,
                       240, 5175, 1455);
    txtOutData->setAccessibleName(QStringLiteral("Output:"));

    FrameConnections = place(new QGroupBox(QStringLiteral("Connections:"), client),
                             "FrameConnections", 120, 5400, 5415, 1095);
    lblremote = label(FrameConnections, "lblremote", "Not Connected", 960, 720, 4335, 255);
    lblremote->setFont(m_fonts->font(9.75, true));
    lbllocal = label(FrameConnections, "lbllocal", "Not Connected", 720, 360, 4575, 255);
    lbllocal->setFont(m_fonts->font(9.75, true));
    Label5 = label(FrameConnections, "Label5", "Remote:", 120, 720, 735, 255);
    Label4 = label(FrameConnections, "Label4", "Local:", 120, 360, 495, 375);

    framein =
        place(new QGroupBox(QStringLiteral("Input:"), client), "framein", 120, 1560, 5415, 1815);
    txtInData = place(new TrafficPane(framein, m_paneBudget, m_paneShared), "txtInData", 120, 240,
                      5175, 1455);
    txtInData->setAccessibleName(QStringLiteral("Input:"));

    frameoptions = place(new QGroupBox(QStringLiteral("Options:"), client), "frameoptions", 120, 0,
                         5415, 1455);
    const QFont fieldFont = m_fonts->font(9);
    txtRPort = place(new QLineEdit(frameoptions), "txtRPort", 1320, 840, 1335, 300);
    txtLPort = place(new QLineEdit(frameoptions), "txtLPort", 3960, 360, 1335, 300);
    txtRHost = place(new QLineEdit(frameoptions), "txtRHost", 1320, 360, 1335, 270);
    for (QLineEdit *field : {txtRPort, txtLPort, txtRHost}) {
        field->setFont(fieldFont);
        // QLineEdit stops at 32767 characters by default; these fields have no limit.
        field->setMaxLength(std::numeric_limits<int>::max());
    }
    cmdStop = place(new QPushButton(QStringLiteral("Stop"), frameoptions), "cmdStop", 4320, 960,
                    975, 255);
    cmdStop->setEnabled(false);
    cmdStart = place(new QPushButton(QStringLiteral("Start"), frameoptions), "cmdStart", 3360, 960,
                     975, 255);
    for (QPushButton *button : {cmdStart, cmdStop})
        fitCaption(button, button->text(), 8);
    Label7 = label(frameoptions, "Label7", "Local Port:", 2880, 360, 1335, 255);
    Label3 = label(frameoptions, "Label3", "Remote Port:", 120, 840, 1215, 255);
    Label1 = label(frameoptions, "Label1", "Remote Host:", 120, 360, 1215, 255);
    Label1->setBuddy(txtRHost);
    Label3->setBuddy(txtRPort);
    Label7->setBuddy(txtLPort);

    // Labels stay behind the boxes they name should a wide font make them overlap.
    for (QLineEdit *field : {txtRPort, txtLPort, txtRHost})
        field->raise();
    // The captions fit before the boxes, in the font the system draws them with.
    for (QLabel *caption : {Label1, Label3, Label7, Label4, Label5})
        fitToRoom(caption);
    useFittingStyle(this);

    setTabOrder(txtRHost, txtRPort);
    setTabOrder(txtRPort, txtLPort);
    setTabOrder(txtLPort, cmdStart);
    setTabOrder(cmdStart, cmdStop);
    setTabOrder(cmdStop, txtInData);
    setTabOrder(txtInData, txtOutData);

    connect(cmdStart, &QPushButton::clicked, &m_relay, &Relay::cmdStart_Click);
    connect(cmdStop, &QPushButton::clicked, &m_relay, &Relay::cmdStop_Click);
    connect(txtInData, &TrafficPane::Change, txtInData, &TrafficPane::selectToEnd);
    connect(txtOutData, &TrafficPane::Change, txtOutData, &TrafficPane::selectToEnd);
    connect(txtInData, &TrafficPane::MouseDown, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers, const QPoint &globalPos) {
                if (button != Qt::RightButton)
                    return;
                ClearTarget = QStringLiteral("in");
                mnutxtbox->exec(globalPos);
            });
    connect(txtOutData, &TrafficPane::MouseDown, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers, const QPoint &globalPos) {
                if (button != Qt::RightButton)
                    return;
                ClearTarget = QStringLiteral("out");
                mnutxtbox->exec(globalPos);
            });
    m_relayView.setControls({txtRHost, txtRPort, txtLPort, cmdStart, cmdStop, lbllocal, lblremote,
                             txtInData, txtOutData});
}

void Form1::buildMenus() {
    auto action = [](QMenu *menu, const char *name, const char *caption) {
        QAction *item = menu->addAction(QString::fromLatin1(caption));
        item->setObjectName(QString::fromLatin1(name));
        return item;
    };
    auto menu = [this](const char *name, const char *caption) {
        auto *created = new QMenu(QString::fromLatin1(caption), this);
        created->setObjectName(QString::fromLatin1(name));
        return created;
    };

    mnutray = menu("mnutray", "tray");
    new LeftButtonChoice(mnutray);
    connect(action(mnutray, "mnurestore", "Restore"), &QAction::triggered, this,
            &Form1::mnurestore_Click);

    QMenu *mnufile = menu("mnufile", "&File");
    connect(action(mnufile, "mnuexit", "E&xit"), &QAction::triggered, this, &Form1::mnuexit_Click);

    QMenu *mnuedit = menu("mnuedit", "&Edit");
    connect(action(mnuedit, "mnuci", "Clear Input"), &QAction::triggered, this,
            [this] { txtInData->setText(QString()); });
    connect(action(mnuedit, "mnuco", "Clear Output"), &QAction::triggered, this,
            [this] { txtOutData->setText(QString()); });
    connect(action(mnuedit, "mnuca", "Clear All"), &QAction::triggered, this, [this] {
        txtInData->setText(QString());
        txtOutData->setText(QString());
    });

    QMenu *mnuhelp = menu("mnuhelp", "&Help");
    connect(action(mnuhelp, "mnuabout", "&About"), &QAction::triggered, this,
            &Form1::mnuabout_Click);
    connect(action(mnuhelp, "mnuwebsite", "Website"), &QAction::triggered, this,
            &Form1::mnuwebsite_Click);

    mnutxtbox = menu("mnutxtbox", "mnutxtbox");
    connect(action(mnutxtbox, "mnuclear", "Clear"), &QAction::triggered, this, [this] {
        if (ClearTarget == QLatin1String("in"))
            txtInData->setText(QString());
        else if (ClearTarget == QLatin1String("out"))
            txtOutData->setText(QString());
    });

    for (QMenu *shown : {mnufile, mnuedit, mnuhelp})
        menuBar()->addMenu(shown);
}

void Form1::Form_Load() {
    const ConnectionFields fields = LoadConnectionFields(programFolder());
    txtRHost->setText(fields.remoteHost);
    txtRPort->setText(fields.remotePort);
    txtLPort->setText(fields.listenPort);
}

void Form1::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
}

void Form1::closeEvent(QCloseEvent *event) {
    Form_QueryUnload();
    event->accept();
    Form_Unload();
}

void Form1::Form_Resize() {
    // Hidden without a notification area, the window would have no way back: it stays minimised
    // in the task bar.
    if (!(windowState() & Qt::WindowMinimized) || !m_tray->isAvailable())
        return;
    hide();
    TrayModule::AddTrayIcon(*m_trayIcon, *this, *m_tray);
}

void Form1::Form_QueryUnload() {
    TrayModule::RemoveTrayIcon(*m_trayIcon, *this, *m_tray);
}

// What belongs to the window ends with it: the relay, its connections and timers. Exit ends the
// process at once instead, without a handler of the relay.
void Form1::Form_Unload() {
    if (m_unloaded)
        return;
    m_unloaded = true;
    if (!m_exiting)
        m_relay.cmdStop_Click();
    endWhenNoWindowRemains();
}

// The process ends once the main window has been unloaded and no About box is open, whether
// either was visible or not. Outside the program's event loop there is nothing to end.
void Form1::endWhenNoWindowRemains() {
    if (m_unloaded && !m_about)
        QCoreApplication::quit();
}

void Form1::connectTray() {
    connect(m_tray.get(), &NotificationArea::leftDoubleClicked, this, [this] {
        if (m_trayIcon->TrayIconShown)
            mnurestore_Click();
    });
    for (auto action : {&NotificationArea::rightPressed, &NotificationArea::rightReleased})
        connect(m_tray.get(), action, this, [this] {
            if (m_trayIcon->TrayIconShown)
                mnutray_Popup();
        });
}

void Form1::mnurestore_Click() {
    setWindowState(Qt::WindowNoState);
    show();
    TrayModule::RemoveTrayIcon(*m_trayIcon, *this, *m_tray);
}

void Form1::mnutray_Popup() {
    // The release of a right click arrives while the menu opened by its press is still open.
    if (QApplication::activePopupWidget())
        return;
    mnutray->exec(QCursor::pos());
}

void Form1::mnuexit_Click() {
    m_exiting = true;
    close();
    QCoreApplication::exit(0);
}

void Form1::mnuabout_Click() {
    if (!m_about) {
        m_about = new frmAbout({m_messages.get(), m_services.registry, m_services.files,
                                m_services.processes, m_fonts.get()});
        connect(m_about, &QObject::destroyed, this, [this] {
            m_about = nullptr;
            endWhenNoWindowRemains();
        });
    }
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void Form1::mnuwebsite_Click() {
    m_website->run({m_services.launcher, m_messages.get(), this, m_programFolder});
}

void Form1::Save_Text(const QString &str, const QString &FilePath3) {
    QString error;
    if (!::Save_Text(str, FilePath3, &error))
        m_messages->show(this, QStringLiteral("%1 could not be written: %2").arg(FilePath3, error),
                         QString(), MessageBoxes::Icon::Information);
}

void Form1::Pause(const QVariant &interval) {
    ::Pause(interval);
}
