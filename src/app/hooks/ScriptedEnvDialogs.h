#pragma once

// Dialogs answered from a script and logged to a file, for driving the real program from
// outside (tests, the demo). Built only with ATUALIZAR_TEST_HOOKS.

#include "core/Ports.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace atualizar::app {

// Nothing is shown: each box is appended to a log file, one line each ("message",
// "confirm", "input", "error", a tab, the caption for inputs and a tab, then the text with
// CR, LF and backslash escaped as \r, \n and \\), and answers come in order from a list
// separated by ';': "yes", "no", "cancel" or "text:<answer>". Messages and errors take no
// answer; a confirmation with no answer left is No, an input box Cancel.
// Enabled by ATUALIZAR_TEST_DIALOG_LOG (the log file) and ATUALIZAR_TEST_DIALOG_ANSWERS.
class ScriptedEnvDialogs final : public IDialogs {
public:
    ScriptedEnvDialogs(QString logFile, const QString& answers);

    // The scripted dialogs when the environment asks for them, else nullptr.
    static std::unique_ptr<ScriptedEnvDialogs> fromEnvironment();

    void showMessage(const QString& text) override;
    bool confirm(const QString& text) override;
    std::optional<QString> input(const QString& caption, const QString& prompt, const QString& defaultText) override;
    void showError(const QString& text) override;

private:
    void log(const QString& kind, const QString& text);
    QString nextAnswer();

    QString m_logFile;
    QStringList m_answers;
};

// Escapes CR, LF and backslash so a text fits on one log line.
QString escapeLogLine(const QString& text);

} // namespace atualizar::app
