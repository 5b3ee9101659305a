#pragma once

#include "core/Ports.h"
#include "platform/ShownPaths.h"

namespace atualizar::app {

// The program's boxes with every local path in their texts spelled with the system's
// separators (platform::withNativePaths): the layers below build paths with "/" (Qt's own) as
// well as with "\" (the Windows paths the program names), and one box must not show both.
// Answers come back from `shown` as they are.
class NativePathDialogs final : public IDialogs {
public:
    explicit NativePathDialogs(IDialogs& shown) : m_shown(shown) {}

    void showMessage(const QString& text) override { m_shown.showMessage(platform::withNativePaths(text)); }
    bool confirm(const QString& text) override { return m_shown.confirm(platform::withNativePaths(text)); }
    std::optional<QString> input(const QString& caption, const QString& prompt, const QString& defaultText) override {
        return m_shown.input(caption, platform::withNativePaths(prompt), defaultText);
    }
    void showError(const QString& text) override { m_shown.showError(platform::withNativePaths(text)); }

private:
    IDialogs& m_shown;
};

} // namespace atualizar::app
