#pragma once

#include "about/website.h"
#include "relay/relay.h"
#include "ui/seam.h"
#include "window/form1relayview.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class BytePaths;
class FileProbe;
class MessageBoxes;
class PaneBudget;
struct PaneShared;
class NotificationArea;
class ProcessStarter;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class RegistryLayer;
class SocketSession;
class TahomaFonts;
class TrafficPane;
class frmAbout;
namespace TrayModule {
struct TrayIcon;
}

struct Form1Services {
    MessageBoxes *messages = nullptr;     // null: real message boxes
    QString programFolder;                // empty: the folder that holds the executable
    RegistryLayer *registry = nullptr;    // null: the system registry (none off Windows)
    FileProbe *files = nullptr;           // null: the file system
    ProcessStarter *processes = nullptr;  // null: real process starts
    WebsiteLauncher *launcher = nullptr;  // null: the desktop's own opener
    WebsiteSeams *websiteSeams = nullptr; // what a test does to the Website command; null: nothing
    NotificationArea *tray = nullptr;     // null: the desktop's notification area
    TrayModule::TrayIcon *trayIcon = nullptr; // null: the window's own record of its icon
    qint64 paneBudget = 0;                    // 0: what the machine allows (paneBudgetFor)
    BytePaths *bytePaths = nullptr;           // null: the window's own, the kernel path where built
    SocketSession *sockets = nullptr; // null: the window's own session of the system's sockets
    TahomaFonts *fonts = nullptr;     // null: the window's own (which the About box is handed)
    RelaySeams *relaySeams = nullptr; // what a test does to the window's relay; null: nothing
    // Told the window's relay once it is made (a test drives and watches it there); empty: nobody.
    std::function<void(Relay &)> relayMade;
};

// The main window: the connection fields, the two traffic panes, the status labels and menus.
class Form1 final : public QMainWindow {
    Q_OBJECT

public:
    explicit Form1(const Form1Services &services = {}, QWidget *parent = nullptr);
    ~Form1() override;

    // The pane on which the right-click menu was last opened: "in", "out" or empty.
    QString ClearTarget;
    QString programFolder() const { return m_programFolder; }

    void Save_Text(const QString &str, const QString &FilePath3);
    void Pause(const QVariant &interval);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void Form_Load();
    void Form_Resize();
    void Form_QueryUnload();
    void Form_Unload();
    void endWhenNoWindowRemains();
    void mnuexit_Click();
    void mnuabout_Click();
    void mnuwebsite_Click();
    void connectTray();
    void mnurestore_Click();
    void mnutray_Popup();

    Seam<MessageBoxes> m_messages;
    QString m_programFolder;
    // Shared with the panes, which may outlive the members here (they are child widgets).
    std::shared_ptr<PaneBudget> m_paneBudget;
    // What both panes share (glyph verdicts and masks, the clipboard's transfers); as the budget.
    std::shared_ptr<PaneShared> m_paneShared;
    Seam<BytePaths> m_bytePaths;
    Seam<SocketSession> m_sockets;
    Seam<TahomaFonts> m_fonts;
    Form1RelayView m_relayView;
    Relay m_relay;

    QGroupBox *frameout = nullptr;
    TrafficPane *txtOutData = nullptr;
    QGroupBox *FrameConnections = nullptr;
    QLabel *lblremote = nullptr;
    QLabel *lbllocal = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label4 = nullptr;
    QGroupBox *framein = nullptr;
    TrafficPane *txtInData = nullptr;
    QGroupBox *frameoptions = nullptr;
    QLineEdit *txtRPort = nullptr;
    QLineEdit *txtLPort = nullptr;
    QLineEdit *txtRHost = nullptr;
    QPushButton *cmdStop = nullptr;
    QPushButton *cmdStart = nullptr;
    QLabel *Label7 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label1 = nullptr;

    QMenu *mnutray = nullptr;
    QMenu *mnutxtbox = nullptr;

    Form1Services m_services;
    QPointer<frmAbout> m_about;
    WebsiteCommand *m_website = nullptr;
    Seam<NotificationArea> m_tray;
    Seam<TrayModule::TrayIcon> m_trayIcon;
    bool m_unloaded = false;
    bool m_exiting = false;
};
