// A second baseline: the minimal window with one line of text, which costs the font set-up
// that any window showing text pays. WK_LINK_CURL adds libcurl's load as well.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#ifdef WK_LINK_CURL
#include <curl/curl.h>
#endif

int main() {
    static char name[] = "text-window";
    static char* qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    QWidget window;
    window.resize(708, 522);
    QLabel label(QStringLiteral("Webhook URL"), &window);
    label.move(24, 13);
#ifdef WK_LINK_CURL
    label.setProperty("curl", QString::fromLatin1(curl_version()));
#endif
    window.show();
    return QApplication::exec();
}
