#include "db/untDm_UPDATE.h"

namespace atualizar::db {

Tdm_UPDATE::Tdm_UPDATE(update::IDialogs& dialogs) : m_dialogs(dialogs) {}
Tdm_UPDATE::~Tdm_UPDATE() = default;

bool Tdm_UPDATE::DataModuleCreate() { return true; }
void Tdm_UPDATE::RecordVersion(const QString&, bool) {}

} // namespace atualizar::db
