// The yardstick of the start figure: a plain Qt window of the selection window's size, shown
// with the title given as its argument, and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bare"));
    window.resize(406, 344);
    window.show();
    return app.exec();
}
