/*
 * Checks the resources compiled into the built executables through the Win32 version and resource
 * calls, with expected texts and file paths coming from build macros. Each test runs once per row
 * of its data function. The version test loads an executable's whole version block into one
 * buffer, looks strings up in it by name, and then compares the binary version numbers with the
 * same version text. The icon test maps the file as data, takes the first icon group the
 * enumeration reports, and has Windows load it at a fixed size.
 */
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <windows.h>

#include <string>

// The version information and the icon each executable carries, read the way
// Explorer reads them.
namespace {

QString nativePath(const char *path) { return QDir::toNativeSeparators(QString::fromUtf8(path)); }

// One string of the U.S. English / Unicode block of the version information.
QString versionString(const QByteArray &info, const char *name)
{
    // The block name is part of the path, so a value stored only under another language or code
    // page comes back as "<missing>".
    const std::wstring query = L"\\StringFileInfo\\040904b0\\" + QString::fromLatin1(name).toStdWString();
    void *text = nullptr;
    UINT length = 0;
    // On success text points into info itself: nothing is freed, and info must outlive the
    // pointer.
    if (!VerQueryValueW(info.constData(), query.c_str(), &text, &length) || !text)
        return QStringLiteral("<missing>");
    // The length counts the terminating null: for "Tellwave" it is 9, while the converted string
    // has 8 characters, so left() keeps all of it.
    return QString::fromWCharArray(static_cast<const wchar_t *>(text)).left(int(length));
}

// The name of the first icon group: a number, or a text that is only valid
// during the enumeration and is therefore copied.
struct IconGroup
{
    // Needed apart from id and text, whose initial values alone cannot tell whether the callback
    // ran.
    bool found = false;
    ULONG_PTR id = 0;
    std::wstring text;
    // For a text name the pointer belongs to this object, so the group must stay alive and
    // unchanged while it is used.
    LPCWSTR name() const { return text.empty() ? MAKEINTRESOURCEW(id) : text.c_str(); }
};

BOOL CALLBACK firstIconGroup(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param)
{
    auto *group = reinterpret_cast<IconGroup *>(param);
    group->found = true;
    // A numeric name is the number itself stored in the pointer, so it must not be read as a
    // string.
    if (IS_INTRESOURCE(name))
        group->id = ULONG_PTR(name);
    else
        group->text = name;
    // Ends the enumeration after the first group, so later ones cannot overwrite it.
    return FALSE;
}

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionInformation_data();
    void versionInformation();
    void icon_data();
    void icon();
};

void TestResources::versionInformation_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileVersion"); // also the four numbers, without the zero third one
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("comments");
    QTest::addColumn<QString>("internalName");
    QTest::addColumn<QString>("originalName");

    QTest::newRow("quillomat") << nativePath(QUILLOMAT_EXE) << QStringLiteral(QUILLOMAT_VERSION)
                               << QStringLiteral(QUILLOMAT_COMPANY) << QStringLiteral(QUILLOMAT_PRODUCT)
                               << QStringLiteral(QUILLOMAT_COMMENTS) << QStringLiteral("quillomat")
                               << QStringLiteral("quillomat.exe");
    QTest::newRow("quillomat-submit") << nativePath(SUBMIT_EXE) << QStringLiteral(QUILLOMAT_VERSION)
                                      << QStringLiteral(QUILLOMAT_COMPANY) << QStringLiteral(QUILLOMAT_PRODUCT)
                                      << QStringLiteral(QUILLOMAT_COMMENTS) << QStringLiteral("quillomat-submit")
                                      << QStringLiteral("quillomat-submit.exe");
    QTest::newRow("tellwave-partner") << nativePath(PARTNER_EXE) << QStringLiteral(TELLWAVE_VERSION)
                                      << QStringLiteral(PARTNER_COMPANY) << QStringLiteral("Tellwave")
                                      << QStringLiteral(PARTNER_ADDRESS) << QStringLiteral(PARTNER_NAME)
                                      << QStringLiteral("tellwave-partner.exe");
    QTest::newRow("tellwave-sponsor") << nativePath(SPONSOR_EXE) << QStringLiteral(TELLWAVE_VERSION)
                                      << QStringLiteral(SPONSOR_COMPANY) << QStringLiteral("Tellwave")
                                      << QStringLiteral(SPONSOR_ADDRESS) << QStringLiteral(SPONSOR_NAME)
                                      << QStringLiteral("tellwave-sponsor.exe");
}

void TestResources::versionInformation()
{
    QFETCH(QString, path);
    QFETCH(QString, fileVersion);
    QFETCH(QString, company);
    QFETCH(QString, product);
    QFETCH(QString, comments);
    QFETCH(QString, internalName);
    QFETCH(QString, originalName);
    // Checked first, so that an executable that was not built is reported by its path rather than
    // as lacking version information.
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));

    const std::wstring file = path.toStdWString();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    QVERIFY2(size > 0, "no version information");
    QByteArray info(qsizetype(size), '\0');
    QVERIFY(GetFileVersionInfoW(file.c_str(), 0, size, info.data()));

    QCOMPARE(versionString(info, "CompanyName"), company);
    QCOMPARE(versionString(info, "ProductName"), product);
    QCOMPARE(versionString(info, "Comments"), comments);
    QCOMPARE(versionString(info, "InternalName"), internalName);
    QCOMPARE(versionString(info, "OriginalFilename"), originalName);
    QCOMPARE(versionString(info, "FileVersion"), fileVersion);
    QCOMPARE(versionString(info, "ProductVersion"), fileVersion);

    // The numbers: major, minor, 0, revision.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    QVERIFY(VerQueryValueW(info.constData(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    QVERIFY(fixed && length >= sizeof(VS_FIXEDFILEINFO));
    // For "3.1.42" the high and low words of dwFileVersionMS must be 3 and 1, and those of
    // dwFileVersionLS 0 and 42.
    const QStringList parts = fileVersion.split(QLatin1Char('.'));
    // Must come before the at() calls below: a failed comparison leaves the function, so at(2) is
    // never reached with fewer parts.
    QCOMPARE(parts.size(), 3);
    QCOMPARE(HIWORD(fixed->dwFileVersionMS), parts.at(0).toUInt());
    QCOMPARE(LOWORD(fixed->dwFileVersionMS), parts.at(1).toUInt());
    QCOMPARE(HIWORD(fixed->dwFileVersionLS), 0u);
    QCOMPARE(LOWORD(fixed->dwFileVersionLS), parts.at(2).toUInt());
}

void TestResources::icon_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("quillomat") << nativePath(QUILLOMAT_EXE);
    QTest::newRow("tellwave-partner") << nativePath(PARTNER_EXE);
    QTest::newRow("tellwave-sponsor") << nativePath(SPONSOR_EXE);
}

void TestResources::icon()
{
    QFETCH(QString, path);
    const std::wstring file = path.toStdWString();
    // Mapped as data, the executable's resources can be read without running any of its code.
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    QVERIFY2(module, qPrintable(path));

    IconGroup group;
    // The return value is no use here, because a callback that stops early makes the call return
    // FALSE; group.found tells the outcome instead.
    EnumResourceNamesW(module, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, firstIconGroup,
                       reinterpret_cast<LONG_PTR>(&group));
    QVERIFY2(group.found, "no icon in the executable");

    // The system's own loader turns the entry into a 48 x 48 icon.
    HICON loaded = static_cast<HICON>(LoadImageW(module, group.name(), IMAGE_ICON, 48, 48, 0));
    QVERIFY2(loaded, "the icon cannot be loaded");
    ICONINFO iconInfo {};
    // GetIconInfo creates new bitmaps that the caller owns, which is why they are deleted
    // separately from the icon.
    QVERIFY(GetIconInfo(loaded, &iconInfo));
    BITMAP bitmap {};
    // A black-and-white icon has no colour bitmap. Its mask then holds two images stacked,
    // doubling the height but not the width, so the width suits both cases.
    QVERIFY(GetObjectW(iconInfo.hbmColor ? iconInfo.hbmColor : iconInfo.hbmMask, sizeof bitmap, &bitmap));
    QCOMPARE(bitmap.bmWidth, 48L);
    if (iconInfo.hbmColor)
        DeleteObject(iconInfo.hbmColor);
    if (iconInfo.hbmMask)
        DeleteObject(iconInfo.hbmMask);
    // The icon was loaded without LR_SHARED, so it belongs to this test and has to be destroyed
    // here.
    DestroyIcon(loaded);
    FreeLibrary(module);
}

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
