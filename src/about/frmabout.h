#pragma once

#include "ui/seam.h"

#include <QDialog>
#include <QString>

class FileProbe;
class MessageBoxes;
class ProcessStarter;
class QFrame;
class QLabel;
class QPushButton;
class RegistryLayer;
class TahomaFonts;

// What the box reaches outside itself; a null pointer takes the system's own.
struct AboutServices {
    MessageBoxes *messages = nullptr;
    RegistryLayer *registry = nullptr;
    FileProbe *files = nullptr;
    ProcessStarter *processes = nullptr;
    TahomaFonts *fonts = nullptr;
};

// The About box: a parentless tool window that deletes itself when closed.
class frmAbout final : public QDialog {
    Q_OBJECT

public:
    explicit frmAbout(const AboutServices &services = {});
    ~frmAbout() override;

private:
    void StartSysInfo();
    bool GetKeyValue(quint32 KeyRoot, const QString &KeyName, const QString &SubKeyRef,
                     QString &KeyVal, QString *errorString = nullptr);
    void buildControls();
    void Form_Load();
    void cmdOK_Click();
    void cmdSysInfo_Click();

    Seam<MessageBoxes> m_messages;
    Seam<RegistryLayer> m_registry;
    Seam<FileProbe> m_files;
    Seam<ProcessStarter> m_processes;
    Seam<TahomaFonts> m_fonts;

    QLabel *picIcon = nullptr;
    QPushButton *cmdOK = nullptr;
    QPushButton *cmdSysInfo = nullptr;
    QFrame *Line1[2] = {nullptr, nullptr};
    QLabel *lblDescription = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblDisclaimer = nullptr;
};
