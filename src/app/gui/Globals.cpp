/*
 * Defines the program-wide module pointers, null until other code assigns them.
 */
#include "app/gui/Globals.h"

atualizar::db::Tdm* dm = nullptr;
atualizar::loyalty::TDM_Rest* DM_Rest = nullptr;
atualizar::db::Tdm_UPDATE* dm_UPDATE = nullptr;
atualizar::app::TfrmMain* frmMain = nullptr;
