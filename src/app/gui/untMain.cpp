#include "app/gui/untMain.h"

namespace atualizar::app {

TfrmMain::TfrmMain(QWidget* parent) : QWidget(parent) {}

} // namespace atualizar::app
