/*
 * Ties a lock file to an object's life: construction takes the file and destruction closes its
 * handle. Another holder makes the constructor throw, while any other failure is logged and the
 * run goes on without a lock.
 */
#include "update/RunLock.h"

#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"

namespace atualizar::update {

RunLock::RunLock() {
    const QString path = platform::localPath(QString::fromLatin1(kFile));
    QString reason;
    switch (platform::takeLockFile(path, &m_handle, &reason)) {
    case platform::LockFile::Taken:
        return;
    case platform::LockFile::HeldByAnother:
        diagnostics::write(QStringLiteral("execução"), QStringLiteral("outra execução do programa está atualizando"));
        throw Error(QStringLiteral("Outra atualização já está em andamento neste computador, em outra janela do "
                                   "Atualizar TESSAVIN (ela tem aberto o arquivo de trava \"%1\"). Espere que ela "
                                   "termine e tente de novo.")
                        .arg(path));
    case platform::LockFile::Failed:
        diagnostics::write(
            QStringLiteral("execução"),
            QStringLiteral("trava \"%1\" não obtida (%2): a atualização segue sem ela").arg(path, reason));
        return;
    }
}

RunLock::~RunLock() {
    // After a lock that was not obtained, m_handle is still -1 unless takeLockFile wrote to it, so
    // closeHandle has to accept that value.
    platform::closeHandle(m_handle);
}

} // namespace atualizar::update
