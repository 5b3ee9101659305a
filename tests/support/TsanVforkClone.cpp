// Built into the test programs of a ThreadSanitizer build only (tests/support/CMakeLists.txt).
//
// QProcess starts its children the vfork way: clone(CLONE_VM | CLONE_VFORK), the child using
// our memory until it execs. ThreadSanitizer (GCC 12's runtime) intercepts clone() and treats
// every clone as a fork: in the child it runs its after-fork step, which in a process with more
// than one thread switches off the tracking of accesses, locks and interceptors for the calling
// thread until the child execs. With CLONE_VM that thread state is the parent's own, so the
// thread that started the process stays blind to its own mutexes from then on and every later
// lock it takes looks like no lock: races are reported that are not there. A clone that shares
// our memory and waits for the exec therefore goes straight to the C library here (the child only
// execs, as posix_spawn's does, which ThreadSanitizer leaves alone); any other clone still goes
// through ThreadSanitizer.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept {
    // The optional arguments, read as the C library reads them (it looks at them only when
    // `flags` asks for them).
    va_list rest;
    va_start(rest, arg);
    auto* parentTid = va_arg(rest, pid_t*);
    auto* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    if ((flags & CLONE_VM) != 0 && (flags & CLONE_VFORK) != 0)
        return __clone(fn, stack, flags, arg, parentTid, tls, childTid);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto sanitizerClone = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return (sanitizerClone ? sanitizerClone : __clone)(fn, stack, flags, arg, parentTid, tls, childTid);
}
