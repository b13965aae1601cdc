#include "about/systemtools.h"

#include <QFileInfo>
#include <QProcess>

bool SystemFileProbe::plainFileExists(const QString &path) {
    const QFileInfo info(path);
    return info.isFile() && !info.isHidden();
}

bool SystemProcessStarter::start(const QString &path, QString *errorString) {
    if (path.isEmpty()) {
        if (errorString)
            *errorString = QStringLiteral("No program to start.");
        return false;
    }
    QProcess process;
    process.setProgram(path);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        if (errorString)
            *errorString = process.errorString();
        return false;
    }
    return true;
}
