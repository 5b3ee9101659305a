#pragma once

// The busy cursor the database modules show while they connect, through a hook that the
// application sets (this layer knows no widgets).

namespace atualizar::db {

// Shows and restores the busy cursor; calls nest. The application passes one to each
// database module; a module without one shows nothing.
class IWaitCursor {
public:
    virtual ~IWaitCursor() = default;
    virtual void show() = 0;
    // Undoes one show().
    virtual void restore() = 0;
};

// The busy cursor for the lifetime of the scope, restored on every way out; nothing when
// `cursor` is null.
class WaitCursorScope final {
public:
    explicit WaitCursorScope(IWaitCursor* cursor) : m_cursor(cursor) {
        if (m_cursor)
            m_cursor->show();
    }
    ~WaitCursorScope() {
        if (m_cursor)
            m_cursor->restore();
    }
    WaitCursorScope(const WaitCursorScope&) = delete;
    WaitCursorScope& operator=(const WaitCursorScope&) = delete;

private:
    IWaitCursor* m_cursor = nullptr;
};

} // namespace atualizar::db
