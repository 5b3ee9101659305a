#include "app/gui/ExecAndWait.h"

#include "core/Error.h"
#include "platform/Process.h"
#include "update/ProcessLauncher.h"

#include <optional>

namespace atualizar::app {

quint32 ExecAndWait(const QString& fileName, qint32 visibility, const QString& wine) {
    if (fileName.size() > kMaxCommandLine)
        return kExecFailed;
    // Kept as the show command the program would be given; nothing here can honour it.
    [[maybe_unused]] const quint16 showCommand = static_cast<quint16>(static_cast<quint32>(visibility) & 0xFFFFu);

    const QStringList tokens = platform::splitCommandLine(fileName);
    if (tokens.isEmpty() || tokens.first().isEmpty())
        return kExecFailed;
    std::optional<platform::ChildProcess> child;
    try {
        child.emplace(update::CommandFor(tokens.first(), tokens.mid(1), QString(), wine));
    } catch (const Error&) {
        return kExecFailed;
    }

    if (!child->waitInEventLoop())
        return kStillRunning; // the application is quitting: the program goes on
    return child->wait();
}

} // namespace atualizar::app
