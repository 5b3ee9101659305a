#pragma once

#include "core/Ports.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

namespace atualizar::test {

// Dialogs answered from a script; every box shown is recorded with its exact text.
class ScriptedDialogs final : public IDialogs {
public:
    enum class Kind { Message, Confirm, Input, Error };
    struct Shown {
        Kind kind;
        QString text;    // message / question / prompt / error text
        QString caption; // input boxes only
    };

    // Answers, used in order. A confirmation with no answer left is answered No; an input
    // box with no answer left is cancelled.
    void answerConfirm(bool yes) { m_confirms.push_back(yes); }
    void answerInput(std::optional<QString> text) { m_inputs.push_back(std::move(text)); }

    void showMessage(const QString& text) override;
    bool confirm(const QString& text) override;
    std::optional<QString> input(const QString& caption, const QString& prompt, const QString& defaultText) override;
    void showError(const QString& text) override;

    const std::vector<Shown>& shown() const { return m_shown; }
    QStringList texts() const;

private:
    std::deque<bool> m_confirms;
    std::deque<std::optional<QString>> m_inputs;
    std::vector<Shown> m_shown;
};

// Records every text the status label was given.
class RecordingStatus final : public IStatusLabel {
public:
    void setText(const QString& text) override {
        m_history.append(text);
        m_text = text;
    }
    QString text() const override { return m_text; }
    const QStringList& history() const { return m_history; }

private:
    QString m_text = QStringLiteral("...");
    QStringList m_history;
};

} // namespace atualizar::test
