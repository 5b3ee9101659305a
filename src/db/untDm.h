#pragma once

#include "update/Ports.h"

namespace atualizar::db {

// The ERP database module: opens the ERP connection at start-up and reports a failure.
class Tdm final {
public:
    explicit Tdm(update::IDialogs& dialogs);
    ~Tdm();
    Tdm(const Tdm&) = delete;
    Tdm& operator=(const Tdm&) = delete;

    // Creation event: builds the settings and connects; a failure is shown, never thrown.
    void DataModuleCreate();
    // Closing of the main window: commit when inside a transaction, then disconnect.
    void FormClose();

private:
    update::IDialogs& m_dialogs;
};

} // namespace atualizar::db
