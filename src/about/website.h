#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class MessageBoxes;
class QWidget;

// How this platform runs the Website command's two launches.
class WebsiteLauncher {
public:
    virtual ~WebsiteLauncher() = default;
    // Runs the command text ("start " and an address) as this platform does, not waiting for it.
    // Returns false, with the reason, when the launch is refused.
    virtual bool launch(const QString &commandText, QString *errorString) = 0;
    // Runs a one-line command file hidden, not waiting for it.
    virtual bool runHidden(const QString &path, QString *errorString) = 0;
};

// Windows: the command text and the batch file go to CreateProcess, minimised and hidden.
// Elsewhere: "start" is the desktop's opener, xdg-open, given the address as one argument, and
// the command file is read by sh with a shell function of that name.
class DesktopLauncher final : public WebsiteLauncher {
public:
    bool launch(const QString &commandText, QString *errorString) override;
    bool runHidden(const QString &path, QString *errorString) override;
};

// Writes str and CR LF to FilePath3 in the system's code page, emptying any existing file.
bool Save_Text(const QString &str, const QString &FilePath3, QString *errorString = nullptr);

// Waits interval seconds (the leading number of its text, see LeadingNumber) while the event loop
// runs; returns at once, pumping nothing, when that is not above 0. Also returns when the
// application is leaving its event loop.
void Pause(const QVariant &interval);

struct WebsiteServices {
    WebsiteLauncher *launcher = nullptr; // null: DesktopLauncher
    MessageBoxes *messages = nullptr;    // reports of a failing fallback
    QWidget *window = nullptr;           // parent of those reports
    QString programFolder;
};

class WebsiteCommand;

// What tests do to the Website command that its owner never does: read how long the fallback
// waits, and shorten it. Whoever makes the command hands one in (its constructor;
// Form1Services for the window's); a command made without one waits the fixed 10 seconds. It
// outlives the command, and acts on it from the command's construction to its end.
class WebsiteSeams final {
public:
    QVariant pauseInterval() const;
    void setPauseInterval(const QVariant &interval);

private:
    friend class WebsiteCommand;
    WebsiteCommand *m_command = nullptr;
};

// Help, Website: the direct launch and, when it is refused, the batch-file fallback.
class WebsiteCommand final : public QObject {
    Q_OBJECT

public:
    explicit WebsiteCommand(WebsiteSeams *seams = nullptr, QObject *parent = nullptr);
    ~WebsiteCommand() override;

    static QString CommandText();
    static QString BatchFilePath(const QString &programFolder);

    void run(const WebsiteServices &services);

private:
    friend class WebsiteSeams;
    void fallback(WebsiteLauncher &launcher, MessageBoxes &messages,
                  const WebsiteServices &services);

    // How long the fallback waits before deleting the batch file: the 16-bit integer 10.
    QVariant m_pauseInterval;
};
