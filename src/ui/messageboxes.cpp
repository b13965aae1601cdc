#include "ui/messageboxes.h"

#include "appinfo.h"

#include <QMessageBox>

void QtMessageBoxes::show(QWidget *parent, const QString &text, const QString &title, Icon icon) {
    QMessageBox box(icon == Icon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
                    title.isEmpty() ? QString::fromLatin1(AppInfo::Title) : title, text,
                    QMessageBox::Ok, parent);
    box.exec();
}
