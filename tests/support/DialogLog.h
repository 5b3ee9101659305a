#pragma once

#include <QString>

#include <vector>

namespace atualizar::test {

// One box the real program showed, as its scripted dialogs logged it
// (ATUALIZAR_TEST_DIALOG_LOG): kind "message", "confirm", "input" or "error", and the text
// with CR, LF and backslashes restored.
struct ShownBox {
    QString kind;
    QString text;
};

std::vector<ShownBox> readDialogLog(const QString& file);

} // namespace atualizar::test
