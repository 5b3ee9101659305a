#pragma once

#include "update/Ports.h"

namespace atualizar::db {

// The update database module: connects at start-up (a failure ends the program) and
// records the downloaded version.
class Tdm_UPDATE final : public update::IVersionRecorder {
public:
    explicit Tdm_UPDATE(update::IDialogs& dialogs);
    ~Tdm_UPDATE() override;
    Tdm_UPDATE(const Tdm_UPDATE&) = delete;
    Tdm_UPDATE& operator=(const Tdm_UPDATE&) = delete;

    // Creation event: builds the settings and connects. Returns false after showing the
    // failure message; the caller then ends the program with exit code 0.
    bool DataModuleCreate();

    void RecordVersion(const QString& key, bool withCode) override;

private:
    update::IDialogs& m_dialogs;
};

} // namespace atualizar::db
