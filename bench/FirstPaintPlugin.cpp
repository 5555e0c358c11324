// A Qt generic plugin for bench_startup: loaded into an unchanged program by
//   QT_PLUGIN_PATH=<build>/bench/plugins QT_QPA_GENERIC_PLUGINS=tarvofirstpaint
// it watches for the first paint of a main window (or of anything inside it).
// Once that paint is on the screen it writes "first-paint <ns>" on stdout,
// CLOCK_MONOTONIC in nanoseconds, and ends the process at once, so that the
// process's peak memory is that of its start-up.
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace {

void ReportAndExit() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("first-paint %lld\n",
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
    _exit(0);
}

class FirstPaintProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
            qobject_cast<QMainWindow*>(static_cast<QWidget*>(watched)->window()) != nullptr) {
            m_seen = true;
            // Runs after this paint and the flush that puts it on the screen.
            QTimer::singleShot(0, &ReportAndExit);
        }
        return false;
    }

private:
    bool m_seen = false;
};

}  // namespace

class FirstPaintPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "first_paint.json")
public:
    QObject* create(const QString& key, const QString&) override {
        if (key.compare(QLatin1String("tarvofirstpaint"), Qt::CaseInsensitive) != 0) return nullptr;
        auto* probe = new FirstPaintProbe;
        QCoreApplication::instance()->installEventFilter(probe);
        return probe;
    }
};

#include "FirstPaintPlugin.moc"
