#include "support/ScriptedDialogs.h"

namespace atualizar::test {

void ScriptedDialogs::showMessage(const QString& text) {
    m_shown.push_back({Kind::Message, text, {}});
}

bool ScriptedDialogs::confirm(const QString& text) {
    m_shown.push_back({Kind::Confirm, text, {}});
    if (m_confirms.empty())
        return false;
    const bool yes = m_confirms.front();
    m_confirms.pop_front();
    return yes;
}

std::optional<QString> ScriptedDialogs::input(const QString& caption, const QString& prompt, const QString&) {
    m_shown.push_back({Kind::Input, prompt, caption});
    if (m_inputs.empty())
        return std::nullopt;
    // The text is taken out of the optional: GCC 12 at -O3 takes a copy of a whole
    // std::optional<QString> for one that may be uninitialised.
    const bool answered = m_inputs.front().has_value();
    const QString text = answered ? *m_inputs.front() : QString();
    m_inputs.pop_front();
    if (!answered)
        return std::nullopt;
    return text;
}

void ScriptedDialogs::showError(const QString& text) {
    m_shown.push_back({Kind::Error, text, {}});
}

QStringList ScriptedDialogs::texts() const {
    QStringList out;
    for (const Shown& s : m_shown)
        out.append(s.text);
    return out;
}

} // namespace atualizar::test
