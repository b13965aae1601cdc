#include "about/website.h"

#include <QFileInfo>
#include <QProcess>

namespace {

// What WebsiteCommand::CommandText() starts with.
const QString StartPrefix = QStringLiteral("start ");

bool startDetached(const QString &program, const QStringList &arguments, QString *errorString) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    if (errorString)
        *errorString = process.errorString();
    return false;
}

} // namespace

bool DesktopLauncher::launch(const QString &commandText, QString *errorString) {
    if (!commandText.startsWith(StartPrefix)) {
        if (errorString)
            *errorString = QStringLiteral("Only \"start\" commands can be launched here.");
        return false;
    }
    return startDetached(QStringLiteral("xdg-open"), {commandText.mid(StartPrefix.size())},
                         errorString);
}

bool DesktopLauncher::runHidden(const QString &path, QString *errorString) {
    // The file's line ends in CR LF, as on Windows; the CR is not part of the address.
    static const QString script =
        QStringLiteral("cr=$(printf '\\r'); start() { xdg-open \"${1%$cr}\"; }; . \"$1\"");
    return startDetached(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), script, QStringLiteral("sh"), QFileInfo(path).absoluteFilePath()},
        errorString);
}
