#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#endif

// A program folder as an administrator may leave it: a view of a real folder through a bind
// mount, read-only or not, with chosen files bound over it from the real folder so that each of
// them stays writable and is a mount point (it cannot be renamed over or removed). The mounts are
// made in a mount namespace of this process's own, so nothing outside the test sees them. Where the
// test may not make one (no CAP_SYS_ADMIN), isValid() is false and errorString() says why.
class MountedFolder final {
public:
    MountedFolder(const QStringList &boundFiles, bool readOnly)
        : m_real(m_top.filePath(QStringLiteral("real")))
        , m_view(m_top.filePath(QStringLiteral("program"))) {
        if (!m_top.isValid() || !QDir().mkpath(m_real) || !QDir().mkpath(m_view)) {
            m_error = QStringLiteral("no temporary folder");
            return;
        }
        for (const QString &name : boundFiles) {
            QFile file(realPath(name));
            if (!file.open(QIODevice::WriteOnly)) {
                m_error = file.errorString();
                return;
            }
        }
#ifdef Q_OS_LINUX
        if (!ownNamespace() || !mountOver(m_real, m_view, MS_BIND) ||
            (readOnly && !mountOver(QString(), m_view, MS_REMOUNT | MS_BIND | MS_RDONLY)))
            return;
        for (const QString &name : boundFiles)
            if (!mountOver(realPath(name), path(name), MS_BIND))
                return;
        m_valid = true;
#else
        Q_UNUSED(readOnly);
        m_error = QStringLiteral("bind mounts are made on Linux only");
#endif
    }

    ~MountedFolder() {
#ifdef Q_OS_LINUX
        // The last mount first, so the folder can be removed with its temporary parent.
        for (auto it = m_mounted.crbegin(); it != m_mounted.crend(); ++it)
            umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
#endif
    }

    bool isValid() const {
        return m_valid;
    }
    QString errorString() const {
        return m_error;
    }

    // The folder as the program sees it.
    QString folder() const {
        return m_view;
    }
    QString path(const QString &name) const {
        return m_view + u'/' + name;
    }
    // The same file seen past the mounts, to prepare it and read it back.
    QString realPath(const QString &name) const {
        return m_real + u'/' + name;
    }
    // Every name in the real folder.
    QStringList entries() const {
        return QDir(m_real).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
#ifdef Q_OS_LINUX
    bool ownNamespace() {
        // Once a process: later folders share the namespace the first one made.
        static const int error = [] {
            if (unshare(CLONE_NEWNS) != 0)
                return errno;
            return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : errno;
        }();
        if (error)
            m_error = QStringLiteral("no mount namespace: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(error)));
        return error == 0;
    }

    bool mountOver(const QString &source, const QString &target, unsigned long flags) {
        const QByteArray from = QFile::encodeName(source);
        const QByteArray to = QFile::encodeName(target);
        if (mount(source.isEmpty() ? nullptr : from.constData(), to.constData(), nullptr, flags,
                  nullptr) != 0) {
            m_error = QStringLiteral("mount on %1: %2")
                          .arg(target, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (!(flags & MS_REMOUNT))
            m_mounted.append(target);
        return true;
    }
#endif

    QTemporaryDir m_top;
    QString m_real;
    QString m_view;
    QStringList m_mounted;
    bool m_valid = false;
    QString m_error;
};
