// Linked into the programs whose start-up is measured: when their first window is exposed it
// prints the monotonic clock, then, once the loop has been idle a moment, the resident memory,
// and ends the process. The harness started the clock before it started the program.

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace {

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

class ExposeProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!FSeen && event->type() == QEvent::Expose) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window != nullptr && window->isExposed()) {
                FSeen = true;
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("shown_ns %lld\n",
                            static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                QTimer::singleShot(300, [] {
                    std::printf("rss_kib %ld\n", ResidentKiB());
                    std::fflush(stdout);
                    std::_Exit(0);
                });
            }
        }
        return false;
    }

private:
    bool FSeen = false;
};

void InstallProbe() {
    QCoreApplication::instance()->installEventFilter(new ExposeProbe);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallProbe)
