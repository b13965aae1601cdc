#include "about/website.h"

#include "appinfo.h"
#include "text/leadingnumber.h"
#include "ui/messageboxes.h"
#include "ui/seam.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringEncoder>
#include <QTimer>
#include <QWidget>

#include <climits>
#include <cmath>

namespace {

const QString StartPrefix = QStringLiteral("start ");

} // namespace

bool Save_Text(const QString &str, const QString &FilePath3, QString *errorString) {
    QFile file(FilePath3);
    QByteArray bytes = QStringEncoder(QStringConverter::System).encode(str);
    bytes.append("\r\n");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        if (errorString)
            *errorString = file.errorString();
        return false;
    }
    file.close();
    return true;
}

void Pause(const QVariant &interval) {
    const double limit = LeadingNumber(interval.toString());
    if (!(limit > 0))
        return;

    // A monotonic clock: a pause is not stretched or cut short by a change of the wall clock.
    QElapsedTimer clock;
    clock.start();
    const double limitNs = limit * 1e9;

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    bool reached = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        reached = true;
        loop.quit();
    });

    for (;;) {
        const double remainingNs = limitNs - double(clock.nsecsElapsed());
        if (remainingNs <= 0)
            return;
        const double remainingMs = std::ceil(remainingNs / 1e6);
        deadline.start(remainingMs >= double(INT_MAX) ? INT_MAX : int(remainingMs));
        reached = false;
        loop.exec();
        // Otherwise the application is quitting and has ended every event loop.
        if (!reached)
            return;
    }
}

QVariant WebsiteSeams::pauseInterval() const {
    return m_command->m_pauseInterval;
}

void WebsiteSeams::setPauseInterval(const QVariant &interval) {
    m_command->m_pauseInterval = interval;
}

WebsiteCommand::WebsiteCommand(WebsiteSeams *seams, QObject *parent)
    : QObject(parent)
    , m_pauseInterval(QVariant::fromValue<qint16>(10)) {
    setObjectName(QStringLiteral("website"));
    if (seams)
        seams->m_command = this;
}

WebsiteCommand::~WebsiteCommand() = default;

QString WebsiteCommand::CommandText() {
    return StartPrefix + QString::fromUtf8(AppInfo::Website);
}

QString WebsiteCommand::BatchFilePath(const QString &programFolder) {
    return programFolder + QDir::separator() + QStringLiteral("website.bat");
}

void WebsiteCommand::run(const WebsiteServices &services) {
    const Seam<WebsiteLauncher> launcher(services.launcher, NewSystem<DesktopLauncher>);
    // A refused direct launch is not reported: the batch file is the way round it.
    if (launcher->launch(CommandText(), nullptr))
        return;
    const Seam<MessageBoxes> messages(services.messages, NewSystem<QtMessageBoxes>);
    fallback(*launcher, *messages, services);
}

// The pause pumps events, as the command's own routine does by design, so anything may run in
// it, this command's or its window's end included: what the fallback uses after it is held here
// by value, and the window, once gone, is no longer reported to.
void WebsiteCommand::fallback(WebsiteLauncher &launcher, MessageBoxes &messages,
                              const WebsiteServices &services) {
    const QString path = BatchFilePath(services.programFolder);
    const QPointer<QWidget> window(services.window);
    const bool windowGiven = services.window != nullptr;
    const auto report = [&](const QString &text) {
        if (windowGiven && !window)
            return;
        messages.show(window, text, QString(), MessageBoxes::Icon::Information);
    };
    const auto remove = [&] {
        QFile file(path);
        // A Website command run during this one's pause may have deleted the file already.
        if (!file.remove() && file.exists())
            report(QStringLiteral("%1 could not be deleted: %2")
                       .arg(QDir::toNativeSeparators(path), file.errorString()));
    };

    QString error;
    if (!Save_Text(CommandText(), path, &error)) {
        report(QStringLiteral("The web site could not be opened: %1 could not be written: %2")
                   .arg(QDir::toNativeSeparators(path), error));
        return;
    }
    if (!launcher.runHidden(path, &error)) {
        report(QStringLiteral("The web site could not be opened: %1 could not be run: %2")
                   .arg(QDir::toNativeSeparators(path), error));
        remove();
        return;
    }
    const QVariant interval = m_pauseInterval;
    Pause(interval);
    remove();
}
