#pragma once

// Makes a folder refuse new files while the files already in it stay
// writable, the way a protected program folder does in which only the data
// files were granted. For an ordinary user the folder's permissions do it;
// root is not held back by permissions, so for root the folder is marked
// immutable instead (the files in it are not). Everything is undone when the
// guard goes out of scope. refuses() is false, and why() says why, where
// neither works (another system, a file system without the flag, or a
// container that withholds the right to set it): the caller skips.
#include <QDir>
#include <QFile>
#include <QString>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

class FolderRefusingNewFiles
{
public:
    explicit FolderRefusingNewFiles(const QString &folder)
        : m_folder(folder)
    {
#if defined(Q_OS_LINUX)
        if (geteuid() == 0) {
            if (!setImmutable(true))
                return;
            m_immutable = true;
        } else {
            m_permissions = QFile::permissions(folder);
            if (!QFile::setPermissions(folder,
                                       QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                           | QFile::ReadOther | QFile::ExeOther)) {
                m_why = QStringLiteral("the folder's permissions could not be changed");
                return;
            }
            m_chmodded = true;
        }
        // The proof: a new file is refused.
        QFile probe(QDir(folder).filePath(QStringLiteral("probe.tmp")));
        if (probe.open(QIODevice::WriteOnly)) {
            probe.close();
            probe.remove();
            m_why = QStringLiteral("the folder still takes new files");
            return;
        }
        m_refuses = true;
#else
        m_why = QStringLiteral("no way to make a folder refuse new files on this system");
#endif
    }

    ~FolderRefusingNewFiles()
    {
#if defined(Q_OS_LINUX)
        if (m_immutable)
            setImmutable(false);
        if (m_chmodded)
            QFile::setPermissions(m_folder, m_permissions);
#endif
    }

    FolderRefusingNewFiles(const FolderRefusingNewFiles &) = delete;
    FolderRefusingNewFiles &operator=(const FolderRefusingNewFiles &) = delete;

    bool refuses() const { return m_refuses; }
    QString why() const { return m_why; }

private:
#if defined(Q_OS_LINUX)
    bool setImmutable(bool on)
    {
        const int fd = ::open(QFile::encodeName(m_folder).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            m_why = QStringLiteral("the folder could not be opened: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (!done)
            m_why = QStringLiteral("running as root, and the folder cannot be marked immutable (")
                + QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral("), so nothing refuses new files");
        ::close(fd);
        return done;
    }
    bool m_immutable = false;
    bool m_chmodded = false;
    QFile::Permissions m_permissions;
#endif
    QString m_folder;
    bool m_refuses = false;
    QString m_why;
};
