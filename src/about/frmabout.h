#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class FileProbe;
class MessageBoxes;
class ProcessStarter;
class QFrame;
class QLabel;
class QPushButton;
class RegistryLayer;

// What the box reaches outside itself; a null pointer takes the system's own.
struct AboutServices {
    MessageBoxes *messages = nullptr;
    RegistryLayer *registry = nullptr;
    FileProbe *files = nullptr;
    ProcessStarter *processes = nullptr;
};

// The About box: a parentless tool window that deletes itself when closed.
class frmAbout final : public QDialog {
    Q_OBJECT

public:
    explicit frmAbout(const AboutServices &services = {});
    ~frmAbout() override;

    void StartSysInfo();
    bool GetKeyValue(quint32 KeyRoot, const QString &KeyName, const QString &SubKeyRef,
                     QString &KeyVal, QString *errorString = nullptr);

private:
    void buildControls();
    void Form_Load();
    void cmdOK_Click();
    void cmdSysInfo_Click();

    std::unique_ptr<MessageBoxes> m_ownMessages;
    std::unique_ptr<RegistryLayer> m_ownRegistry;
    std::unique_ptr<FileProbe> m_ownFiles;
    std::unique_ptr<ProcessStarter> m_ownProcesses;
    MessageBoxes *m_messages = nullptr;
    RegistryLayer *m_registry = nullptr;
    FileProbe *m_files = nullptr;
    ProcessStarter *m_processes = nullptr;

    QLabel *picIcon = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdSysInfo = nullptr;
    QFrame *Line1[2] = {nullptr, nullptr};
    QLabel *lblDescription = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblDisclaimer = nullptr;
};
