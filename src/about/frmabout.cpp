#include "about/frmabout.h"

#include "about/registry.h"
#include "about/systemtools.h"
#include "appinfo.h"
#include "ui/appicon.h"
#include "ui/fittingstyle.h"
#include "ui/messageboxes.h"
#include "ui/tahoma.h"
#include "ui/twips.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {

QLabel *label(QWidget *parent, const char *name, int left, int top, int width, int height,
              const QFont &font, bool black) {
    auto *widget = placeLabel(parent, name, left, top, width, height);
    widget->setFont(font);
    if (black) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        widget->setPalette(palette);
    }
    return widget;
}

// One line of the etched separator: a filled strip from x1 to x2 (pixels, both included).
QFrame *line(QWidget *parent, int index, int x1, int x2, int y, int thickness,
             const QColor &colour) {
    auto *widget = new QFrame(parent);
    widget->setObjectName(QStringLiteral("Line1"));
    widget->setProperty("index", index);
    widget->setGeometry(x1, y, x2 - x1 + 1, thickness);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    return widget;
}

const char *const DescriptionText =
    "Vantorel has the ability to route information though your computer and to the required "
    "host.  This will enable you to view all the information being sent and received.";
const char *const DisclaimerText =
    "Warning: I (the author) will not be responsible for any illegal activity you perform with "
    "this software.  This was made for educational purposes ONLY!";
const char *const UnavailableText = "System Information Is Unavailable At This Time";

} // namespace

frmAbout::frmAbout(const AboutServices &services)
    : QDialog(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_messages(services.messages, NewSystem<QtMessageBoxes>)
    , m_registry(services.registry, SystemRegistry)
    , m_files(services.files, NewSystem<SystemFileProbe>)
    , m_processes(services.processes, NewSystem<SystemProcessStarter>)
    , m_fonts(services.fonts, NewSystem<TahomaFonts>) {
    setObjectName(QStringLiteral("frmAbout"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(AppIcon());
    setFont(m_fonts->font(8.25));
    setGeometry(px(2340), px(1890), px(5730), px(3555));
    setFixedSize(px(5730), px(3555));

    buildControls();
    Form_Load();
}

frmAbout::~frmAbout() = default;

void frmAbout::buildControls() {
    picIcon = place(new QLabel(this), "picIcon", 240, 240, 480, 480);
    const QPixmap picture = AppIcon().pixmap(32, 32);
    if (!picture.isNull()) {
        picIcon->setPixmap(picture);
        picIcon->resize(picture.deviceIndependentSize().toSize());
    }

    const QFont buttonFont = m_fonts->font(8.25);
    cmdOK = place(new QPushButton(QStringLiteral("OK"), this), "cmdOK", 4245, 2625, 1260, 345);
    cmdOK->setFont(buttonFont);
    cmdOK->setDefault(true);
    cmdSysInfo = place(new QPushButton(QStringLiteral("&System Info..."), this), "cmdSysInfo", 4260,
                       3075, 1245, 345);
    cmdSysInfo->setFont(buttonFont);

    // Etched separator: grey one pixel above white, from 90/105 to 5654 twips across.
    Line1[1] = line(this, 1, px(90), px(5654), px(2445), 1, QColor(128, 128, 128));

    const QFont text = m_fonts->font(9.75);
    lblDescription = label(this, "lblDescription", 1050, 1125, 3885, 1170, text, true);
    lblDescription->setWordWrap(true);
    lblDescription->setText(QString::fromLatin1(DescriptionText));
    lblTitle = label(this, "lblTitle", 1050, 240, 3885, 480, text, true);

    Line1[0] = line(this, 0, px(105), px(5654), px(2460), 2, Qt::white);

    lblVersion = label(this, "lblVersion", 1050, 720, 3885, 345, text, false);
    lblDisclaimer =
        label(this, "lblDisclaimer", 240, 2520, 3870, 945, m_fonts->font(9.75, true), true);
    lblDisclaimer->setWordWrap(true);
    lblDisclaimer->setText(QString::fromLatin1(DisclaimerText));

    useFittingStyle(this);
    setTabOrder(cmdOK, cmdSysInfo);
    cmdOK->setFocus();

    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);
}

void frmAbout::Form_Load() {
    const QString title = QString::fromLatin1(AppInfo::Title);
    setWindowTitle(QStringLiteral("About ") + title);
    lblVersion->setText(QStringLiteral("Version %1.%2.%3")
                            .arg(AppInfo::Major)
                            .arg(AppInfo::Minor)
                            .arg(AppInfo::Revision));
    lblTitle->setText(title);
}

void frmAbout::cmdOK_Click() {
    close();
}

void frmAbout::cmdSysInfo_Click() {
    StartSysInfo();
}

void frmAbout::StartSysInfo() {
    const auto unavailable = [this] {
        m_messages->show(this, QString::fromLatin1(UnavailableText),
                         QString::fromLatin1(AppInfo::Title), MessageBoxes::Icon::None);
    };

    QString error;
    QString path;
    if (!GetKeyValue(RegistryLayer::LocalMachine,
                     QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                     QStringLiteral("PATH"), path, &error)) {
        if (!error.isEmpty())
            return unavailable();
        if (!GetKeyValue(RegistryLayer::LocalMachine,
                         QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"),
                         QStringLiteral("MSINFO"), path, &error))
            return unavailable();
        // Joined as it stands: a folder that ends in a backslash gets two.
        const QString tool = path + QStringLiteral("\\MSINFO32.EXE");
        if (!m_files->plainFileExists(tool))
            return unavailable();
        path = tool;
    }
    if (!m_processes->start(path, &error))
        unavailable();
}

bool frmAbout::GetKeyValue(quint32 KeyRoot, const QString &KeyName, const QString &SubKeyRef,
                           QString &KeyVal, QString *errorString) {
    return ::GetKeyValue(*m_registry, KeyRoot, KeyName, SubKeyRef, KeyVal, errorString);
}
