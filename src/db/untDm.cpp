#include "db/untDm.h"

namespace atualizar::db {

Tdm::Tdm(update::IDialogs& dialogs) : m_dialogs(dialogs) {}
Tdm::~Tdm() = default;

void Tdm::DataModuleCreate() {}
void Tdm::FormClose() {}

} // namespace atualizar::db
