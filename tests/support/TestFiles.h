#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The whole content of a file, or "<missing>" when it cannot be read, so that
// a comparison names the problem.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
