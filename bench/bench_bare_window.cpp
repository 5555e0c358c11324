// The floor for bench_startup: Qt's own start-up to an empty main window on
// the screen, with nothing of the program in it.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    return QApplication::exec();
}
