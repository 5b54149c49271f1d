// Where the data files live, for a program in a fake program folder: beside
// it when its report template is there (a build folder or a portable copy),
// else in the user's data folder with the template from the installed share
// folder. Every data file goes there, and the folder is made on first write.
#include "profiles/DataFiles.h"
#include "shared/DataFolder.h"
#include "shared/TextFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool touch(const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("<!--Begin Data-->\r\n<!--End Data-->\r\n");
    return true;
}

} // namespace

class TestDataFolder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_root.reset(new QTemporaryDir);
        QVERIFY(m_root->isValid());
        DataFolder::SetPath(QString());
    }
    void cleanup() { DataFolder::SetProgramFolder(QString()); }

    void rule_data()
    {
        QTest::addColumn<QStringList>("templates"); // relative to the root
        QTest::addColumn<bool>("besideProgram");
        QTest::addColumn<QString>("templateFile");
        QTest::newRow("build folder or portable copy")
            << QStringList {QStringLiteral("prefix/bin/ReportTemplate.htm"),
                            QStringLiteral("prefix/share/quillomat/ReportTemplate.htm")}
            << true << QStringLiteral("prefix/bin/ReportTemplate.htm");
        QTest::newRow("Linux install") << QStringList {QStringLiteral("prefix/share/quillomat/ReportTemplate.htm")}
                                       << false << QStringLiteral("prefix/share/quillomat/ReportTemplate.htm");
        QTest::newRow("Windows installer")
            << QStringList {QStringLiteral("prefix/bin/share/quillomat/ReportTemplate.htm")} << false
            << QStringLiteral("prefix/bin/share/quillomat/ReportTemplate.htm");
        // The missing template then shows as such when a report is made.
        QTest::newRow("no template anywhere")
            << QStringList {} << false << QStringLiteral("prefix/share/quillomat/ReportTemplate.htm");
    }
    void rule()
    {
        QFETCH(QStringList, templates);
        QFETCH(bool, besideProgram);
        QFETCH(QString, templateFile);
        const QString program = m_root->filePath(QStringLiteral("prefix/bin"));
        QVERIFY(QDir().mkpath(program));
        for (const QString &file : templates)
            QVERIFY(touch(m_root->filePath(file)));
        const QString user = m_root->filePath(QStringLiteral("home/.local/share/quillomat"));

        const DataFolder::Place place = DataFolder::PlaceFor(program, user);
        QCOMPARE(place.besideProgram, besideProgram);
        QCOMPARE(place.dataFolder, besideProgram ? program : user);
        QCOMPARE(QDir::cleanPath(place.templateFile), QDir::cleanPath(m_root->filePath(templateFile)));

        // The same through the seam, for the whole run.
        DataFolder::SetProgramFolder(program, user);
        QCOMPARE(DataFolder::Path(), place.dataFolder);
        QCOMPARE(DataFolder::TemplateFile(), place.templateFile);
        QCOMPARE(DataFiles::ReportTemplatePath(), place.templateFile);
        QCOMPARE(DataFiles::ReadReportTemplate().lines.has_value(), !templates.isEmpty());
    }

    // Installed: every data file lands in the user's data folder, made on the
    // first write; nothing is written beside the program.
    void installedProgramWritesIntoTheUsersFolder()
    {
        const QString program = m_root->filePath(QStringLiteral("usr/bin"));
        QVERIFY(QDir().mkpath(program));
        QVERIFY(touch(m_root->filePath(QStringLiteral("usr/share/quillomat/ReportTemplate.htm"))));
        const QString user = m_root->filePath(QStringLiteral("home/.local/share/quillomat"));
        DataFolder::SetProgramFolder(program, user);
        QVERIFY(!QFileInfo::exists(user));

        QString error;
        QVERIFY2(DataFiles::WriteSource("page\r\n", &error), qPrintable(error));
        QVERIFY(DataFiles::WriteResults("r\r\n", &error));
        QVERIFY(DataFiles::WriteReport("report\r\n", &error));
        QVERIFY(DataFiles::WriteProfiles("p\r\n", &error));
        SettingsValues settings;
        settings.address = QStringLiteral("kept.example");
        QVERIFY(DataFiles::WriteSettings(settings, &error));
        QCOMPARE(DataFiles::ReadSettings().address, std::optional<QString>(QStringLiteral("kept.example")));
        QCOMPARE(DataFiles::Path(DataFiles::ReportName()), user + QStringLiteral("/Report.htm"));

        QStringList expected {QStringLiteral("App.ini"), QStringLiteral("Profiles.dat"), QStringLiteral("Report.htm"),
                              QStringLiteral("Results.dat"), QStringLiteral("Source.htm")};
        QCOMPARE(QDir(user).entryList(QDir::Files, QDir::Name), expected);
        QCOMPARE(QDir(program).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    // The decision is taken once: a template deleted while the program runs
    // does not move the data elsewhere.
    void decisionHoldsForTheRun()
    {
        const QString program = m_root->filePath(QStringLiteral("build"));
        QVERIFY(touch(program + QStringLiteral("/ReportTemplate.htm")));
        DataFolder::SetProgramFolder(program, m_root->filePath(QStringLiteral("user")));
        QCOMPARE(DataFolder::Path(), program);
        QVERIFY(QFile::remove(program + QStringLiteral("/ReportTemplate.htm")));
        QCOMPARE(DataFolder::Path(), program);
        QVERIFY(DataFiles::ReadReportTemplate().missing);
    }

    // A user's data folder that cannot be made: the reason names the folder,
    // and the program's own folder is never made.
    void folderThatCannotBeMadeIsNamed()
    {
        QVERIFY(touch(m_root->filePath(QStringLiteral("file"))));
        const QString user = m_root->filePath(QStringLiteral("file/quillomat"));
        DataFolder::SetProgramFolder(m_root->filePath(QStringLiteral("bin")), user);
        QString error;
        QVERIFY(!DataFolder::Prepare(&error));
        QVERIFY2(
            error.startsWith(QStringLiteral("the folder %1 could not be made: ").arg(QDir::toNativeSeparators(user))),
            qPrintable(error));
        QVERIFY(!DataFiles::WriteProfiles("p\r\n", &error));
        QVERIFY(DataFiles::WriteFailureMessage(DataFiles::ProfilesName(), error)
                    .startsWith(QStringLiteral("75 Path/File access error: ")
                                + QDir::toNativeSeparators(user + QStringLiteral("/Profiles.dat"))
                                + QStringLiteral(" could not be written (the folder ")));

        const QString missing = m_root->filePath(QStringLiteral("gone"));
        DataFolder::SetPath(missing);
        QVERIFY(DataFolder::Prepare(&error));
        QVERIFY(!DataFiles::WriteSource("x", &error));
        QVERIFY(!QFileInfo::exists(missing));
    }

private:
    std::unique_ptr<QTemporaryDir> m_root;
};

QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
