// A Windows program that goes through the Firebird client calls of the program's database
// layer, in the same order and with the same status handling (ThrowStatusWrapper), against a
// real server: it shows that the fbclient.dll found on the search path carries them.
//
//   probe.exe DATABASE USER PASSWORD
//
// The library is ATUALIZAR_FBCLIENT when set (as in the program), else fbclient.dll.
// DATABASE is a connection string ("127.0.0.1/3050:alias") of a database holding
// ATUALIZAR (codigo INTEGER, versao VARCHAR(20)); the rows with codigo 7 and 8 are the probe's.
// Prints each step; exits 0 only when every step did what it should, 1 otherwise.

#include <firebird/Interface.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using namespace Firebird;

// Set once in main from the loaded library, before the first Status is built. Status, statusText,
// buildInput and Session::attach all go through it without a null check, so none of them may run
// earlier.
IMaster* g_master = nullptr;

// Tells a wrong result apart from an error reported by the client, which arrives as FbException.
// The step lambda in main catches it as std::exception and prints its what().
struct StepFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void require(bool condition, const std::string& what) {
    if (!condition)
        throw StepFailed(what);
}

// As in the program: a status of the client, its errors thrown as FbException.
class Status final {
public:
    // The wrapper is built on m_status, and members are initialised in the order they are
    // declared, so m_status has to stay declared above m_wrapper.
    Status() : m_status(g_master->getStatus()), m_wrapper(m_status) {}
    ~Status() { m_status->dispose(); }
    // A copy would hold the same IStatus and dispose it a second time, so copying is ruled out.
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    ThrowStatusWrapper* get() { return &m_wrapper; }

private:
    IStatus* m_status;
    ThrowStatusWrapper m_wrapper;
};

std::string statusText(IStatus* status) {
    // Zeroed first, so the function returns an empty string rather than stray bytes if nothing is
    // written.
    char buffer[4096] = {};
    g_master->getUtilInterface()->formatStatus(buffer, sizeof buffer, status);
    return buffer;
}

// Walks the status vector as a run of tag and value entries up to isc_arg_end. In {gds, A, string,
// p, gds, B, end} a search for B passes over A and the string p and matches at the third entry, so
// a code that is not the first one is found too.
bool hasCode(IStatus* status, intptr_t code) {
    const intptr_t* v = status->getErrors();
    while (v && *v != isc_arg_end) {
        const intptr_t argument = *v++;
        if (argument == isc_arg_gds && *v == code)
            return true;
        // isc_arg_cstring is followed by two values, a length and a pointer, where the other tags
        // have one. Stepping by one there would read the pointer as the next tag and lose the
        // rhythm of the rest of the vector.
        v += argument == isc_arg_cstring ? 2 : 1;
    }
    return false;
}

// The client's interfaces end in two ways: reference counted ones are released, and builders of
// parameter blocks are disposed. Release and Dispose let unique_ptr do the right one, also when a
// call throws halfway.
struct Release {
    void operator()(IReferenceCounted* p) const { p->release(); }
};
struct Dispose {
    void operator()(IDisposable* p) const { p->dispose(); }
};

// Ends an object as the program does: on failure the local interface is released.
template <class T, class End> void endQuietly(T* object, End end) {
    try {
        Status st;
        end(object, st.get());
    } catch (const FbException&) {
        // Release belongs to the failure path alone. A free, close, detach or rollback that
        // succeeds has already given up the interface, and a second release would touch an object
        // that is gone.
        object->release();
    }
}
struct StatementDeleter {
    void operator()(IStatement* s) const {
        endQuietly(s, [](IStatement* o, ThrowStatusWrapper* st) { o->free(st); });
    }
};
struct ResultSetDeleter {
    void operator()(IResultSet* r) const {
        endQuietly(r, [](IResultSet* o, ThrowStatusWrapper* st) { o->close(st); });
    }
};

using Value = std::variant<std::monostate, std::int64_t, std::string>; // NULL, integer, UTF-8 text
using Row = std::vector<Value>;

std::string show(const Value& v) {
    if (std::holds_alternative<std::monostate>(v))
        return "NULL";
    if (const auto* n = std::get_if<std::int64_t>(&v))
        return std::to_string(*n);
    // The quotes keep the text 'NULL' apart from a real NULL in a failure message.
    return "'" + std::get<std::string>(v) + "'";
}

std::string show(const std::vector<Row>& rows) {
    std::string s;
    for (const Row& row : rows) {
        s += "(";
        for (size_t i = 0; i < row.size(); ++i)
            s += (i ? ", " : "") + show(row[i]);
        // The space after the bracket separates rows and also ends the list, which is why
        // writeAndReadBack appends "instead of" without a space in front: "(7, 'x') (8, NULL)
        // instead of ...".
        s += ") ";
    }
    return s;
}

// With no parameters both members stay empty, and Session::run then hands the client a null
// metadata and a null buffer.
struct Input {
    std::unique_ptr<IMessageMetadata, Release> metadata;
    std::vector<unsigned char> buffer;
};

// The input message as the program builds it: NULL as a one-byte text, integers as BIGINT,
// text as UTF-8 VARCHAR.
Input buildInput(const Row& values) {
    Input msg;
    if (values.empty())
        return msg;
    Status st;
    std::unique_ptr<IMetadataBuilder, Release> builder(
        g_master->getMetadataBuilder(st.get(), static_cast<unsigned>(values.size())));
    for (unsigned i = 0; i < values.size(); ++i) {
        if (std::holds_alternative<std::monostate>(values[i])) {
            // The low bit of an SQL type says that the column may be NULL, hence the + 1 here and
            // below. Code that compares types later has to mask it off again.
            builder->setType(st.get(), i, SQL_TEXT + 1);
            builder->setLength(st.get(), i, 1);
        } else if (std::holds_alternative<std::int64_t>(values[i])) {
            builder->setType(st.get(), i, SQL_INT64 + 1);
            builder->setLength(st.get(), i, sizeof(std::int64_t));
            builder->setScale(st.get(), i, 0);
        } else {
            builder->setType(st.get(), i, SQL_VARYING + 1);
            builder->setCharSet(st.get(), i, 4); // UTF8
            // The length counts bytes, not characters: "ação 2" has 6 characters and needs 8. An
            // empty text is still declared with 1, while the length written into the message below
            // is 0.
            builder->setLength(st.get(), i, std::max<unsigned>(1, std::get<std::string>(values[i]).size()));
        }
    }
    // The offsets exist only once the builder has produced the finished metadata, so the types of
    // all columns are set in a first loop and the values are copied in a second.
    msg.metadata.reset(builder->getMetadata(st.get()));
    msg.buffer.assign(msg.metadata->getMessageLength(st.get()), 0);
    for (unsigned i = 0; i < values.size(); ++i) {
        unsigned char* data = msg.buffer.data() + msg.metadata->getOffset(st.get(), i);
        // In a message -1 marks NULL and 0 a value. For NULL the data bytes are left at the zero
        // they were filled with.
        const std::int16_t nullFlag = std::holds_alternative<std::monostate>(values[i]) ? -1 : 0;
        std::memcpy(msg.buffer.data() + msg.metadata->getNullOffset(st.get(), i), &nullFlag, sizeof nullFlag);
        if (const auto* n = std::get_if<std::int64_t>(&values[i])) {
            std::memcpy(data, n, sizeof *n);
        } else if (const auto* text = std::get_if<std::string>(&values[i])) {
            // A VARYING value is a two-byte length followed by the bytes. For "ação 2" that is the
            // number 8 at the offset and the 8 bytes from offset + 2; the length declared above
            // does not count the two bytes.
            const auto length = static_cast<std::uint16_t>(text->size());
            std::memcpy(data, &length, sizeof length);
            std::memcpy(data + sizeof length, text->data(), text->size());
        }
    }
    return msg;
}

// The output message as the program asks for it: integers as BIGINT, the rest as UTF-8 text.
std::unique_ptr<IMessageMetadata, Release> outputMetadata(IStatement* statement) {
    Status st;
    std::unique_ptr<IMessageMetadata, Release> described(statement->getOutputMetadata(st.get()));
    std::unique_ptr<IMetadataBuilder, Release> builder(described->getBuilder(st.get()));
    const unsigned count = described->getCount(st.get());
    for (unsigned i = 0; i < count; ++i) {
        // Drops the nullable bit, so one comparison covers columns that allow NULL and columns
        // that do not.
        const unsigned type = described->getType(st.get(), i) & ~1u;
        // A number with a scale is stored as a scaled integer, and reading it as a plain BIGINT
        // would lose the decimal point. Such columns take the text branch and the server does the
        // conversion.
        if ((type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) && described->getScale(st.get(), i) == 0) {
            builder->setType(st.get(), i, SQL_INT64 + 1);
            builder->setLength(st.get(), i, sizeof(std::int64_t));
            builder->setScale(st.get(), i, 0);
        } else {
            builder->setType(st.get(), i, SQL_VARYING + 1);
            builder->setCharSet(st.get(), i, 4);
            // One character can take up to four bytes in UTF-8: a column described with 20 bytes
            // gets 80. The floor of 64 leaves room for numbers and dates turned into text, whose
            // own binary length is just a few bytes.
            builder->setLength(st.get(), i, std::max(64u, described->getLength(st.get(), i) * 4));
        }
    }
    return std::unique_ptr<IMessageMetadata, Release>(builder->getMetadata(st.get()));
}

// The buffer must have been filled through this same metadata, since the offsets are taken from
// it. Values are copied out, so the caller may reuse the buffer for the next row.
Row readRow(IMessageMetadata* meta, const std::vector<unsigned char>& buffer) {
    Status st;
    Row row;
    for (unsigned i = 0; i < meta->getCount(st.get()); ++i) {
        std::int16_t nullFlag = 0;
        std::memcpy(&nullFlag, buffer.data() + meta->getNullOffset(st.get(), i), sizeof nullFlag);
        const unsigned char* data = buffer.data() + meta->getOffset(st.get(), i);
        if (nullFlag) {
            row.emplace_back();
        } else if ((meta->getType(st.get(), i) & ~1u) == SQL_INT64) {
            // Copied byte by byte rather than read through a cast pointer, which puts no demand on
            // the alignment of the buffer.
            std::int64_t n = 0;
            std::memcpy(&n, data, sizeof n);
            row.emplace_back(n);
        } else {
            std::uint16_t length = 0;
            std::memcpy(&length, data, sizeof length);
            row.emplace_back(std::string(reinterpret_cast<const char*>(data + sizeof length), length));
        }
    }
    return row;
}

class Session final {
public:
    // The transaction is ended before the attachment it runs in. Errors are swallowed on this path
    // because a destructor must not throw; detach() is the way to see them.
    ~Session() {
        rollback();
        if (m_attachment)
            endQuietly(m_attachment, [](IAttachment* o, ThrowStatusWrapper* st) { o->detach(st); });
    }

    void attach(const std::string& database, const std::string& user, const std::string& password) {
        Status st;
        IUtil* const util = g_master->getUtilInterface();
        require(util == g_master->getUtilInterface(), "getUtilInterface answers a different pointer each time");
        std::unique_ptr<IXpbBuilder, Dispose> dpb(util->getXpbBuilder(st.get(), IXpbBuilder::DPB, nullptr, 0));
        dpb->insertString(st.get(), isc_dpb_user_name, user.c_str());
        dpb->insertString(st.get(), isc_dpb_password, password.c_str());
        // The connection speaks WIN1252, yet parameters and results travel as UTF-8 because
        // buildInput and outputMetadata name character set 4 for their text columns. The SQL text
        // itself has no such mark; the statements here are plain ASCII.
        dpb->insertString(st.get(), isc_dpb_lc_ctype, "WIN1252");
        dpb->insertInt(st.get(), isc_dpb_connect_timeout, 10);
        std::unique_ptr<IProvider, Release> provider(g_master->getDispatcher());
        m_attachment = provider->attachDatabase(st.get(), database.c_str(), dpb->getBufferLength(st.get()),
                                                dpb->getBuffer(st.get()));
        require(m_attachment != nullptr, "attachDatabase answered no attachment");
    }

    // Runs one statement in the session's transaction (started as the program starts it);
    // with `fetch` its rows are read.
    std::vector<Row> run(const std::string& sql, const Row& params, bool fetch) {
        Input input = buildInput(params);
        Status st;
        // The first statement after attach, commit or rollback opens the transaction, and later
        // ones join it. If the start throws, m_transaction stays null and the next run tries
        // again.
        if (!m_transaction) {
            std::unique_ptr<IXpbBuilder, Dispose> tpb(
                g_master->getUtilInterface()->getXpbBuilder(st.get(), IXpbBuilder::TPB, nullptr, 0));
            for (const unsigned char tag : {isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait})
                tpb->insertTag(st.get(), tag);
            // Goes with isc_tpb_wait: a statement blocked by another transaction waits up to 5
            // seconds and then fails, instead of waiting without end.
            tpb->insertInt(st.get(), isc_tpb_lock_timeout, 5);
            m_transaction =
                m_attachment->startTransaction(st.get(), tpb->getBufferLength(st.get()), tpb->getBuffer(st.get()));
        }
        // Dialect 3. The metadata is fetched along with the prepare because outputMetadata asks
        // for it next. The cursor is declared after the statement, so it is closed before the
        // statement is freed, also when a fetch throws.
        std::unique_ptr<IStatement, StatementDeleter> statement(
            m_attachment->prepare(st.get(), m_transaction, 0, sql.c_str(), 3, IStatement::PREPARE_PREFETCH_METADATA));
        void* inBuffer = input.buffer.empty() ? nullptr : input.buffer.data();
        std::vector<Row> rows;
        if (!fetch) {
            statement->execute(st.get(), m_transaction, input.metadata.get(), inBuffer, nullptr, nullptr);
            return rows;
        }
        const auto out = outputMetadata(statement.get());
        std::vector<unsigned char> buffer(out->getMessageLength(st.get()));
        std::unique_ptr<IResultSet, ResultSetDeleter> cursor(
            statement->openCursor(st.get(), m_transaction, input.metadata.get(), inBuffer, out.get(), 0));
        // The end of the rows comes back as a result other than RESULT_OK, while errors throw, so
        // the loop cannot take a failure for the end.
        while (cursor->fetchNext(st.get(), buffer.data()) == IStatus::RESULT_OK)
            rows.push_back(readRow(out.get(), buffer));
        return rows;
    }

    // Needs a transaction, so at least one run must come before it. If the commit throws, the
    // pointer is kept and a later rollback or the destructor still ends the transaction.
    void commit() {
        Status st;
        m_transaction->commit(st.get());
        m_transaction = nullptr;
    }

    // Does nothing without a transaction, so it can be called after a commit or twice in a row.
    // The pointer is cleared even if the server refuses, because endQuietly has released the
    // interface by then.
    void rollback() {
        if (m_transaction)
            endQuietly(m_transaction, [](ITransaction* o, ThrowStatusWrapper* st) { o->rollback(st); });
        m_transaction = nullptr;
    }

    // The program's cancel: from another thread while a call runs.
    void cancel() {
        // A Status of its own, as the one in run belongs to the other thread. Apart from it this
        // method just reads m_attachment, which does not change while a statement runs.
        Status st;
        m_attachment->cancelOperation(st.get(), fb_cancel_raise);
    }

    // Unlike the destructor it lets an error through, so the detach step can fail. The pointer is
    // cleared after success, which leaves the destructor nothing to do.
    void detach() {
        rollback();
        Status st;
        m_attachment->detach(st.get());
        m_attachment = nullptr;
    }

    IAttachment* attachment() const { return m_attachment; }

private:
    IAttachment* m_attachment = nullptr;
    ITransaction* m_transaction = nullptr;
};

// The rows written in one transaction and read back in the next: integers, text beyond
// ASCII both ways (the database is WIN1252, the messages UTF-8), NULL in and out.
void writeAndReadBack(Session& s) {
    const std::string v1 = "vers\xc3\xa3o 1.2";    // "versão 1.2"
    const std::string v2 = "a\xc3\xa7\xc3\xa3o 2"; // "ação 2"
    // Clears what an earlier probe may have left, so that the read below finds exactly two rows.
    s.run("DELETE FROM ATUALIZAR WHERE codigo IN (7, 8)", {}, false);
    s.run("INSERT INTO ATUALIZAR (codigo, versao) VALUES (?, ?)", {std::int64_t{7}, v1}, false);
    s.run("INSERT INTO ATUALIZAR (codigo, versao) VALUES (?, ?)", {std::int64_t{8}, std::monostate{}}, false);
    // Row 7 goes in with v1 and is changed to v2 in the same transaction; reading v2 back shows
    // that the update took effect and not just the insert.
    s.run("UPDATE ATUALIZAR SET versao = ? WHERE codigo = ?", {v2, std::int64_t{7}}, false);
    s.commit();
    const std::vector<Row> rows =
        s.run("SELECT codigo, versao FROM ATUALIZAR WHERE codigo IN (7, 8) ORDER BY codigo", {}, true);
    const std::vector<Row> expected = {{std::int64_t{7}, v2}, {std::int64_t{8}, std::monostate{}}};
    require(rows == expected, "read back " + show(rows) + "instead of " + show(expected));
    const std::vector<Row> one = s.run("SELECT versao FROM ATUALIZAR WHERE codigo = ?", {std::int64_t{7}}, true);
    require(one == std::vector<Row>{{v2}}, "parameterised select read " + show(one));
    s.commit();
}

// A failing statement: its text through formatStatus and FbException, its code through
// getErrors, as the program reads them.
void failingStatement(Session& s) {
    try {
        s.run("SELECT * FROM NO_SUCH_TABLE", {}, true);
    } catch (const FbException& e) {
        const std::string text = statusText(e.getStatus());
        std::printf("  error text: %s\n", text.c_str());
        require(text.find("NO_SUCH_TABLE") != std::string::npos, "error text without the table's name: " + text);
        require(hasCode(e.getStatus(), isc_dsql_relation_err), "error codes without isc_dsql_relation_err");
        FbException copy = e; // clones the status again
        require(statusText(copy.getStatus()) == text, "a copied exception reads another text");
        // The statement failed after run had started a transaction, which would otherwise stay
        // open and be joined by the next step.
        s.rollback();
        return;
    }
    throw StepFailed("the statement did not fail");
}

// A long statement cancelled from another thread ends with isc_cancelled.
void cancelFromAnotherThread(Session& s) {
    // The worker writes outcome and cancelled, and this thread reads them after join, so they need
    // no lock.
    std::optional<std::string> outcome;
    bool cancelled = false;
    std::thread worker([&] {
        try {
            // The loop has to be still running when the cancel comes after half a second. If it
            // ended sooner, cancelled would stay false and the step would fail.
            s.run("EXECUTE BLOCK AS DECLARE i BIGINT = 0; BEGIN WHILE (i < 200000000) DO i = i + 1; END", {}, false);
            outcome = "the statement ran to its end";
        } catch (const FbException& e) {
            cancelled = hasCode(e.getStatus(), isc_cancelled);
            outcome = statusText(e.getStatus());
        }
    });
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A failed cancel must not leave this function before join: destroying a thread that was not
    // joined ends the whole program. The error is printed, and the check at the end decides.
    try {
        s.cancel();
    } catch (const FbException& e) {
        std::printf("  cancelOperation failed: %s\n", statusText(e.getStatus()).c_str());
    }
    worker.join();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("  after %.1f s: %s\n", seconds, outcome.value_or("?").c_str());
    // Comes before the check, so the transaction is ended whether or not the cancel worked.
    s.rollback();
    require(cancelled, "the statement was not cancelled");
}

// A call the forwarder cannot carry (it would hand the Linux library an object of this
// program) fails through its status instead of reaching the library.
void unforwardedCall(Session& s) {
    class VersionLines final : public IVersionCallbackImpl<VersionLines, ThrowStatusWrapper> {
    public:
        // Empty because the call is expected to fail before a version line is delivered.
        void callback(ThrowStatusWrapper*, const char*) override {}
    } lines;
    try {
        Status st;
        g_master->getUtilInterface()->getFbVersion(st.get(), s.attachment(), &lines);
    } catch (const FbException& e) {
        std::printf("  error text: %s\n", statusText(e.getStatus()).c_str());
        require(hasCode(e.getStatus(), isc_random), "error codes without isc_random");
        return;
    }
    throw StepFailed("the call went through");
}

// A wrong password fails the attachment with the server's own words.
void wrongPassword(const std::string& database, const std::string& user) {
    try {
        // When attach throws, the session holds no attachment and its destructor has nothing to
        // end. Were the attachment to succeed, the session would detach on leaving the block,
        // before the failure below is thrown.
        Session other;
        other.attach(database, user, "not-the-password");
    } catch (const FbException& e) {
        const std::string text = statusText(e.getStatus());
        std::printf("  error text: %s\n", text.c_str());
        require(hasCode(e.getStatus(), isc_login), "error codes without isc_login");
        return;
    }
    throw StepFailed("the attachment with a wrong password succeeded");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: probe.exe DATABASE USER PASSWORD\n");
        // A wrong command line gives 2, apart from the 1 of a failed probe.
        return 2;
    }
    const std::string database = argv[1], user = argv[2], password = argv[3];
    // Without buffering, the steps already printed are still seen if a later call hangs or
    // crashes.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    // As the program: ATUALIZAR_FBCLIENT names the library, else fbclient.dll on the search path.
    const char* chosen = std::getenv("ATUALIZAR_FBCLIENT");
    // A variable that is set but empty counts as not set.
    const std::string name = chosen && *chosen ? chosen : "fbclient.dll";
    // The library stays loaded until the process ends, since g_master and the interfaces obtained
    // from it live inside it.
    HMODULE library = LoadLibraryA(name.c_str());
    if (!library) {
        std::printf("FAIL load %s: error %lu\n", name.c_str(), GetLastError());
        return 1;
    }
    using GetMaster = IMaster* (*)();
    // Through void (*)(), the cast that says a function's type is being restored.
    const auto getMaster =
        reinterpret_cast<GetMaster>(reinterpret_cast<void (*)()>(GetProcAddress(library, "fb_get_master_interface")));
    g_master = getMaster ? getMaster() : nullptr;
    if (!g_master) {
        std::printf("FAIL fb_get_master_interface\n");
        return 1;
    }
    std::printf("ok   load %s, client version %u\n", name.c_str(), g_master->getUtilInterface()->getClientVersion());

    int failures = 0;
    // Runs one step and turns its exception into a FAIL line and a count, so the steps after it
    // still run. FbException has a branch of its own because its text comes from the status
    // through formatStatus.
    auto step = [&](const char* name, auto&& body) {
        try {
            body();
            std::printf("ok   %s\n", name);
        } catch (const FbException& e) {
            std::printf("FAIL %s: %s\n", name, statusText(e.getStatus()).c_str());
            ++failures;
        } catch (const std::exception& e) {
            std::printf("FAIL %s: %s\n", name, e.what());
            ++failures;
        }
    };
    {
        // The inner block ends this session before the wrong password is tried.
        Session session;
        bool attached = false;
        step("attach", [&] {
            session.attach(database, user, password);
            attached = true;
        });
        if (attached) {
            step("write, commit, read back", [&] { writeAndReadBack(session); });
            step("failing statement", [&] { failingStatement(session); });
            step("cancel from another thread", [&] { cancelFromAnotherThread(session); });
            step("unforwarded call", [&] { unforwardedCall(session); });
            step("detach", [&] { session.detach(); });
        } else {
            // The steps that need the attachment were left out, which counts on top of the failed
            // attach: failures is then at least 2, and the exit code is still 1.
            ++failures;
        }
    }
    step("wrong password", [&] { wrongPassword(database, user); });
    std::printf("%s\n", failures ? "probe FAILED" : "probe passed");
    return failures ? 1 : 0;
}
