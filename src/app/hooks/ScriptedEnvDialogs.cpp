/*
 * Stands in for the interactive dialogs: each call appends a record to the log and, where a reply
 * is needed, takes the next one from a queue filled at construction. Confirmations and inputs
 * share that queue, so the script must list replies in the order the program asks.
 */
#include "app/hooks/ScriptedEnvDialogs.h"

#include <QFile>

namespace atualizar::app {

// Backslash is doubled so that a typed \n stays distinct from a real line break: the break is
// logged as \n, the typed text as \\n.
QString escapeLogLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else
            out += c;
    }
    return out;
}

// Empty parts are dropped, so "yes;;no" holds two answers, not three.
ScriptedEnvDialogs::ScriptedEnvDialogs(QString logFile, const QString& answers)
    : m_logFile(std::move(logFile)), m_answers(answers.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {}

std::unique_ptr<ScriptedEnvDialogs> ScriptedEnvDialogs::fromEnvironment() {
    if (!qEnvironmentVariableIsSet("ATUALIZAR_TEST_DIALOG_LOG"))
        return nullptr;
    return std::make_unique<ScriptedEnvDialogs>(qEnvironmentVariable("ATUALIZAR_TEST_DIALOG_LOG"),
                                                qEnvironmentVariable("ATUALIZAR_TEST_DIALOG_ANSWERS"));
}

void ScriptedEnvDialogs::log(const QString& kind, const QString& text) {
    QFile f(m_logFile);
    if (f.open(QIODevice::Append)) {
        f.write((kind + QLatin1Char('\t') + escapeLogLine(text) + QLatin1Char('\n')).toUtf8());
        f.close(); // flushed now: an immediate end of the process must not lose it
    }
}

QString ScriptedEnvDialogs::nextAnswer() {
    return m_answers.isEmpty() ? QString() : m_answers.takeFirst();
}

void ScriptedEnvDialogs::showMessage(const QString& text) {
    log(QStringLiteral("message"), text);
}

bool ScriptedEnvDialogs::confirm(const QString& text) {
    log(QStringLiteral("confirm"), text);
    return nextAnswer() == QLatin1String("yes");
}

std::optional<QString> ScriptedEnvDialogs::input(const QString& caption, const QString& prompt, const QString&) {
    // The tab between caption and prompt survives because escapeLogLine leaves tabs alone.
    log(QStringLiteral("input"), caption + QLatin1Char('\t') + prompt);
    const QString answer = nextAnswer();
    if (!answer.startsWith(QLatin1String("text:")))
        return std::nullopt;
    // Skips the five characters of "text:", so "text:42" returns "42" and a bare "text:" is an
    // accepted empty input, not Cancel.
    return answer.mid(5);
}

void ScriptedEnvDialogs::showError(const QString& text) {
    log(QStringLiteral("error"), text);
}

} // namespace atualizar::app
