#pragma once

#include <QWidget>

namespace atualizar::app {

class TfrmMain final : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget* parent = nullptr);
};

} // namespace atualizar::app
