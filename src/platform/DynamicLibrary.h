#pragma once

// A shared library loaded while the program runs (the Firebird client), and its functions.

#include <QString>

namespace atualizar::platform {

// One library, loaded by load() and unloaded when the object goes, unless keepLoaded() was
// called. Not copyable; movable.
class DynamicLibrary final {
public:
    using Function = void (*)();

    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads `file` (a library already loaded goes first): a path, or a bare name the system
    // looks for. On Windows the libraries a path's file needs are looked for in its own folder
    // first, then in the program's folder and the system folders, never in the current folder
    // nor on PATH; a bare name is looked for in the program's folder and the system folders.
    // Elsewhere the dynamic linker's own search. False when it cannot be loaded, failure()
    // then saying why in Portuguese: which file, where, and the system's reason.
    bool load(const QString& file);
    bool isLoaded() const { return m_handle != nullptr; }
    // Why the last load() failed; empty after one that succeeded.
    const QString& failure() const { return m_failure; }
    // The file last given to load().
    const QString& fileName() const { return m_fileName; }
    // The library's function `symbol`; nullptr when it has none, or nothing is loaded.
    Function resolve(const char* symbol) const;
    // The library stays loaded for the life of the process, after this object too.
    void keepLoaded() { m_handle = nullptr; }

private:
    void unload();

    void* m_handle = nullptr;
    QString m_fileName;
    QString m_failure;
};

} // namespace atualizar::platform
