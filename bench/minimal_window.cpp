// The baseline: a Qt Widgets program with one empty window, built like the tester.
#include <QApplication>
#include <QWidget>

int main() {
    static char name[] = "minimal-window";
    static char* qtArgv[] = {name, nullptr};
    int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    QWidget window;
    window.resize(708, 522);
    window.show();
    return QApplication::exec();
}
