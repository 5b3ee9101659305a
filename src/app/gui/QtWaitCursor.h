#pragma once

// The busy cursor of the application (Qt::WaitCursor over all its windows), which the
// database modules show while they connect.

#include "db/WaitCursor.h"

namespace atualizar::app {

class QtWaitCursor final : public db::IWaitCursor {
public:
    // Needs the application object; nests like QGuiApplication::setOverrideCursor.
    void show() override;
    void restore() override;
};

} // namespace atualizar::app
