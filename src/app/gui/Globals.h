#pragma once

// The program-wide module pointers: dm, DM_Rest, dm_UPDATE and frmMain.

namespace atualizar::db {
class Tdm;
class Tdm_UPDATE;
} // namespace atualizar::db
namespace atualizar::loyalty {
class TDM_Rest;
}
namespace atualizar::app {
class TfrmMain;
}

// The four single instances of the program, each reachable by its own name while the
// program runs; null before it is created and after it is destroyed.
extern atualizar::db::Tdm* dm;
extern atualizar::loyalty::TDM_Rest* DM_Rest;
extern atualizar::db::Tdm_UPDATE* dm_UPDATE;
extern atualizar::app::TfrmMain* frmMain;
