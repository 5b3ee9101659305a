#include "app/gui/untMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    atualizar::app::TfrmMain w;
    w.show();
    return app.exec();
}
