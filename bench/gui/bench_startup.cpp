// Start to first exposed window, as whole processes: the main window (built
// with its skin, region, profiles and settings) beside a minimal widgets
// program that shows one plain window of the same size.
//
//   bench_startup [runs]          runs both kinds as child processes and prints medians
//   bench_startup --child main    one start of the main window (used by the above)
//   bench_startup --child plain   one start of the plain window
#include "desktop/MsgBox.h"
#include "main_window/MainForm.h"
#include "shared/DataFolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace {

// Quits the program the first time the watched window is exposed.
class QuitOnExpose : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed())
            QCoreApplication::exit(0);
        return false;
    }
};

int runChild(int argc, char *argv[], const QString &kind)
{
    QApplication app(argc, argv);
    QTemporaryDir data;
    if (kind == QLatin1String("main")) {
        // A complete profile, so that the start asks nothing.
        QByteArray profile = "12/14/26 9:00:00 AM\r\n";
        for (int i = 0; i < 40; ++i)
            profile += "Engine_" + QByteArray::number(i) + "\r\n";
        profile += "\r\nSponsor\r\nhttps://sponsor.example/\r\nMessage\r\nplain\r\n";
        QFile file(data.filePath(QStringLiteral("Profiles.dat")));
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write(profile);
        file.close();
        DataFolder::SetPath(data.path());
        MsgBox::SetHandler([](const MsgBox::Request &) { return MsgBox::Answer::No; });
    }
    QWidget *window = nullptr;
    if (kind == QLatin1String("main")) {
        window = new MainForm(QStringLiteral("127.0.0.1:9/cgi-bin/quillo/quillomat.cgi"));
    } else {
        window = new QWidget;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->resize(636, 469);
    }
    QuitOnExpose watcher;
    window->winId(); // creates the native window, so its expose can be watched
    window->windowHandle()->installEventFilter(&watcher);
    window->show();
    // The main window reads its data files once it is shown, as the program does.
    if (auto *main = qobject_cast<MainForm *>(window))
        main->loadDataFiles();
    const int result = app.exec();
    delete window;
    return result;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, QString::fromLatin1(argv[2]));

    QCoreApplication app(argc, argv);
    const int runs = argc >= 2 ? std::max(1, atoi(argv[1])) : 15;
    QList<double> mainTimes, plainTimes, ratios;
    for (int i = -1; i < runs; ++i) { // the first pair warms the caches and is not counted
        double pair[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            QElapsedTimer timer;
            timer.start();
            const int code = QProcess::execute(
                QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), k == 0 ? QStringLiteral("main") : QStringLiteral("plain")});
            pair[k] = timer.nsecsElapsed() / 1e6;
            if (code != 0) {
                std::fprintf(stderr, "child run failed with %d\n", code);
                return 1;
            }
        }
        if (i < 0)
            continue;
        mainTimes.append(pair[0]);
        plainTimes.append(pair[1]);
        ratios.append(pair[0] / pair[1]);
    }
    std::printf("start to window shown, whole process, median of %d runs (platform %s)\n", runs,
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "xcb" : qgetenv("QT_QPA_PLATFORM").constData());
    std::printf("  main window   %8.1f ms\n", median(mainTimes));
    std::printf("  plain window  %8.1f ms\n", median(plainTimes));
    std::printf("  ratio         %8.2f (median of pairwise ratios; target <= 1.5)\n", median(ratios));
    return 0;
}
