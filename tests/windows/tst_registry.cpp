#include "desktop/MsgBox.h"
#include "startup/StartupTexts.h"
#include "startup/SysInfo.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The registry reader against the system's own registry: values are written
// with the system's reg.exe, then read back through the program's lookup.
namespace {

const QString TestKey = QStringLiteral("SOFTWARE\\QuillomatRegistryTest");
const QString MsinfoKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString LocationKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");

QString rootPath(const QString &key) { return QStringLiteral("HKLM\\") + key; }

// Runs reg.exe; the exit code (0 on success).
int reg(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("reg"), arguments);
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool regAdd(const QString &key, const QString &name, const QString &type, const QString &data)
{
    return reg({QStringLiteral("add"), rootPath(key), QStringLiteral("/v"), name, QStringLiteral("/t"), type,
                QStringLiteral("/d"), data, QStringLiteral("/f")})
        == 0;
}

bool regDeleteKey(const QString &key)
{
    return reg({QStringLiteral("delete"), rootPath(key), QStringLiteral("/f")}) == 0;
}

bool keyExists(const QString &key) { return reg({QStringLiteral("query"), rootPath(key)}) == 0; }

bool regExport(const QString &key, const QString &file)
{
    return reg({QStringLiteral("export"), rootPath(key), QDir::toNativeSeparators(file), QStringLiteral("/y")}) == 0;
}

bool regImport(const QString &file) { return reg({QStringLiteral("import"), QDir::toNativeSeparators(file)}) == 0; }

// The system's registry behind the lookup; what would be started is recorded.
class RecordingPlatform final : public SysInfoPlatform
{
public:
    std::unique_ptr<SysInfoPlatform> system = CreateSysInfoPlatform();
    mutable QStringList started;

    std::optional<RegistryValue> queryValue(RegistryRoot root, const QString &keyName,
                                            const QString &valueName) const override
    {
        return system->queryValue(root, keyName, valueName);
    }
    QString nativeViewer() const override { return system->nativeViewer(); }
    bool startProgram(const QString &path) const override
    {
        started.append(path);
        return true;
    }
};

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void getKeyValue_data();
    void getKeyValue();
    void startSysInfo_data();
    void startSysInfo();

private:
    // The system's own entries under the keys StartSysInfo reads, kept while
    // the test writes its own there.
    QTemporaryDir m_saved;
    QStringList m_savedFiles;
};

void TestRegistry::initTestCase()
{
    QVERIFY(m_saved.isValid());
    regDeleteKey(TestKey);
    if (!regAdd(TestKey, QStringLiteral("Probe"), QStringLiteral("REG_SZ"), QStringLiteral("x")))
        QSKIP("HKEY_LOCAL_MACHINE cannot be written here (an administrator's rights are needed)");
    const QString longText(RegistryBufferSize + 40, QLatin1Char('x'));
    const QString fullText(RegistryBufferSize - 1, QLatin1Char('y'));
    QVERIFY(regAdd(TestKey, QStringLiteral("Text"), QStringLiteral("REG_SZ"), QStringLiteral("C:\\Tools\\viewer.exe")));
    QVERIFY(
        regAdd(TestKey, QStringLiteral("Accented"), QStringLiteral("REG_SZ"), QStringLiteral("Caf\u00e9 M\u00fcller")));
    QVERIFY(regAdd(TestKey, QStringLiteral("Empty"), QStringLiteral("REG_SZ"), QString()));
    QVERIFY(regAdd(TestKey, QStringLiteral("Full"), QStringLiteral("REG_SZ"), fullText));
    QVERIFY(regAdd(TestKey, QStringLiteral("TooLong"), QStringLiteral("REG_SZ"), longText));
    QVERIFY(regAdd(TestKey, QStringLiteral("Number"), QStringLiteral("REG_DWORD"), QStringLiteral("6699")));
    QVERIFY(regAdd(TestKey, QStringLiteral("Zero"), QStringLiteral("REG_DWORD"), QStringLiteral("0")));
    QVERIFY(regAdd(TestKey, QStringLiteral("ZeroBytes"), QStringLiteral("REG_DWORD"), QStringLiteral("16777216")));
    QVERIFY(
        regAdd(TestKey, QStringLiteral("Expandable"), QStringLiteral("REG_EXPAND_SZ"), QStringLiteral("%SystemRoot%")));

    // StartSysInfo reads fixed keys of the system: what the system has there
    // is saved first and put back afterwards.
    for (const QString &key : {MsinfoKey, LocationKey}) {
        if (!keyExists(key))
            continue;
        const QString file = m_saved.filePath(QStringLiteral("saved%1.reg").arg(m_savedFiles.size()));
        QVERIFY2(regExport(key, file), qPrintable(key));
        m_savedFiles.append(file);
    }
}

void TestRegistry::cleanupTestCase()
{
    regDeleteKey(TestKey);
    regDeleteKey(MsinfoKey);
    regDeleteKey(LocationKey);
    for (const QString &file : std::as_const(m_savedFiles))
        QVERIFY2(regImport(file), qPrintable(file));
}

void TestRegistry::getKeyValue_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");

    // The value is set to "before" first: a type the reader does not convert leaves it.
    QTest::newRow("string") << TestKey << QStringLiteral("Text") << true << QStringLiteral("C:\\Tools\\viewer.exe");
    QTest::newRow("accented string") << TestKey << QStringLiteral("Accented") << true
                                     << QStringLiteral("Caf\u00e9 M\u00fcller");
    QTest::newRow("empty string") << TestKey << QStringLiteral("Empty") << true << QStringLiteral("");
    QTest::newRow("string filling the buffer")
        << TestKey << QStringLiteral("Full") << true << QString(RegistryBufferSize - 1, QLatin1Char('y'));
    QTest::newRow("string longer than the buffer")
        << TestKey << QStringLiteral("TooLong") << false << QStringLiteral("");
    QTest::newRow("number") << TestKey << QStringLiteral("Number") << true << QStringLiteral("&h1A2B");
    QTest::newRow("number zero") << TestKey << QStringLiteral("Zero") << true << QStringLiteral("&h0");
    QTest::newRow("number with zero bytes")
        << TestKey << QStringLiteral("ZeroBytes") << true << QStringLiteral("&h1000000");
    QTest::newRow("other type") << TestKey << QStringLiteral("Expandable") << true << QStringLiteral("before");
    QTest::newRow("missing value") << TestKey << QStringLiteral("NoSuchValue") << false << QStringLiteral("");
    QTest::newRow("missing key") << QString(TestKey + QStringLiteral("\\NoSuchKey")) << QStringLiteral("Text") << false
                                 << QStringLiteral("");
}

void TestRegistry::getKeyValue()
{
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(bool, found);
    QFETCH(QString, value);

    const std::unique_ptr<SysInfoPlatform> platform = CreateSysInfoPlatform();
    QString read = QStringLiteral("before");
    QCOMPARE(GetKeyValue(*platform, RegistryRoot::LocalMachine, key, name, read), found);
    QCOMPARE(read, value);
}

void TestRegistry::startSysInfo_data()
{
    QTest::addColumn<QString>("path");          // MSINFO\PATH, if any
    QTest::addColumn<bool>("locationWithTool"); // Shared Tools Location names a folder with MSINFO32.EXE
    QTest::addColumn<bool>("locationWithoutTool");
    QTest::addColumn<QString>("started"); // "<tool>" for the tool in the folder
    QTest::addColumn<bool>("unavailable");

    QTest::newRow("path named") << QStringLiteral("C:\\Tools\\msinfo32.exe") << true << false
                                << QStringLiteral("C:\\Tools\\msinfo32.exe") << false;
    QTest::newRow("tool in the shared folder")
        << QStringLiteral("") << true << false << QStringLiteral("<tool>") << false;
    QTest::newRow("shared folder without the tool")
        << QStringLiteral("") << false << true << QStringLiteral("") << true;
    QTest::newRow("no entries") << QStringLiteral("") << false << false << QStringLiteral("") << true;
}

void TestRegistry::startSysInfo()
{
    QFETCH(QString, path);
    QFETCH(bool, locationWithTool);
    QFETCH(bool, locationWithoutTool);
    QFETCH(QString, started);
    QFETCH(bool, unavailable);

    regDeleteKey(MsinfoKey);
    regDeleteKey(LocationKey);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString tool = QDir::toNativeSeparators(folder.filePath(QStringLiteral("MSINFO32.EXE")));
    if (locationWithTool) {
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    if (!path.isEmpty())
        QVERIFY(regAdd(MsinfoKey, QStringLiteral("PATH"), QStringLiteral("REG_SZ"), path));
    if (locationWithTool || locationWithoutTool)
        QVERIFY(regAdd(LocationKey, QStringLiteral("MSINFO"), QStringLiteral("REG_SZ"),
                       QDir::toNativeSeparators(folder.path())));

    QList<MsgBox::Request> boxes;
    MsgBox::SetHandler([&boxes](const MsgBox::Request &request) {
        boxes.append(request);
        return MsgBox::Answer::Ok;
    });
    RecordingPlatform platform;
    StartSysInfo(platform);
    MsgBox::SetHandler({});

    if (started == QLatin1String("<tool>"))
        started = tool;
    QCOMPARE(platform.started, started.isEmpty() ? QStringList() : QStringList {started});
    QCOMPARE(boxes.size(), unavailable ? 1 : 0);
    if (unavailable)
        QCOMPARE(boxes.first().text, SysInfoUnavailableMessage());
}

QTEST_MAIN(TestRegistry)
#include "tst_registry.moc"
