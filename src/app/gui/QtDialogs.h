#pragma once

// The real dialog boxes behind IDialogs: captions, icons and Portuguese buttons.

#include "core/Ports.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace atualizar::app {

inline const QString kApplicationTitle = QStringLiteral("Atualizar_TESSAVIN");

// Message, confirmation, input and error boxes with Portuguese buttons and the
// application title as caption.
class QtDialogs final : public IDialogs {
public:
    void setParent(QWidget* parent) { m_parent = parent; }

    void showMessage(const QString& text) override;
    bool confirm(const QString& text) override;
    std::optional<QString> input(const QString& caption, const QString& prompt, const QString& defaultText) override;
    void showError(const QString& text) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace atualizar::app
