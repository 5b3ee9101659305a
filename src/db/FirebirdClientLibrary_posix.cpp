/*
 * Offers a single versioned library name, with no folders checked first.
 */
#include "db/FirebirdClientLibrary.h"

namespace atualizar::db {

QStringList firebirdClientCandidates() {
    return {QStringLiteral("libfbclient.so.2")};
}

} // namespace atualizar::db
