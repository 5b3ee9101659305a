#pragma once

// One update at a time on a machine's drive C.

namespace atualizar::update {

// Held for the life of an update run: a second copy of the program (another window, another
// session of the same machine) that starts a run meanwhile is refused with a message, instead
// of writing the same download and the same updater. The lock is a file of the program's own
// folder, "c:\qvtSistemas\Atualizar_TESSAVIN.trava" (beside its log and deployment file), taken
// by the system for this process alone and let go when the run ends or the process does (a run
// that ends the program, a crash). The file itself stays; it holds nothing. It is opened for
// reading only, so that every account of the machine that may read it takes part; the refusal
// names the file, whose holder a technician can look up.
class RunLock final {
public:
    // Throws atualizar::Error with the user's message when another copy of the program holds
    // the lock. A lock file that cannot be made at all (a missing or read-only folder) does not
    // stop the run: the reason is logged and the run goes on without it.
    RunLock();
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    static constexpr const char* kFile = "c:\\qvtSistemas\\Atualizar_TESSAVIN.trava";

private:
    int m_handle = -1;
};

} // namespace atualizar::update
