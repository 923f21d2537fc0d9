// The baselines for start-up: a Qt Widgets program with one empty window, built like the tester.
// WK_SHOW_TEXT adds one line of text, which costs the font set-up that any window showing text
// pays; WK_LINK_CURL also links libcurl, as the tester once did.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#ifdef WK_LINK_CURL
#include <curl/curl.h>
#endif

int main() {
    static char name[] = "baseline-window";
    static char* qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    QWidget window;
    window.resize(708, 522);
#ifdef WK_SHOW_TEXT
    QLabel label(QStringLiteral("Webhook URL"), &window);
    label.move(24, 13);
#endif
#ifdef WK_LINK_CURL
    window.setProperty("curl", QString::fromLatin1(curl_version()));
#endif
    window.show();
    return QApplication::exec();
}
