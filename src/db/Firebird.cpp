/*
 * Talks to a Firebird server through the client library's object interface, turning its status
 * errors into FirebirdError. A connection parses its name=value lines, attaches, and then lends
 * its attachment and its one transaction to queries. A query rewrites named parameters to '?',
 * packs their values into a binary message, and reads result rows back from another. Statements
 * and commits run on a helper thread while the caller waits, which is where the window hook runs
 * and an abort is turned into a server-side cancel. The attachment must exist before a query runs,
 * and the transaction must end before the attachment does.
 */
#include "db/Firebird.h"

#include "config/IniFile.h"
#include "core/Waiting.h"
#include "db/FirebirdClientLibrary.h"
#include "db/FirebirdClientMissing.h"
#include "platform/DynamicLibrary.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <QHash>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>

namespace atualizar::db::fb {

using Firebird::FbException;
using Firebird::IAttachment;
using Firebird::IMaster;
using Firebird::IMessageMetadata;
using Firebird::IMetadataBuilder;
using Firebird::IProvider;
using Firebird::IResultSet;
using Firebird::IStatement;
using Firebird::IStatus;
using Firebird::ITransaction;
using Firebird::IXpbBuilder;
using Firebird::ThrowStatusWrapper;

// The handles and limits that Connection and Query share. Both pointers are raw: commit, rollback
// and close must release what they point to and set them back to null, as null is what means "no
// transaction" and "not connected".
struct ClientState {
    IAttachment* attachment = nullptr;
    ITransaction* transaction = nullptr;
    int connectTimeoutS = 0;
    int lockTimeoutS = 0;
    // Atomic because abort() may be called from a different thread than the one polling it in
    // runWaiting().
    std::atomic<bool> aborted{false};
};

namespace {

constexpr unsigned kCharsetUtf8 = 4; // the message side of every text: the server converts
constexpr unsigned kSqlDialect = 3;

// The client library is loaded when a connection first needs it, not when the program
// starts: a machine without it still opens, and each connection reports the failure as it
// reports any other. A failed load is tried again by the next call; its message gives the
// first candidate's failure (the ERP's own client, when it has one), which says most.
IMaster* master() {
    // After the first success each call costs one atomic load. The acquire here pairs with the
    // release store below, so a thread that sees the pointer also sees the library fully set up.
    static std::atomic<IMaster*> cached{nullptr};
    if (IMaster* m = cached.load(std::memory_order_acquire))
        return m;
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    // Another thread may have finished loading while this one waited for the mutex; without this
    // second look the library would be loaded again.
    if (IMaster* m = cached.load(std::memory_order_relaxed))
        return m;
    // The variable replaces the whole candidate list: when the file it names fails, no other is
    // tried.
    const QString chosen = qEnvironmentVariable("ATUALIZAR_FBCLIENT");
    const QStringList candidates = chosen.isEmpty() ? firebirdClientCandidates() : QStringList{chosen};
    platform::DynamicLibrary library;
    QStringList failures;
    for (const QString& name : candidates) {
        if (library.load(name))
            break;
        failures.append(library.failure());
    }
    // Throwing leaves `cached` null, which is what lets a later call try again.
    if (!library.isLoaded())
        throw FirebirdError(missingClientText(candidates, failures));
    using GetMaster = IMaster* (*)();
    const auto getMaster = reinterpret_cast<GetMaster>(library.resolve("fb_get_master_interface"));
    IMaster* const m = getMaster ? getMaster() : nullptr;
    if (!m)
        throw FirebirdError(QStringLiteral("Biblioteca cliente do Firebird sem fb_get_master_interface: ") +
                            library.fileName());
    // Done before the pointer is published, since the cached interface outlives the local
    // `library` object.
    library.keepLoaded(); // for the life of the process
    cached.store(m, std::memory_order_release);
    return m;
}

// One status vector whose errors surface as FbException right after the failing call.
class Status final {
public:
    // The wrapper is built on m_status, so the two fields must keep their order of declaration.
    // The first Status may load the client library and so may throw FirebirdError.
    Status() : m_status(master()->getStatus()), m_wrapper(m_status) {}
    ~Status() { m_status->dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    ThrowStatusWrapper* get() { return &m_wrapper; }

private:
    IStatus* m_status;
    ThrowStatusWrapper m_wrapper;
};

QString statusText(IStatus* status) {
    // Zeroed, so the buffer reads as an empty string even if nothing is written to it.
    std::array<char, 4096> buffer{};
    master()->getUtilInterface()->formatStatus(buffer.data(), static_cast<unsigned>(buffer.size()), status);
    return QString::fromLocal8Bit(buffer.data()).trimmed();
}

// The causes that callers explain in their own words, from the error codes of a status.
FirebirdError::Kind kindOf(IStatus* status) {
    // The status vector is a run of tags, each followed by its argument, up to isc_arg_end. For
    // {isc_arg_gds, isc_deadlock, ...} the tag is read, v moves to the code, and the switch
    // answers Locked. An unlisted code is stepped over and the search goes on, so the first listed
    // code decides even when it is not the first in the vector.
    const intptr_t* v = status->getErrors();
    while (v && *v != isc_arg_end) {
        const intptr_t argument = *v++;
        if (argument == isc_arg_gds) {
            switch (*v) {
            case isc_lock_conflict:
            case isc_lock_timeout:
            case isc_update_conflict:
            case isc_deadlock:
                return FirebirdError::Kind::Locked;
            case isc_cancelled:
                return FirebirdError::Kind::Cancelled;
            default:
                break;
            }
        }
        v += argument == isc_arg_cstring ? 2 : 1; // a counted string has a length first
    }
    return FirebirdError::Kind::Other;
}

// Runs client calls, turning the client's exception into ours with its own text.
template <class F> auto guarded(F&& f) -> decltype(f()) {
    // Only the client's exception is translated; a FirebirdError thrown inside f passes through
    // unchanged. The Status inside f is already gone when the handler runs, so the text and kind
    // come from the status the exception carries itself.
    try {
        return f();
    } catch (const FbException& e) {
        throw FirebirdError(statusText(e.getStatus()), kindOf(e.getStatus()));
    }
}

// Release and Dispose let unique_ptr own client objects, which are given back by a call on the
// object and not by delete. Which one fits depends on the interface: reference-counted objects are
// released, the parameter block builders disposed of.
struct Release {
    void operator()(Firebird::IReferenceCounted* p) const { p->release(); }
};
struct Dispose {
    void operator()(Firebird::IDisposable* p) const { p->dispose(); }
};

// Ends a client object (free, close, rollback, detach each release it on success); when
// that fails the local interface is released all the same.
template <class T, class End> void endQuietly(T* object, End end) noexcept {
    try {
        Status st;
        end(object, st.get());
    } catch (const FbException&) {
        object->release();
    }
}

// Frees the statement on the server as well as the local object, also when an exception unwinds
// the scope that owns it.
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

// Takes the pointer by reference and clears it whatever the outcome, so a second call does nothing
// and nobody keeps a released handle.
void rollbackQuietly(ITransaction*& transaction) noexcept {
    if (transaction)
        endQuietly(transaction, [](ITransaction* o, ThrowStatusWrapper* st) { o->rollback(st); });
    transaction = nullptr;
}

void detachQuietly(IAttachment*& attachment) noexcept {
    if (attachment)
        endQuietly(attachment, [](IAttachment* o, ThrowStatusWrapper* st) { o->detach(st); });
    attachment = nullptr;
}

// buildInput() asks this twice for each non-null value, once to describe it and once to copy it.
// Both passes must take the same branch, or the bytes written would not match the described type.
// A Bool counts as an integer and travels as 0 or 1.
bool isIntegerValue(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

// The input message of one execution: our own metadata (text as UTF-8, integers as
// BIGINT, doubles as DOUBLE PRECISION); the server converts to the declared types.
struct InputMessage {
    // Stays null, with an empty buffer, when the statement has no parameters.
    std::unique_ptr<IMessageMetadata, Release> metadata;
    std::vector<unsigned char> buffer;
};

InputMessage buildInput(const QStringList& names, const std::vector<std::pair<QString, QVariant>>& params) {
    InputMessage msg;
    if (names.isEmpty())
        return msg;
    std::vector<QVariant> values;
    // Keeps the UTF-8 bytes from the describing pass for the copying pass, so the declared length
    // and the copied bytes agree.
    std::vector<QByteArray> texts(static_cast<size_t>(names.size()));
    for (const QString& name : names) {
        // Walks the names by position, so for "a = :x or b = :X" the same value is found twice and
        // fills two slots. A parameter that was set but does not occur in the statement is
        // ignored.
        const auto it = std::find_if(params.begin(), params.end(),
                                     [&](const auto& p) { return p.first.compare(name, Qt::CaseInsensitive) == 0; });
        if (it == params.end())
            throw FirebirdError(QStringLiteral("Parâmetro :%1 sem valor").arg(name));
        values.push_back(it->second);
    }
    guarded([&] {
        Status st;
        std::unique_ptr<IMetadataBuilder, Release> builder(
            master()->getMetadataBuilder(st.get(), static_cast<unsigned>(values.size())));
        for (unsigned i = 0; i < values.size(); ++i) {
            const QVariant& v = values[i];
            if (v.isNull()) {
                // A null still needs some type, and the smallest text will do as no data is read
                // for it. The + 1 sets the low bit of the type, which marks the slot as nullable.
                builder->setType(st.get(), i, SQL_TEXT + 1);
                builder->setLength(st.get(), i, 1);
            } else if (isIntegerValue(v)) {
                builder->setType(st.get(), i, SQL_INT64 + 1);
                builder->setLength(st.get(), i, sizeof(std::int64_t));
                builder->setScale(st.get(), i, 0);
            } else if (v.typeId() == QMetaType::Double) {
                builder->setType(st.get(), i, SQL_DOUBLE + 1);
                builder->setLength(st.get(), i, sizeof(double));
            } else {
                texts[i] = v.toString().toUtf8();
                builder->setType(st.get(), i, SQL_VARYING + 1);
                builder->setCharSet(st.get(), i, kCharsetUtf8);
                // The length is in bytes, not characters: "ção" is 3 characters but 5 bytes in
                // UTF-8. An empty text is declared 1 long, so that no slot has zero width.
                builder->setLength(st.get(), i, static_cast<unsigned>(std::max<qsizetype>(1, texts[i].size())));
            }
        }
        // The client works out offsets and total size once all types are set, which is why the
        // values are copied in a second loop and not in the first.
        msg.metadata.reset(builder->getMetadata(st.get()));
        msg.buffer.assign(msg.metadata->getMessageLength(st.get()), 0);
        for (unsigned i = 0; i < values.size(); ++i) {
            const QVariant& v = values[i];
            unsigned char* data = msg.buffer.data() + msg.metadata->getOffset(st.get(), i);
            // Each slot has a 16-bit indicator beside its data: -1 says null, 0 says a value
            // follows.
            const std::int16_t nullFlag = v.isNull() ? -1 : 0;
            std::memcpy(msg.buffer.data() + msg.metadata->getNullOffset(st.get(), i), &nullFlag, sizeof nullFlag);
            if (v.isNull())
                continue;
            if (isIntegerValue(v)) {
                const std::int64_t n = v.toLongLong();
                std::memcpy(data, &n, sizeof n);
            } else if (v.typeId() == QMetaType::Double) {
                const double d = v.toDouble();
                std::memcpy(data, &d, sizeof d);
            } else {
                // A VARYING slot holds a 16-bit byte count and then the bytes, without a
                // terminator. For "Olá" that is 4 followed by four bytes.
                const auto length = static_cast<std::uint16_t>(texts[i].size());
                std::memcpy(data, &length, sizeof length);
                std::memcpy(data + sizeof length, texts[i].constData(), static_cast<size_t>(texts[i].size()));
            }
        }
    });
    return msg;
}

// The output message: integer columns read as BIGINT, everything else as UTF-8 text.
std::unique_ptr<IMessageMetadata, Release> outputMetadata(IStatement* statement) {
    return guarded([&] {
        Status st;
        std::unique_ptr<IMessageMetadata, Release> described(statement->getOutputMetadata(st.get()));
        // The builder starts from the statement's own description, so only type, character set,
        // length and scale are overridden below.
        std::unique_ptr<IMetadataBuilder, Release> builder(described->getBuilder(st.get()));
        const unsigned count = described->getCount(st.get());
        for (unsigned i = 0; i < count; ++i) {
            // Clears the nullable bit, so that a type compares equal whether or not the column
            // allows nulls.
            const unsigned type = described->getType(st.get(), i) & ~1u;
            // The scale matters: a NUMERIC(10,2) is stored as an integer with scale -2, and
            // reading it as BIGINT would lose the decimals. It is read as text instead, for
            // example "12.34".
            const bool integer =
                (type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) && described->getScale(st.get(), i) == 0;
            if (integer) {
                builder->setType(st.get(), i, SQL_INT64 + 1);
                builder->setLength(st.get(), i, sizeof(std::int64_t));
                builder->setScale(st.get(), i, 0);
            } else {
                builder->setType(st.get(), i, SQL_VARYING + 1);
                builder->setCharSet(st.get(), i, kCharsetUtf8);
                // Four bytes is the most one character takes in UTF-8, so a column described as 20
                // bytes gets 80. The floor of 64 serves types whose stored size says little about
                // their text: a timestamp takes 8 bytes, and 8 * 4 = 32 would be tight.
                builder->setLength(st.get(), i, std::max(64u, described->getLength(st.get(), i) * 4));
            }
        }
        return std::unique_ptr<IMessageMetadata, Release>(builder->getMetadata(st.get()));
    });
}

// The reverse of buildInput(), for one fetched row. `buffer` must have been filled using this same
// `meta`, and the metadata must come from outputMetadata(): whatever is not BIGINT is taken to be
// length-prefixed UTF-8 text.
std::vector<QVariant> readRow(IMessageMetadata* meta, const std::vector<unsigned char>& buffer) {
    return guarded([&] {
        Status st;
        std::vector<QVariant> row;
        const unsigned count = meta->getCount(st.get());
        for (unsigned i = 0; i < count; ++i) {
            std::int16_t nullFlag = 0;
            std::memcpy(&nullFlag, buffer.data() + meta->getNullOffset(st.get(), i), sizeof nullFlag);
            const unsigned char* data = buffer.data() + meta->getOffset(st.get(), i);
            if (nullFlag) {
                // A default-built QVariant stands for NULL and keeps the later columns at their
                // index.
                row.emplace_back();
            } else if ((meta->getType(st.get(), i) & ~1u) == SQL_INT64) {
                std::int64_t n = 0;
                std::memcpy(&n, data, sizeof n);
                row.emplace_back(static_cast<qlonglong>(n));
            } else {
                std::uint16_t length = 0;
                std::memcpy(&length, data, sizeof length);
                row.emplace_back(QString::fromUtf8(reinterpret_cast<const char*>(data + sizeof length), length));
            }
        }
        return row;
    });
}

} // namespace

// ---- parameter lines and texts

ConnectOptions parseConnectParams(const QStringList& params) {
    ConnectOptions o;
    for (const QString& line : params) {
        // Splits at the first '=', so a value may contain more of them: "Password=a=b" gives
        // "a=b". Database, user and password keep their surrounding spaces, while the other stored
        // values are trimmed. When a name is repeated, the last line wins.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            throw FirebirdError(QStringLiteral("Parâmetro de conexão inválido: %1").arg(line.left(40)));
        const QString name = line.left(eq).trimmed().toLower();
        const QString value = line.mid(eq + 1);
        if (name == u"server")
            o.server = value.trimmed();
        else if (name == u"port")
            o.port = value.trimmed();
        else if (name == u"database")
            o.database = value;
        else if (name == u"user_name")
            o.user = value;
        else if (name == u"password")
            o.password = value;
        else if (name == u"characterset")
            o.characterSet = value.trimmed();
        else if (name == u"pagesize") {
            bool ok = false;
            o.pageSize = value.trimmed().toInt(&ok);
            if (!ok)
                throw FirebirdError(QStringLiteral("PageSize inválido: %1").arg(value));
        } else if (name == u"protocol") {
            if (value.trimmed().compare(u"TCPIP", Qt::CaseInsensitive) != 0)
                throw FirebirdError(QStringLiteral("Protocolo não suportado: %1").arg(value));
        } else if (name == u"driverid") {
            if (value.trimmed().compare(u"FB", Qt::CaseInsensitive) != 0)
                throw FirebirdError(QStringLiteral("Driver não suportado: %1").arg(value));
        } else if (name != u"extendedmetadata") {
            // The message quotes the name and leaves the value out.
            throw FirebirdError(QStringLiteral("Parâmetro de conexão desconhecido: %1").arg(line.left(eq)));
        }
    }
    return o;
}

QString connectionString(const ConnectOptions& options) {
    QString s = options.server.isEmpty() ? QStringLiteral("127.0.0.1") : options.server;
    if (!options.port.isEmpty())
        s += QLatin1Char('/') + options.port;
    return s + QLatin1Char(':') + options.database;
}

QByteArray encodeWindows1252(const QString& text) {
    // Built once, on the first call, by decoding all 256 byte values and inverting the result.
    // Using the decoder as the source keeps both directions in agreement.
    static const QHash<char16_t, char> table = [] {
        QHash<char16_t, char> t;
        QByteArray all(256, '\0');
        for (int i = 0; i < 256; ++i)
            all[i] = static_cast<char>(i);
        const QString decoded = config::decodeWindows1252(all);
        // The position in the decoded text is taken as the byte value, which relies on the decoder
        // giving one UTF-16 unit per byte.
        for (int i = 0; i < decoded.size(); ++i)
            t.insert(decoded[i].unicode(), static_cast<char>(i));
        return t;
    }();
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out.append(table.value(c.unicode(), '?'));
    return out;
}

// Each turn picks a slice from i to end and either copies it unchanged or, for a parameter, writes
// '?' in its place. "select 'a:b' from t where x = :id" keeps the quoted colon, ends in "x = ?"
// and gives the names [id].
PositionalSql toPositional(const QString& sql) {
    PositionalSql out;
    const qsizetype n = sql.size();
    auto isNameStart = [](QChar c) { return c.isLetter() || c == QLatin1Char('_'); };
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'); };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        const QChar next = i + 1 < n ? sql[i + 1] : QChar();
        qsizetype end = i + 1;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A doubled quote closes and reopens: scanning to the next quote is enough.
            end = sql.indexOf(c, i + 1);
            // An unclosed quote runs to the end of the text, which is then copied as it is and
            // left for the server to judge.
            end = end < 0 ? n : end + 1;
        } else if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            end = sql.indexOf(QLatin1Char('\n'), i);
            end = end < 0 ? n : end + 1;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            end = sql.indexOf(QStringLiteral("*/"), i + 2);
            end = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char(':') && isNameStart(next)) {
            // A colon not followed by a letter or underscore never gets here and is copied like
            // any other character. Digits and '$' may follow the first character, so ":a$1" is one
            // name.
            end = i + 1;
            while (end < n && isNameChar(sql[end]))
                ++end;
            out.names.append(sql.mid(i + 1, end - i - 1));
            out.sql += QLatin1Char('?');
            i = end;
            continue;
        }
        out.sql += sql.mid(i, end - i);
        i = end;
    }
    return out;
}

// ---- connection

Connection::Connection() : m_state(std::make_unique<ClientState>()) {}

Connection::~Connection() {
    close();
}

void Connection::open() {
    // Closing comes before parsing, so a bad parameter line also leaves the connection closed.
    close();
    const ConnectOptions o = parseConnectParams(m_params);
    const QByteArray target = connectionString(o).toUtf8();
    const auto started = std::chrono::steady_clock::now();
    try {
        // Runs on the calling thread, not through runWaiting(), so the wait hook is not called
        // while connecting.
        attach(o, target);
    } catch (const FirebirdError& e) {
        // A server that took the connection and never answered: the client's own text
        // ("connection rejected by remote interface") would send the reader astray.
        const bool waitedItOut = m_state->connectTimeoutS > 0 &&
                                 std::chrono::steady_clock::now() - started >=
                                     std::chrono::seconds(m_state->connectTimeoutS) - std::chrono::milliseconds(500);
        // Elapsed time tells the two cases apart, with half a second of tolerance. With a time-out
        // of 10 s, a failure after 9.5 s or more is reported as a silent server, while a refusal
        // after 2 s keeps the client's own text. With no time-out set, the original error is
        // rethrown.
        if (!waitedItOut)
            throw;
        throw FirebirdError(QStringLiteral("o servidor de banco de dados não respondeu em %1 s (%2)")
                                .arg(m_state->connectTimeoutS)
                                .arg(e.text()),
                            e.kind());
    }
}

void Connection::attach(const ConnectOptions& o, const QByteArray& target) {
    guarded([&] {
        Status st;
        std::unique_ptr<IXpbBuilder, Dispose> dpb(
            master()->getUtilInterface()->getXpbBuilder(st.get(), IXpbBuilder::DPB, nullptr, 0));
        dpb->insertString(st.get(), isc_dpb_user_name, o.user.toUtf8().constData());
        dpb->insertString(st.get(), isc_dpb_password, o.password.toUtf8().constData());
        // Settings that were not given are left out of the parameter block, so that the client's
        // defaults apply.
        if (!o.characterSet.isEmpty())
            dpb->insertString(st.get(), isc_dpb_lc_ctype, o.characterSet.toUtf8().constData());
        if (o.pageSize > 0)
            dpb->insertInt(st.get(), isc_dpb_page_size, o.pageSize);
        if (m_state->connectTimeoutS > 0)
            dpb->insertInt(st.get(), isc_dpb_connect_timeout, m_state->connectTimeoutS);
        std::unique_ptr<IProvider, Release> provider(master()->getDispatcher());
        // Assigned only when the call succeeds. On failure the pointer stays null, as close() left
        // it, and connected() stays false.
        m_state->attachment = provider->attachDatabase(st.get(), target.constData(), dpb->getBufferLength(st.get()),
                                                       dpb->getBuffer(st.get()));
    });
}

void Connection::close() noexcept {
    // The order matters: Firebird refuses to detach while a transaction is still active.
    rollbackQuietly(m_state->transaction);
    detachQuietly(m_state->attachment);
}

void Connection::setTimeouts(int connectS, int lockWaitS) {
    m_state->connectTimeoutS = connectS;
    m_state->lockTimeoutS = lockWaitS;
}

// Only raises the flag; the thread waiting in runWaiting() sends the cancel. Nothing lowers it
// again, not even open(), so the connection cannot run further statements or commits.
void Connection::abort() {
    m_state->aborted = true;
}

void Connection::runWaiting(const std::function<void()>& work) {
    if (m_state->aborted)
        throw FirebirdError(QStringLiteral("operação cancelada: o programa está sendo fechado"),
                            FirebirdError::Kind::Cancelled);
    // launch::async is required: a deferred task would never report ready, and the wait below
    // would not end. If the wait hook throws, the destructor of `done` still blocks until the work
    // finishes, so the caller's variables that the work refers to stay alive.
    std::future<void> done = std::async(std::launch::async, work);
    bool cancelSent = false;
    waitLooking([&](std::chrono::milliseconds step) { return done.wait_for(step) == std::future_status::ready; },
                [&] {
                    if (m_whileWaiting)
                        m_whileWaiting();
                    // The attachment is read here while the work runs on the other thread, so the
                    // work must not change it. Sending the cancel does not end the wait, as the
                    // lambda still returns true: the loop goes on until the work itself has
                    // returned.
                    if (m_state->aborted && !cancelSent && m_state->attachment) {
                        // The one client call meant to come from another thread while a call
                        // runs: the server ends the statement, which then fails with "operation
                        // was cancelled".
                        cancelSent = true;
                        // Uses a Status of its own, since the running call is using another. The
                        // flag is already set, so a cancel that fails is not repeated.
                        try {
                            Status st;
                            m_state->attachment->cancelOperation(st.get(), fb_cancel_raise);
                        } catch (const FbException&) {
                            // Nothing left to cancel: the call is ending by itself.
                        }
                    }
                    return true;
                });
    done.get(); // the work's own error, if any
}

bool Connection::connected() const {
    return m_state->attachment != nullptr;
}

bool Connection::inTransaction() const {
    return m_state->transaction != nullptr;
}

void Connection::commit() {
    if (!m_state->transaction)
        return;
    try {
        // After abort() this throws before reaching the server, and the handler below rolls the
        // transaction back.
        runWaiting([&] {
            guarded([&] {
                Status st;
                m_state->transaction->commit(st.get());
            });
        });
        // A successful commit has already released the object, so the pointer is just cleared;
        // releasing it again would be one time too many.
        m_state->transaction = nullptr;
    } catch (const FirebirdError&) {
        // Covers a failed and a cancelled commit alike, so that no transaction is left open when
        // the error reaches the caller.
        rollbackQuietly(m_state->transaction);
        throw;
    }
}

void Connection::rollback() noexcept {
    // Does not go through runWaiting(), so it still works after abort().
    rollbackQuietly(m_state->transaction);
}

// ---- query

void Query::setSql(const QString& sql) {
    m_sql = sql;
    m_params.clear();
    m_rows.clear();
}

void Query::setParam(const QString& name, const QVariant& value) {
    // Replacing in place keeps one entry per name, which matters because buildInput() takes the
    // first match. The values stay after a run, so a statement can be repeated with just some of
    // them changed.
    for (auto& p : m_params) {
        if (p.first.compare(name, Qt::CaseInsensitive) == 0) {
            p.second = value;
            return;
        }
    }
    m_params.emplace_back(name, value);
}

void Query::open() {
    run(true);
}

void Query::execSql() {
    run(false);
}

// Does the work of open() and execSql(). A failed statement does not end the transaction; the
// caller decides whether to roll back.
void Query::run(bool fetch) {
    m_rows.clear();
    ClientState& state = *m_connection.m_state;
    if (!state.attachment)
        throw FirebirdError(QStringLiteral("Sem conexão com o banco de dados"));
    // Parameters are resolved on the calling thread before anything is sent, so a missing one
    // fails without starting a transaction.
    const PositionalSql positional = toPositional(m_sql);
    InputMessage input = buildInput(positional.names, m_params);
    // The statement text goes out as Windows-1252, whereas parameter values are described as UTF-8
    // in their own message.
    const QByteArray text = encodeWindows1252(positional.sql);
    // The helper thread works on m_rows, the transaction pointer and the locals by reference. The
    // wait hook runs meanwhile, so it must not use this query or its connection.
    m_connection.runWaiting([&] {
        guarded([&] {
            Status st;
            // The first statement starts the transaction, and later ones join it until commit,
            // rollback or close. A changed lock time-out therefore takes effect with the next
            // transaction.
            if (!state.transaction) {
                std::unique_ptr<IXpbBuilder, Dispose> tpb(
                    master()->getUtilInterface()->getXpbBuilder(st.get(), IXpbBuilder::TPB, nullptr, 0));
                for (const unsigned char tag :
                     {isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait})
                    tpb->insertTag(st.get(), tag);
                // Wait for a locked row, but not for ever.
                if (state.lockTimeoutS > 0)
                    tpb->insertInt(st.get(), isc_tpb_lock_timeout, state.lockTimeoutS);
                state.transaction = state.attachment->startTransaction(st.get(), tpb->getBufferLength(st.get()),
                                                                       tpb->getBuffer(st.get()));
            }
            // The 0 tells the client that the text ends at its null terminator.
            std::unique_ptr<IStatement, StatementDeleter> statement(state.attachment->prepare(
                st.get(), state.transaction, 0, text.constData(), kSqlDialect, IStatement::PREPARE_PREFETCH_METADATA));
            void* inBuffer = input.buffer.empty() ? nullptr : input.buffer.data();
            if (!fetch) {
                statement->execute(st.get(), state.transaction, input.metadata.get(), inBuffer, nullptr, nullptr);
                return;
            }
            const auto out = outputMetadata(statement.get());
            // One buffer serves every fetch; readRow() copies the values out before the next row
            // overwrites it.
            std::vector<unsigned char> row(out->getMessageLength(st.get()));
            // Declared after `statement`, so it is destroyed first: the cursor closes before its
            // statement is freed.
            std::unique_ptr<IResultSet, ResultSetDeleter> cursor(
                statement->openCursor(st.get(), state.transaction, input.metadata.get(), inBuffer, out.get(), 0));
            // The end of the rows ends the loop through the return value, while a failure is
            // thrown through `st`.
            while (cursor->fetchNext(st.get(), row.data()) == IStatus::RESULT_OK)
                m_rows.push_back(readRow(out.get(), row));
        });
    });
}

} // namespace atualizar::db::fb
