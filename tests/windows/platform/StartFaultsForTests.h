#pragma once

// The answers the Windows process tests make the system give at the next start (see
// platform/StartFaults.h): each one is taken by the next call of its kind only.

#include "platform/StartFaults.h"

namespace atualizar::test {

void injectNextStartFailure(platform::StartCall call, unsigned long code);
// Forgets the answers not taken yet.
void clearStartFailures();

} // namespace atualizar::test
