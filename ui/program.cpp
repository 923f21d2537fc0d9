#include "curl_library.h"
#include "main.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <memory>

// The arguments are ignored; Qt's Windows entry point needs this signature to call it.
int main(int, char**) {
    // Before the toolkit loads its plugins and starts its threads.
    wknet::CurlLibrary::PrepareProcess();
    // The toolkit gets only a fixed program name, so no argument can change what it does.
    static char name[] = "webhook-tester";
    static char* qtArgv[] = {name, nullptr};
    int qtArgc = 1;

#ifndef _WIN32
    // Without a display Qt would abort; Windows always has one.
    const bool platformChosen = std::getenv("QT_QPA_PLATFORM") != nullptr;
    const bool haveDisplay = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!platformChosen && !haveDisplay) {
        std::fputs("webhook-tester: no display to show the window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set). Start it from a desktop session.\n",
                   stderr);
        return 1;
    }
#endif

    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Webhook Tester"));
    QApplication::setApplicationVersion(QStringLiteral(WK_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.webhooktester.WebhookTester"));
    // The sizes a title bar, a task bar and a window switcher draw; larger ones come from the
    // installed theme icons that the desktop file names, and from the executable's own icon.
    // Each is decoded before the window is shown: read as the PNG it is, so that no image
    // plugin is loaded to guess its format, and without the 128 and 256 pixel pictures, which
    // were nine tenths of the decoding.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64}) {
        QImageReader reader(QStringLiteral(":/icons/webhook-tester-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    QApplication::setWindowIcon(icon);

    const auto Form11 = std::make_unique<TForm11>();
    Form11->show();
    return QApplication::exec();
}
