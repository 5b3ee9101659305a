#pragma once

// What Windows answers when a program is started, for the test builds to replace: elevation
// (a program whose manifest asks for the administrator) and a refused elevation prompt, which
// Wine never gives, reach the tests only this way. Included by the Windows sources of this
// folder and by the Windows tests.
//
// The programs take StartFaults_win.cpp, where every call is left to the system. A test program
// that defines injectedStartFailure in one of its own sources is linked with that one instead:
// an object of a static library is only taken for a symbol still missing.

namespace atualizar::platform {

enum class StartCall {
    Direct,       // CreateProcessW, the ordinary start
    ThroughShell, // ShellExecuteExW "open", the start that asks for the administrator
};

// 0 to make the call; otherwise the error code (GetLastError) the call answers without being
// made.
unsigned long injectedStartFailure(StartCall call);

} // namespace atualizar::platform
