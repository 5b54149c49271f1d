/*
 * Checks how raw registry data becomes a string and which program StartSysInfo() launches for a
 * given set of keys. FakeSysInfoPlatform answers queries from a map and records lookups and
 * starts, so no real registry is read and no program runs. The tests fill the fake, call the
 * function, then compare the record and the message boxes collected by the fixture. The last test
 * puts the fake into the fixture's windows and clicks the button in the about window, which covers
 * the route from the button to the platform.
 */
#include "StartupTestSupport.h"

#include "shared/BuildInfo.h"
#include "startup/StartupTexts.h"
#include "startup/SysInfo.h"
#include "startup/frmAbout.h"

#include <QDir>
#include <QMap>
#include <QPushButton>
#include <QTest>

namespace {

// PATH below this key names the program itself, while MSINFO below LocationKey names just the
// folder that should hold it.
const QString MsinfoKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO");
const QString LocationKey = QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location");

// A registry with the keys a test gives it, which records what is read and
// what would be started instead of starting it.
class FakeSysInfoPlatform : public SysInfoPlatform
{
public:
    QMap<QString, RegistryValue> values; // key + "|" + value name
    QString viewer;
    bool startSucceeds = true;
    // Mutable because the platform's interface is const, yet these overrides have to record the
    // calls.
    mutable QStringList queried;
    mutable QStringList started;

    void setString(const QString &key, const QString &name, const QString &text)
    {
        // Stores the text as registry bytes: type 1, which the conversion treats as a string, with
        // a closing zero byte.
        values.insert(key + QLatin1Char('|') + name, RegistryValue {1, text.toLocal8Bit() + '\0'});
    }

    std::optional<RegistryValue> queryValue(RegistryRoot root, const QString &keyName,
                                            const QString &valueName) const override
    {
        if (root != RegistryRoot::LocalMachine)
            return std::nullopt;
        const QString id = keyName + QLatin1Char('|') + valueName;
        // Recorded before the lookup, so an attempt to read a missing value counts too; the
        // secondKeyRead column depends on that.
        queried.append(id);
        const auto it = values.constFind(id);
        if (it == values.constEnd())
            return std::nullopt;
        return *it;
    }

    QString nativeViewer() const override { return viewer; }

    bool startProgram(const QString &path) const override
    {
        // Records the attempt whatever the outcome, so a start that fails still appears in the
        // list.
        started.append(path);
        return startSucceeds;
    }
};

} // namespace

class TestSysInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { m_fx.prepare(); }
    void cleanup() { m_fx.tearDown(); }

    void convertKeyValue_data();
    void convertKeyValue();
    void getKeyValueWithoutKeyClearsValue();
    void startSysInfo_data();
    void startSysInfo();
    void systemInfoButtonUsesTheHostsPlatform();

private:
    StartupFixture m_fx;
};

void TestSysInfo::convertKeyValue_data()
{
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("value");

    // Must equal the text convertKeyValue() puts into its result variables; rows that expect it
    // say the value was left untouched.
    const QString before = QStringLiteral("as passed");
    // The length is explicit because the constructor would otherwise stop at the zero byte: 21
    // characters of path, the zero and 4 characters of junk make 26.
    QTest::newRow("string up to its zero byte")
        << 1u << QByteArray("C:\\Tools\\msinfo32.exe\0junk", 26) << true << "C:\\Tools\\msinfo32.exe";
    QTest::newRow("string without terminator, zero from the buffer") << 1u << QByteArray("C:\\x") << true << "C:\\x";
    QTest::newRow("empty string") << 1u << QByteArray("\0", 1) << true << "";
    // The bytes are stored lowest first, so 78 56 34 12 reads as 12345678 in hexadecimal.
    QTest::newRow("number 78 56 34 12") << 4u << QByteArray::fromHex("78563412") << true << "&h12345678";
    // Leading zeros are dropped: 00000005 becomes 5.
    QTest::newRow("number 05 00 00 00") << 4u << QByteArray::fromHex("05000000") << true << "&h5";
    QTest::newRow("number with a zero byte inside") << 4u << QByteArray::fromHex("05010000") << true << "&h105";
    // A zero first byte must not be taken for the end of the data, as it would be in a string: 00
    // 01 00 00 is 100 in hexadecimal.
    QTest::newRow("number whose first byte is zero") << 4u << QByteArray::fromHex("00010000") << true << "&h100";
    QTest::newRow("number with high bytes") << 4u << QByteArray::fromHex("0A0B0CFF") << true << "&hFF0C0B0A";
    // Success with an unchanged value: a type that is neither string nor number is no error.
    QTest::newRow("other type keeps the value") << 3u << QByteArray::fromHex("0102") << true << before;
    // Data that fills the whole buffer leaves no room for a closing zero, so the conversion fails
    // and keeps the old value.
    QTest::newRow("buffer full without a zero byte") << 1u << QByteArray(RegistryBufferSize, 'a') << false << before;
    QTest::newRow("over-long data is cut to the buffer")
        << 1u << QByteArray(RegistryBufferSize + 10, 'a') << false << before;
}

void TestSysInfo::convertKeyValue()
{
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    QFETCH(bool, ok);
    QFETCH(QString, value);

    QString result = QStringLiteral("as passed");
    QCOMPARE(ConvertKeyValue(type, data, result), ok);
    QCOMPARE(result, value);

    // The same through GetKeyValue and a registry that holds those bytes.
    FakeSysInfoPlatform platform;
    platform.values.insert(QStringLiteral("K|V"), RegistryValue {type, data});
    QString read = QStringLiteral("as passed");
    // A failed conversion keeps the caller's value here as well, unlike a missing key, which
    // clears it.
    QCOMPARE(GetKeyValue(platform, RegistryRoot::LocalMachine, QStringLiteral("K"), QStringLiteral("V"), read), ok);
    QCOMPARE(read, value);
}

void TestSysInfo::getKeyValueWithoutKeyClearsValue()
{
    FakeSysInfoPlatform platform;
    QString value = QStringLiteral("old");
    QVERIFY(!GetKeyValue(platform, RegistryRoot::LocalMachine, MsinfoKey, QStringLiteral("PATH"), value));
    QCOMPARE(value, QString());
}

void TestSysInfo::startSysInfo_data()
{
    QTest::addColumn<QString>("pathValue"); // MSINFO\PATH, or none
    QTest::addColumn<bool>("folderValue");  // "Shared Tools Location"\MSINFO names the test folder
    QTest::addColumn<bool>("toolInFolder"); // MSINFO32.EXE lies in that folder
    QTest::addColumn<QString>("viewer");    // the platform's own viewer
    QTest::addColumn<bool>("startSucceeds");
    QTest::addColumn<QString>("expectedStart"); // "<tool>" for the folder's MSINFO32.EXE
    QTest::addColumn<bool>("message");
    QTest::addColumn<bool>("secondKeyRead");

    const QString path = QStringLiteral("C:\\Program Files\\Common Files\\msinfo32.exe");
    QTest::newRow("PATH names the program") << path << true << true << "" << true << path << false << false;
    // When PATH names a program, a failed start leads straight to the message; the second key is
    // not even read.
    QTest::newRow("PATH names a program that fails to start")
        << path << false << false << "" << false << path << true << false;
    QTest::newRow("folder with the tool") << "" << true << true << "" << true << "<tool>" << false << true;
    // A recorded folder without the tool ends in the message although a viewer is available. The
    // viewer is used when neither key has a value.
    QTest::newRow("folder without the tool")
        << "" << true << false << "/usr/bin/hardinfo" << true << "" << true << true;
    QTest::newRow("no keys, platform viewer")
        << "" << false << false << "/usr/bin/hardinfo" << true << "/usr/bin/hardinfo" << false << true;
    QTest::newRow("no keys, no viewer") << "" << false << false << "" << true << "" << true << true;
}

void TestSysInfo::startSysInfo()
{
    QFETCH(QString, pathValue);
    QFETCH(bool, folderValue);
    QFETCH(bool, toolInFolder);
    QFETCH(QString, viewer);
    QFETCH(bool, startSucceeds);
    QFETCH(QString, expectedStart);
    QFETCH(bool, message);
    QFETCH(bool, secondKeyRead);

    FakeSysInfoPlatform platform;
    platform.viewer = viewer;
    platform.startSucceeds = startSucceeds;
    // An empty column means the value is absent from the registry, not present and empty.
    if (!pathValue.isEmpty())
        platform.setString(MsinfoKey, QStringLiteral("PATH"), pathValue);
    const QString folder = QDir::toNativeSeparators(m_fx.dir->path());
    if (folderValue)
        platform.setString(LocationKey, QStringLiteral("MSINFO"), folder);
    const QString tool = m_fx.dir->filePath(QStringLiteral("MSINFO32.EXE"));
    if (toolInFolder) {
        // Opening for writing creates an empty file, which is enough for the tool to be found; it
        // is closed again at the end of this block.
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    StartSysInfo(platform);

    // The rows cannot hold this path, because the test folder is known only once the fixture has
    // been prepared.
    if (expectedStart == QLatin1String("<tool>"))
        expectedStart = QDir::toNativeSeparators(tool);
    // Comparing the whole list also catches a second program started after the expected one.
    QCOMPARE(platform.started, expectedStart.isEmpty() ? QStringList() : QStringList {expectedStart});
    QCOMPARE(platform.queried.contains(LocationKey + QStringLiteral("|MSINFO")), secondKeyRead);
    if (message) {
        QCOMPARE(m_fx.boxes.size(), 1);
        QCOMPARE(m_fx.boxes.first().text, QStringLiteral("System Information Is Unavailable At This Time"));
        QCOMPARE(m_fx.boxes.first().caption, BuildInfo::AppTitle());
        QCOMPARE(m_fx.boxes.first().buttons, MsgBox::Buttons::Ok);
    } else {
        QVERIFY(m_fx.boxes.isEmpty());
    }
}

void TestSysInfo::systemInfoButtonUsesTheHostsPlatform()
{
    auto platform = std::make_unique<FakeSysInfoPlatform>();
    // Taken before the move so that the record can still be read; the windows own the fake from
    // then on and must outlive the checks.
    FakeSysInfoPlatform *fake = platform.get();
    fake->setString(MsinfoKey, QStringLiteral("PATH"), QStringLiteral("C:\\msinfo32.exe"));
    m_fx.windows->setSysInfoPlatform(std::move(platform));
    m_fx.writeAcceptanceFile("EULA Agreed to on earlier\r\n");

    m_fx.windows->showAbout();
    frmAbout *about = m_fx.windows->about();
    QVERIFY(about);
    auto *button = about->findChild<QPushButton *>(QStringLiteral("cmdSysInfo"));
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("&System Info..."));
    // The click is delivered synchronously, so the record can be compared right after it.
    QTest::mouseClick(button, Qt::LeftButton);

    QCOMPARE(fake->started, QStringList {QStringLiteral("C:\\msinfo32.exe")});
    QVERIFY(m_fx.boxes.isEmpty());
    QVERIFY(about->isVisible());
}

QTEST_MAIN(TestSysInfo)
#include "tst_sysinfo.moc"
