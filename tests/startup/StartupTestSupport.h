#pragma once

#include "desktop/MsgBox.h"
#include "desktop/Shell.h"
#include "shared/Clock.h"
#include "shared/DataFolder.h"
#include "startup/AppWindows.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

// A fresh data folder, message boxes and the shell answered without a desktop,
// a fixed clock, and the program's window bookkeeping; everything is undone in
// tearDown().
struct StartupFixture
{
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<AppWindows> windows;
    QList<MsgBox::Request> boxes;
    QStringList opened;

    void prepare()
    {
        dir = std::make_unique<QTemporaryDir>();
        DataFolder::SetPath(dir->path());
        Clock::SetFixedTime(QDateTime(QDate(2026, 3, 14), QTime(15, 9, 26)));
        boxes.clear();
        opened.clear();
        // Questions (the main window's update offer) are answered No.
        MsgBox::SetHandler([this](const MsgBox::Request &request) {
            boxes.append(request);
            return request.buttons == MsgBox::Buttons::YesNo ? MsgBox::Answer::No : MsgBox::Answer::Ok;
        });
        Shell::SetHandler([this](const QString &target) { opened.append(target); });
        windows = std::make_unique<AppWindows>();
    }

    void tearDown()
    {
        windows.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MsgBox::SetHandler({});
        Shell::SetHandler({});
        Clock::SetFixedTime(QDateTime());
        DataFolder::SetPath(QString());
        dir.reset();
    }

    QString acceptancePath() const { return dir->filePath(QStringLiteral("EULA-Accepted.txt")); }

    void writeAcceptanceFile(const QByteArray &bytes) const
    {
        QFile file(acceptancePath());
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    QByteArray acceptanceBytes() const
    {
        QFile file(acceptancePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The boxes that carried text.
    QStringList boxTexts() const
    {
        QStringList texts;
        for (const MsgBox::Request &request : boxes)
            texts.append(request.text);
        return texts;
    }

    // Top-level windows still on screen: none means the program has ended.
    static QList<QWidget *> visibleWindows()
    {
        QList<QWidget *> visible;
        const QList<QWidget *> all = QApplication::topLevelWidgets();
        for (QWidget *widget : all) {
            if (widget->isVisible())
                visible.append(widget);
        }
        return visible;
    }
};
