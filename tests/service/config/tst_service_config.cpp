// The configuration read from its text: the sample files, the real engines
// file, every refusal, the secret and the IndexNow endpoints' order, and
// every room's keys written down in the README and the sample file.
#include "ServiceConfig.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// Builds a text that parses without errors when extra is empty and engines is 40, the number the
// parser demands. A test that adds one engine line of its own passes 39, so that the count stays
// right and only the line under test can be wrong.
QByteArray ConfigText(const QByteArray &extra, int engines = 40)
{
    QByteArray text = "# test\nsponsor-title = Title\nsponsor-link = https://s.example/\n"
                      "sponsor-message = Message\nsponsor-adtype = banner\n";
    // The names run from Engine_0 upwards; the rows about clashing names rely on Engine_0 and
    // Engine_1 being there.
    for (int i = 0; i < engines; ++i)
        text += "engine = Engine_" + QByteArray::number(i) + " none\n";
    return text + extra;
}

// Returns an empty array when the file cannot be read, so callers have to check for emptiness, or
// a missing file would look like one without content.
QByteArray SourceFile(const char *path)
{
    QFile file(QStringLiteral(QUILLOMAT_SOURCE_DIR "/") + QLatin1String(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The README's paragraphs, list items and table rows: a key and its
// default are to be found in one of them.
QStringList ReadmeBlocks(const QString &readme)
{
    QStringList blocks;
    QString current;
    for (const QString &line : readme.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        const bool own = trimmed.startsWith(QLatin1Char('|'));
        // A blank line, a table row or a new list item ends the block collected so far. Lines that
        // follow a list item without a break are joined to it, so a default on the item's second
        // line still belongs to its key.
        if (trimmed.isEmpty() || own || trimmed.startsWith(QLatin1String("- "))) {
            if (!current.isEmpty())
                blocks << current;
            current.clear();
        }
        // A table row is a block by itself, so a default in one row cannot count for the key in
        // the next.
        if (own)
            blocks << trimmed;
        else
            current += line + QLatin1Char(' ');
    }
    // The last paragraph has no line after it to end it when the text stops without a line break.
    if (!current.isEmpty())
        blocks << current;
    return blocks;
}

// The ways the README may write a default: as it is, or a byte count in KiB or MiB.
QStringList DefaultSpellings(const QString &defaultText)
{
    // The plain text always comes first. For 2097152 the list becomes 2097152, 2 MiB and 2048 KiB;
    // 1536 gets no unit, as it is not a whole number of KiB. A default that is not a whole number,
    // such as 0.5, keeps its one spelling.
    QStringList spellings {defaultText};
    bool number = false;
    const qint64 value = defaultText.toLongLong(&number);
    if (number && value >= 1048576 && value % 1048576 == 0)
        spellings << QStringLiteral("%1 MiB").arg(value / 1048576);
    if (number && value >= 1024 && value % 1024 == 0)
        spellings << QStringLiteral("%1 KiB").arg(value / 1024);
    return spellings;
}

// Looks for the default as a word of its own, in any of its spellings.
bool NamesDefault(const QString &block, const QString &defaultText)
{
    for (const QString &spelling : DefaultSpellings(defaultText)) {
        // A default of 10 is not found in 110, in 1.10 or in 10s, but is found at the end of a
        // sentence, as a full stop may follow. escape() makes a dot in the default match only a
        // dot.
        const QRegularExpression word(QStringLiteral("(?<![\\w.])") + QRegularExpression::escape(spelling)
                                      + QStringLiteral("(?![\\w])"));
        if (word.match(block).hasMatch())
            return true;
    }
    return false;
}

} // namespace

// Feeds texts and files to ParseServiceConfig() and checks the result, without starting a service.
// The second argument stands for the secret from the environment, so the tests do not depend on
// the real environment. ConfigText() supplies a valid base for the tests of single lines, while
// the files shipped with the service are read from the source tree. The last test compares the
// parser's own table of keys with the sample file and the README.
class TestServiceConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sampleConfigurationsParse_data();
    void sampleConfigurationsParse();
    void realEnginesConfiguration();
    void configErrors_data();
    void configErrors();
    void secretFromEnvironmentWins();
    void indexNowFallbackOrder();
    void everyKeyDocumented();
};

void TestServiceConfig::sampleConfigurationsParse_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("sample") << QStringLiteral(QUILLOMAT_SOURCE_DIR "/service/sample.conf");
    QTest::newRow("loopback") << QStringLiteral(QUILLOMAT_SOURCE_DIR "/service/loopback.conf");
}

// Each sample is parsed twice, with a secret and without. The first must succeed and the second
// must fail, because the samples use IndexNow, which needs a secret.
void TestServiceConfig::sampleConfigurationsParse()
{
    QFETCH(QString, file);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const ConfigResult result = ParseServiceConfig(f.readAll(), "sixteen-or-more-characters");
    QVERIFY2(result.ok, qPrintable(result.errors.join(QLatin1Char('\n'))));
    QCOMPARE(result.config.engines.size(), EngineCount);
    QVERIFY(result.config.usesIndexNow());
    // engine() returns a pointer that is used unchecked here, so both names have to stay in each
    // sample file.
    QCOMPARE(result.config.engine(QStringLiteral("Vale_Search"))->channel, Channel::None);
    QCOMPARE(result.config.engine(QStringLiteral("Iris_Blogs"))->channel, Channel::XmlRpc);
    // The sample keeps no secret of its own.
    const ConfigResult withoutSecret = ParseServiceConfig(f.reset() ? f.readAll() : QByteArray(), QByteArray());
    // The file was rewound with reset() before the second parse, because the first readAll() left
    // it at its end.
    QVERIFY(!withoutSecret.ok);
    // An empty text would fail to parse too, so the message has to name the environment variable
    // before the failure counts as the expected one.
    QVERIFY(withoutSecret.errors.join(QLatin1Char(' ')).contains(QLatin1String(SecretEnvironmentVariable)));
}

// The configuration of real engines is only read here, never used to send.
void TestServiceConfig::realEnginesConfiguration()
{
    QFile f(QStringLiteral(QUILLOMAT_SOURCE_DIR "/service/engines.conf"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    const ConfigResult result = ParseServiceConfig(text, "sixteen-or-more-characters");
    QVERIFY2(result.ok, qPrintable(result.errors.join(QLatin1Char('\n'))));
    const ServiceConfig &config = result.config;
    QCOMPARE(config.engines.size(), EngineCount);
    QVERIFY(!config.site.allowPrivateSites);
    // Looks for a line that begins with the word, so a commented line such as "# secret = ..." is
    // allowed.
    QVERIFY(!text.contains("\nsecret"));
    QCOMPARE(config.indexNowEndpoints, QStringList {QStringLiteral("https://api.indexnow.org/indexnow")});

    // Every line above an engine names the page that documents it.
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith("engine ="))
            continue;
        // The test for i > 0 comes first, because at(i - 1) on the first line would be out of
        // range.
        QVERIFY2(i > 0 && lines.at(i - 1).startsWith("# http"), lines.at(i).constData());
    }

    QSet<QString> names;
    QSet<QString> endpoints;
    QSet<Channel> channels;
    for (const EngineConfig &e : config.engines) {
        // Names are compared in lower case, as the parser also treats engine_0 and Engine_0 as a
        // clash.
        QVERIFY2(!names.contains(e.wireName.toLower()), qPrintable(e.wireName));
        names.insert(e.wireName.toLower());
        channels.insert(e.channel);
        // Engines without a channel, and IndexNow engines that use the shared endpoint, have none
        // of their own to check.
        if (e.endpoint.isEmpty())
            continue;
        // QHostAddress is null for text that is not an IP address, so the check below lets host
        // names through and stops literal addresses.
        const QUrl url(e.endpoint);
        // Real hosts only: nothing reserved for examples or for this machine,
        // and no sitemap ping, which the engines have switched off.
        QVERIFY2(!url.host().endsWith(QLatin1String(".example")) && !url.host().contains(QLatin1String("localhost"))
                     && QHostAddress(url.host()).isNull(),
                 qPrintable(e.endpoint));
        QVERIFY2(!e.endpoint.contains(QLatin1String("ping?sitemap")) && !e.endpoint.contains(QLatin1String("sitemap")),
                 qPrintable(e.endpoint));
        QVERIFY2(!endpoints.contains(e.endpoint), qPrintable(e.endpoint));
        endpoints.insert(e.endpoint);
    }
    // Each of these channels has to be used at least once. The GET template is not in the list, so
    // its absence would not fail the test.
    for (Channel channel : {Channel::IndexNow, Channel::XmlRpc, Channel::WebSub, Channel::None})
        QVERIFY(channels.contains(channel));
}

// Each row spoils one thing in an otherwise valid text and names a part of the message it must
// cause. Rows that add an engine start from 39, or from 38 when they add two, to keep the count of
// 40.
void TestServiceConfig::configErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("39 engines") << ConfigText("", 39) << "exactly 40";
    QTest::newRow("41 engines") << ConfigText("engine = Extra none\n") << "exactly 40";
    // The name has 21 characters.
    QTest::newRow("wire name too long") << ConfigText("engine = A23456789012345678901 none\n", 39) << "wire name";
    QTest::newRow("quote in wire name") << ConfigText("engine = A\"b none\n", 39) << "wire name";
    QTest::newRow("same name other case") << ConfigText("engine = engine_0 none\n", 39) << "clashes";
    // Engine_1 is already in the base text, and a name that continues it with .src clashes with
    // it.
    QTest::newRow("name then .src") << ConfigText("engine = Engine_1.src.x none\n", 39) << "clashes";
    // The same clash with the longer name read first and the shorter one in other case, so the
    // check may not depend on the order of the lines. One line, 38 from the base and one more make
    // 40.
    QTest::newRow("name then .src, the longer first")
        << ("engine = Short.src.more none\n" + ConfigText("engine = SHORT none\n", 38)) << "clashes";
    // 80 is valid and 70000 is above 65535, the highest port, so one bad entry spoils the list.
    QTest::newRow("site port out of range") << ConfigText("site-ports = 80 70000\n", 40) << "site-ports";
    QTest::newRow("comma in sponsor") << ConfigText("sponsor-message = Fast, cheap\n") << "comma";
    // The sequence --> would close an HTML comment that holds the title.
    QTest::newRow("comment end in sponsor") << ConfigText("sponsor-title = a-->b\n") << "--";
    QTest::newRow("unknown channel") << ConfigText("engine = Carrier pigeon\n", 39) << "unknown channel";
    QTest::newRow("xmlrpc without endpoint") << ConfigText("engine = Pinger xmlrpc\n", 39) << "xmlrpc needs";
    QTest::newRow("ftp endpoint") << ConfigText("engine = Pinger websub ftp://hub.example/\n", 39) << "websub needs";
    QTest::newRow("template without url") << ConfigText("engine = Dir get https://d.example/add?x=1\n", 39) << "{url}";
    QTest::newRow("placeholder in host") << ConfigText("engine = Dir get https://{url}/add?u={url}\n", 39)
                                         << "only in the query";
    QTest::newRow("unknown placeholder") << ConfigText("engine = Dir get https://d.example/add?u={url}&n={name}\n", 39)
                                         << "unknown placeholder";
    // The secret is long enough here, so the missing endpoint is the only error; the next row
    // turns this round.
    QTest::newRow("indexnow without endpoint")
        << ConfigText("engine = Idx indexnow\nsecret = 0123456789abcdef0\n", 39) << "indexnow-endpoint";
    QTest::newRow("indexnow short secret")
        << ConfigText("engine = Idx indexnow\nindexnow-endpoint = https://i.example/in\nsecret = short\n", 39)
        << "secret";
    QTest::newRow("number out of range") << ConfigText("max-timeout-ms = 10\n") << "max-timeout-ms";
    QTest::newRow("unknown key") << ConfigText("colour = blue\n") << "unknown key";
    QTest::newRow("not key value") << ConfigText("just words\n") << "key = value";
}

// The secret from the environment is empty, so a row's own secret line is the one that counts.
// Other messages may stand beside the expected one, as the errors are joined and searched.
void TestServiceConfig::configErrors()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    const ConfigResult result = ParseServiceConfig(text, QByteArray());
    QVERIFY(!result.ok);
    QVERIFY2(result.errors.join(QLatin1Char('\n')).contains(expected),
             qPrintable(result.errors.join(QLatin1Char('\n'))));
}

// The file's secret is used when the environment gives none, and is replaced when it gives one.
void TestServiceConfig::secretFromEnvironmentWins()
{
    const QByteArray text = ConfigText("engine = Idx indexnow\nindexnow-endpoint = https://i.example/in\n"
                                       "secret = file-secret-0123456789\n",
                                       39);
    QCOMPARE(ParseServiceConfig(text, QByteArray()).config.secret, QByteArray("file-secret-0123456789"));
    const ConfigResult result = ParseServiceConfig(text, "environment-secret-0123");
    QVERIFY(result.ok);
    QCOMPARE(result.config.secret, QByteArray("environment-secret-0123"));
    // Errors never quote the secret.
    const ConfigResult bad = ParseServiceConfig(text + "max-timeout-ms = x\n", "environment-secret-0123");
    // The value x is not a number, so the parse fails and there are messages to search; without an
    // error this check would prove nothing.
    QVERIFY(!bad.errors.join(QLatin1Char(' ')).contains(QLatin1String("environment-secret")));
}

// The shared endpoints come first, then those of single engines, each once. Here B adds none and C
// repeats the shared one, so only A's endpoint follows it.
void TestServiceConfig::indexNowFallbackOrder()
{
    // Three engines on top of 37 make the 40 the parser demands.
    const QByteArray text = ConfigText("engine = A indexnow https://a.example/in\nengine = B indexnow\n"
                                       "engine = C indexnow https://shared.example/in\n"
                                       "indexnow-endpoint = https://shared.example/in\nsecret = 0123456789abcdef0\n",
                                       37);
    const ConfigResult result = ParseServiceConfig(text, QByteArray());
    QVERIFY2(result.ok, qPrintable(result.errors.join(QLatin1Char('\n'))));
    QCOMPARE(result.config.indexNowFallbackOrder(),
             QStringList({QStringLiteral("https://shared.example/in"), QStringLiteral("https://a.example/in")}));
}

// Every room's keys, as the parser reads them: each named once, each in
// sample.conf, each in the README with its default beside it.
void TestServiceConfig::everyKeyDocumented()
{
    // The rows are made from a configuration nobody has changed, so their default texts are the
    // real defaults.
    ServiceConfig defaults;
    const SettingRows rows = ServiceSettingRows(&defaults);
    // Guards the loop below, which would find no gaps in an empty or shortened table.
    QVERIFY(rows.size() > 40);
    const QString sample = QString::fromUtf8(SourceFile("service/sample.conf"));
    const QStringList blocks = ReadmeBlocks(QString::fromUtf8(SourceFile("service/README.md")));
    QVERIFY(!sample.isEmpty());
    QVERIFY(!blocks.isEmpty());
    QSet<QString> names;
    // Gaps are collected and not checked one by one, so a single run lists everything that has to
    // be written down.
    QStringList gaps;
    for (const SettingRow &row : rows) {
        if (names.contains(row.name))
            gaps << row.name + QStringLiteral(": a second row of the same key");
        names.insert(row.name);
        // Accepts "key =", "#key =" and "# key =" at the start of a line, so a setting that is
        // commented out counts as listed. The multiline option lets ^ match at each line and not
        // only at the start of the file.
        const QRegularExpression listed(QStringLiteral("^#? ?") + QRegularExpression::escape(row.name)
                                            + QStringLiteral(" ="),
                                        QRegularExpression::MultilineOption);
        if (!listed.match(sample).hasMatch())
            gaps << row.name + QStringLiteral(": not in sample.conf");
        // The closing backtick is left off, because the README may write the key alone or followed
        // by a space and a value. One of the two must follow, so a key does not match a longer key
        // that begins with it.
        const QString quoted = QLatin1Char('`') + row.name;
        bool named = false;
        bool withDefault = false;
        for (const QString &block : blocks) {
            if (!block.contains(quoted + QLatin1Char('`')) && !block.contains(quoted + QLatin1Char(' ')))
                continue;
            named = true;
            // An empty default has nothing to look for, so naming the key is enough. The loop goes
            // on after a block without the default, since another block may give it.
            if (row.defaultText.isEmpty() || NamesDefault(block, row.defaultText))
                withDefault = true;
        }
        if (!named)
            gaps << row.name + QStringLiteral(": not in the README");
        else if (!withDefault)
            gaps << row.name + QStringLiteral(": the README does not give its default ") + row.defaultText;
    }
    // The gaps are printed before the check, because QVERIFY2 leaves the function when it fails.
    for (const QString &gap : std::as_const(gaps))
        qWarning("%s", qPrintable(gap));
    QVERIFY2(gaps.isEmpty(), "keys written down nowhere or without their defaults (above)");
}

QTEST_GUILESS_MAIN(TestServiceConfig)
#include "tst_service_config.moc"
