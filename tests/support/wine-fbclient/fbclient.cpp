// fbclient.dll for the Windows tests under Wine: a winelib module that hands a Windows program
// the Linux client library libfbclient.so.2. For the tests only; it never ships.
//
// The program sees the Firebird 3 object API. Its calls through an object's vtable use the
// Microsoft x64 convention, the Linux library's vtables the System V one, so no object crosses
// as it is:
//   - every object of the library that reaches the program is a Proxy: the same cloop layout,
//     a vtable of ms_abi thunks that unwrap self and the interface arguments, call the real
//     method and wrap what it returns;
//   - the program's own status objects (ThrowStatusWrapper is compiled in the program) reach the
//     library as a StatusShim, whose System V methods call the program's ms_abi ones.
// A method that cannot be forwarded (it returns or takes an interface this module does not
// know) fails through its status argument, or returns 0 with a line on stderr when it has none.

// winegcc describes a Windows target; Firebird's headers must describe the Linux library
// instead (CLOOP_CARG empty: System V vtables, the same types as libfbclient.so.2).
#undef WIN32
#undef _WIN32
#undef __WIN32
#undef __WIN32__
#undef WIN64
#undef _WIN64
#undef __WIN64
#undef __WIN64__

#include <firebird/Interface.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#define FB_MS __attribute__((ms_abi))

namespace {

namespace fb = Firebird;

// ---- the interfaces forwarded, their slots in vtable order (completeness is checked below)

template <auto... S> struct SlotList { static constexpr std::size_t count = sizeof...(S); };

enum class Life { Static, Counted, Disposable };

template <class I> struct Iface { static constexpr bool known = false; };

template <class I, class B, Life L> struct Of {
    static constexpr bool known = true;
    using Base = B;
    using V = typename I::VTable;
    static constexpr Life life = L;
};

template <> struct Iface<fb::IVersioned> {
    static constexpr bool known = true;
    static constexpr const char* name = "IVersioned";
    static constexpr Life life = Life::Static;
    using S = SlotList<>;
};
template <> struct Iface<fb::IReferenceCounted> : Of<fb::IReferenceCounted, fb::IVersioned, Life::Counted> {
    static constexpr const char* name = "IReferenceCounted";
    using S = SlotList<&V::addRef, &V::release>;
};
template <> struct Iface<fb::IDisposable> : Of<fb::IDisposable, fb::IVersioned, Life::Disposable> {
    static constexpr const char* name = "IDisposable";
    using S = SlotList<&V::dispose>;
};
template <> struct Iface<fb::IStatus> : Of<fb::IStatus, fb::IDisposable, Life::Disposable> {
    static constexpr const char* name = "IStatus";
    using S = SlotList<&V::init, &V::getState, &V::setErrors2, &V::setWarnings2, &V::setErrors, &V::setWarnings,
                       &V::getErrors, &V::getWarnings, &V::clone>;
};
template <> struct Iface<fb::IMaster> : Of<fb::IMaster, fb::IVersioned, Life::Static> {
    static constexpr const char* name = "IMaster";
    using S = SlotList<&V::getStatus, &V::getDispatcher, &V::getPluginManager, &V::getTimerControl, &V::getDtc,
                       &V::registerAttachment, &V::registerTransaction, &V::getMetadataBuilder, &V::serverMode,
                       &V::getUtilInterface, &V::getConfigManager, &V::getProcessExiting>;
};
template <> struct Iface<fb::IPluginBase> : Of<fb::IPluginBase, fb::IReferenceCounted, Life::Counted> {
    static constexpr const char* name = "IPluginBase";
    using S = SlotList<&V::setOwner, &V::getOwner>;
};
template <> struct Iface<fb::IProvider> : Of<fb::IProvider, fb::IPluginBase, Life::Counted> {
    static constexpr const char* name = "IProvider";
    using S = SlotList<&V::attachDatabase, &V::createDatabase, &V::attachServiceManager, &V::shutdown,
                       &V::setDbCryptCallback>;
};
template <> struct Iface<fb::IUtil> : Of<fb::IUtil, fb::IVersioned, Life::Static> {
    static constexpr const char* name = "IUtil";
    using S = SlotList<&V::getFbVersion, &V::loadBlob, &V::dumpBlob, &V::getPerfCounters, &V::executeCreateDatabase,
                       &V::decodeDate, &V::decodeTime, &V::encodeDate, &V::encodeTime, &V::formatStatus,
                       &V::getClientVersion, &V::getXpbBuilder, &V::setOffsets>;
};
template <> struct Iface<fb::IXpbBuilder> : Of<fb::IXpbBuilder, fb::IDisposable, Life::Disposable> {
    static constexpr const char* name = "IXpbBuilder";
    using S = SlotList<&V::clear, &V::removeCurrent, &V::insertInt, &V::insertBigInt, &V::insertBytes, &V::insertString,
                       &V::insertTag, &V::isEof, &V::moveNext, &V::rewind, &V::findFirst, &V::findNext, &V::getTag,
                       &V::getLength, &V::getInt, &V::getBigInt, &V::getString, &V::getBytes, &V::getBufferLength,
                       &V::getBuffer>;
};
template <> struct Iface<fb::IAttachment> : Of<fb::IAttachment, fb::IReferenceCounted, Life::Counted> {
    static constexpr const char* name = "IAttachment";
    using S =
        SlotList<&V::getInfo, &V::startTransaction, &V::reconnectTransaction, &V::compileRequest, &V::transactRequest,
                 &V::createBlob, &V::openBlob, &V::getSlice, &V::putSlice, &V::executeDyn, &V::prepare, &V::execute,
                 &V::openCursor, &V::queEvents, &V::cancelOperation, &V::ping, &V::detach, &V::dropDatabase>;
};
template <> struct Iface<fb::ITransaction> : Of<fb::ITransaction, fb::IReferenceCounted, Life::Counted> {
    static constexpr const char* name = "ITransaction";
    using S = SlotList<&V::getInfo, &V::prepare, &V::commit, &V::commitRetaining, &V::rollback, &V::rollbackRetaining,
                       &V::disconnect, &V::join, &V::validate, &V::enterDtc>;
};
template <> struct Iface<fb::IStatement> : Of<fb::IStatement, fb::IReferenceCounted, Life::Counted> {
    static constexpr const char* name = "IStatement";
    using S = SlotList<&V::getInfo, &V::getType, &V::getPlan, &V::getAffectedRecords, &V::getInputMetadata,
                       &V::getOutputMetadata, &V::execute, &V::openCursor, &V::setCursorName, &V::free, &V::getFlags>;
};
template <> struct Iface<fb::IResultSet> : Of<fb::IResultSet, fb::IReferenceCounted, Life::Counted> {
    static constexpr const char* name = "IResultSet";
    using S = SlotList<&V::fetchNext, &V::fetchPrior, &V::fetchFirst, &V::fetchLast, &V::fetchAbsolute,
                       &V::fetchRelative, &V::isEof, &V::isBof, &V::getMetadata, &V::close, &V::setDelayedOutputFormat>;
};
template <> struct Iface<fb::IMessageMetadata> : Of<fb::IMessageMetadata, fb::IReferenceCounted, Life::Counted> {
    static constexpr const char* name = "IMessageMetadata";
    using S = SlotList<&V::getCount, &V::getField, &V::getRelation, &V::getOwner, &V::getAlias, &V::getType,
                       &V::isNullable, &V::getSubType, &V::getLength, &V::getScale, &V::getCharSet, &V::getOffset,
                       &V::getNullOffset, &V::getBuilder, &V::getMessageLength>;
};
template <> struct Iface<fb::IMetadataBuilder> : Of<fb::IMetadataBuilder, fb::IReferenceCounted, Life::Counted> {
    static constexpr const char* name = "IMetadataBuilder";
    using S = SlotList<&V::setType, &V::setSubType, &V::setLength, &V::setCharSet, &V::setScale, &V::truncate,
                       &V::moveNameToIndex, &V::remove, &V::addField, &V::getMetadata>;
};
template <> struct Iface<fb::IBlob> : Of<fb::IBlob, fb::IReferenceCounted, Life::Counted> {
    static constexpr const char* name = "IBlob";
    using S = SlotList<&V::getInfo, &V::getSegment, &V::putSegment, &V::cancel, &V::close, &V::seek>;
};

// Every slot of a vtable is listed: a header with more methods fails to build here instead of
// leaving a slot the program could jump through.
template <class I> constexpr bool complete() {
    if constexpr (std::is_same_v<I, fb::IVersioned>)
        return sizeof(fb::IVersioned::VTable) == 2 * sizeof(void*);
    else
        return complete<typename Iface<I>::Base>() &&
               sizeof(typename I::VTable) ==
                   sizeof(typename Iface<I>::Base::VTable) + Iface<I>::S::count * sizeof(void*);
}
static_assert(complete<fb::IStatus>() && complete<fb::IMaster>() && complete<fb::IProvider>() &&
              complete<fb::IUtil>() && complete<fb::IXpbBuilder>() && complete<fb::IAttachment>() &&
              complete<fb::ITransaction>() && complete<fb::IStatement>() && complete<fb::IResultSet>() &&
              complete<fb::IMessageMetadata>() && complete<fb::IMetadataBuilder>() && complete<fb::IBlob>());

// Methods that end their object when they succeed (the client releases it): the proxy goes
// with the caller's reference.
template <auto Slot> inline constexpr bool endsObject = false;
template <> inline constexpr bool endsObject<&fb::IStatement::VTable::free> = true;
template <> inline constexpr bool endsObject<&fb::IResultSet::VTable::close> = true;
template <> inline constexpr bool endsObject<&fb::ITransaction::VTable::commit> = true;
template <> inline constexpr bool endsObject<&fb::ITransaction::VTable::rollback> = true;
template <> inline constexpr bool endsObject<&fb::ITransaction::VTable::disconnect> = true;
template <> inline constexpr bool endsObject<&fb::IAttachment::VTable::detach> = true;
template <> inline constexpr bool endsObject<&fb::IAttachment::VTable::dropDatabase> = true;
template <> inline constexpr bool endsObject<&fb::IBlob::VTable::close> = true;
template <> inline constexpr bool endsObject<&fb::IBlob::VTable::cancel> = true;

template <class T> using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
template <class T>
inline constexpr bool isInterface = std::is_pointer_v<T>&& std::is_base_of_v<fb::IVersioned, Pointee<T>>;

// The status argument of nearly every method: the one kind of the program's own objects that
// the library is handed.
template <class T> inline constexpr bool isStatus = std::is_same_v<Pointee<T>, fb::IStatus>;

// ---- kinds of proxy: which interface a proxy stands for, so an argument is checked

struct Kind {
    const char* name;
    const Kind* base;
};

template <class I> const Kind* kindOf() {
    if constexpr (std::is_same_v<I, fb::IVersioned>) {
        static const Kind k{"IVersioned", nullptr};
        return &k;
    } else {
        static const Kind k{Iface<I>::name, kindOf<typename Iface<I>::Base>()};
        return &k;
    }
}

bool isA(const Kind* k, const Kind* wanted) {
    for (; k; k = k->base)
        if (k == wanted)
            return true;
    return false;
}

// The first word of a cloop vtable is unused by cloop: ours hold a mark there, so an object
// handed back is recognised (every cloop object has a vtable with that word).
const char kProxyMark = 'P';
const char kShimMark = 'S';

const void* markOf(const void* object) {
    const auto* o = static_cast<const fb::IVersioned*>(object);
    return o->cloopVTable->cloopDummy[0];
}

// Copies of a vtable with a lower version: an object says the version of the real one, so
// the caller's header never calls a method the real object lacks.
template <class VT> const VT* withVersion(const VT& full, uintptr_t version) {
    if (version >= full.version)
        return &full;
    static std::mutex mutex;
    static std::map<uintptr_t, std::unique_ptr<VT>> copies;
    const std::lock_guard lock(mutex);
    auto& copy = copies[version];
    if (!copy) {
        copy = std::make_unique<VT>(full);
        copy->version = version;
    }
    return copy.get();
}

// ---- proxies: library objects as the program sees them

struct Proxy {
    void* cloopDummy[1] = {};
    const void* cloopVTable = nullptr; // ms_abi thunks
    void* real = nullptr;
    const Kind* kind = nullptr;
    long refs = 0; // references the program holds through this proxy (under the registry's lock)
};

Proxy* asProxy(const void* object) {
    return object && markOf(object) == &kProxyMark ? static_cast<Proxy*>(const_cast<void*>(object)) : nullptr;
}

template <class I> const typename I::VTable* proxyVTable(uintptr_t version);

// One proxy per real object and kind: a singleton such as IUtil comes back as the same pointer,
// and the proxy of an object goes when the program's last reference to it goes.
class Registry final {
public:
    template <class I> I* wrap(I* real, bool newReference) {
        const Kind* kind = kindOf<I>();
        const std::lock_guard lock(m_mutex);
        Proxy*& p = m_proxies[{real, kind}];
        if (!p) {
            p = new Proxy;
            p->cloopVTable = proxyVTable<I>(real->cloopVTable->version);
            p->real = real;
            p->kind = kind;
        }
        if (newReference)
            ++p->refs;
        return reinterpret_cast<I*>(p);
    }

    void addRef(Proxy* p) {
        const std::lock_guard lock(m_mutex);
        ++p->refs;
    }

    // The program let one reference go; `gone` says the real object went with it.
    void dropRef(Proxy* p, bool gone) {
        const std::lock_guard lock(m_mutex);
        if (--p->refs > 0 && !gone)
            return;
        const auto it = m_proxies.find({p->real, p->kind});
        if (it != m_proxies.end() && it->second == p)
            m_proxies.erase(it);
        delete p;
    }

private:
    std::mutex m_mutex;
    std::map<std::pair<void*, const Kind*>, Proxy*> m_proxies;
};

Registry& registry() {
    static Registry* r = new Registry; // outlives every static destructor that could still call
    return *r;
}

// ---- status shims: the program's status objects as the library sees them

struct StatusShim {
    void* cloopDummy[1] = {};
    const void* cloopVTable = nullptr; // System V thunks
    fb::IStatus* pe = nullptr;
    bool owned = false; // made for a returned status: goes with its dispose
};

StatusShim* asShim(const void* object) {
    return object && markOf(object) == &kShimMark ? static_cast<StatusShim*>(const_cast<void*>(object)) : nullptr;
}

const fb::IStatus::VTable* shimVTable(uintptr_t version);

// ---- per-call conversions

struct Unsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void setError(fb::IStatus* status, const char* text) noexcept {
    const intptr_t vector[] = {isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<intptr_t>(text), isc_arg_end};
    status->setErrors(vector);
}

// The conversions of one forwarded call: the status shim lives as long as the call.
class Call final {
public:
    template <class T> T in(T value) {
        if constexpr (!isInterface<T>) {
            return value;
        } else {
            using I = Pointee<T>;
            if (!value)
                return value;
            if (Proxy* p = asProxy(value)) {
                if constexpr (Iface<I>::known) {
                    if (!isA(p->kind, kindOf<I>()))
                        throw Unsupported(std::string("objeto passado no lugar de um ") + Iface<I>::name);
                }
                if (m_givenCount < m_given.size())
                    m_given[m_givenCount++] = {p->real, p};
                if constexpr (isStatus<T>)
                    m_status = static_cast<fb::IStatus*>(p->real);
                return static_cast<T>(p->real);
            }
            if constexpr (isStatus<T>) {
                if (m_shim)
                    throw Unsupported("mais de um status numa chamada");
                m_shim.emplace();
                m_shim->cloopVTable = shimVTable(value->cloopVTable->version);
                m_shim->pe = const_cast<fb::IStatus*>(value);
                m_status = reinterpret_cast<fb::IStatus*>(&*m_shim);
                return reinterpret_cast<T>(&*m_shim);
            }
            throw Unsupported("objeto do programa não encaminhado para a biblioteca Linux");
        }
    }

    template <class T> T out(T value) {
        if constexpr (!isInterface<T>) {
            return value;
        } else {
            using I = Pointee<T>;
            if (!value)
                return value;
            if (StatusShim* s = asShim(value))
                return reinterpret_cast<T>(s->pe); // the program's own status, handed back
            for (std::size_t i = 0; i < m_givenCount; ++i)
                if (m_given[i].first == value) // an argument handed back takes no new reference
                    return reinterpret_cast<T>(m_given[i].second);
            return registry().wrap(const_cast<I*>(value), Iface<I>::life == Life::Counted);
        }
    }

    // No error in the call's status (a call without one counts as a success).
    bool succeeded() const { return !m_status || !(m_status->getState() & fb::IStatus::STATE_ERRORS); }

    void fail(const char* where, const char* why) noexcept {
        if (m_status) {
            setError(m_status, why);
            return;
        }
        std::fprintf(stderr, "fbclient (wine): %s: %s\n", where, why);
    }

private:
    std::optional<StatusShim> m_shim;
    fb::IStatus* m_status = nullptr; // the call's status as the library sees it
    std::array<std::pair<void*, Proxy*>, 4> m_given{};
    std::size_t m_givenCount = 0;
};

// ---- thunks

template <class M> struct SlotTraits;
template <class VT, class R, class... A> struct SlotTraits<R (*VT::*)(A...) noexcept> {
    using Vt = VT;
    using Fn = R(A...);
};
template <class VT, class R, class... A> struct SlotTraits<R (*VT::*)(A...)> {
    using Vt = VT;
    using Fn = R(A...);
};

// Whether a result can be handed to the program: the interfaces above, or plain data.
template <class R> constexpr bool returnable() {
    if constexpr (isInterface<R>)
        return Iface<Pointee<R>>::known;
    else
        return true;
}

// Member pointers of two slots, equal only when they are the same slot of the same vtable.
template <auto A, auto B> constexpr bool sameSlot() {
    if constexpr (std::is_same_v<decltype(A), decltype(B)>)
        return A == B;
    else
        return false;
}

// The program calls a proxy: ms_abi in, System V out.
template <auto Slot, class Fn = typename SlotTraits<decltype(Slot)>::Fn> struct In;
template <auto Slot, class R, class Self, class... A> struct In<Slot, R(Self, A...)> {
    using Vt = typename SlotTraits<decltype(Slot)>::Vt;

    FB_MS static R call(Self self, A... args) noexcept {
        Proxy* const p = asProxy(self);
        Call c;
        try {
            const std::tuple<A...> converted{c.in(args)...}; // left to right: the status comes first
            if constexpr (!returnable<R>()) {
                c.fail(p->kind->name, "método não encaminhado pelo fbclient do Wine");
                return R();
            } else {
                const auto fn = static_cast<const Vt*>(static_cast<fb::IVersioned*>(p->real)->cloopVTable)->*Slot;
                auto* const real = static_cast<Self>(p->real);
                if constexpr (std::is_void_v<R>) {
                    std::apply([&](auto... a) { fn(real, a...); }, converted);
                    settle(c, p, 1);
                } else {
                    const R result = std::apply([&](auto... a) { return fn(real, a...); }, converted);
                    if constexpr (sameSlot<Slot, &fb::IReferenceCounted::VTable::release>())
                        settle(c, p, result);
                    else
                        settle(c, p, 1);
                    return c.out(result);
                }
            }
        } catch (const std::exception& e) {
            c.fail(p->kind->name, e.what());
            return R();
        }
    }

private:
    // The proxy follows the program's references; `remaining` is what release answered.
    static void settle(Call& c, Proxy* p, int remaining) {
        if constexpr (sameSlot<Slot, &fb::IReferenceCounted::VTable::addRef>())
            registry().addRef(p);
        else if constexpr (sameSlot<Slot, &fb::IReferenceCounted::VTable::release>())
            registry().dropRef(p, remaining == 0);
        else if constexpr (sameSlot<Slot, &fb::IDisposable::VTable::dispose>())
            registry().dropRef(p, true);
        else if constexpr (endsObject<Slot>) {
            if (c.succeeded())
                registry().dropRef(p, false);
        }
    }
};

// The library calls a status shim: System V in, ms_abi out.
template <auto Slot, class Fn = typename SlotTraits<decltype(Slot)>::Fn> struct Out;
template <auto Slot, class R, class Self, class... A> struct Out<Slot, R(Self, A...)> {
    using Vt = typename SlotTraits<decltype(Slot)>::Vt;
    using MsFn = R(FB_MS*)(Self, A...);

    static R call(Self self, A... args) noexcept {
        StatusShim* const s = asShim(self);
        const auto fn = reinterpret_cast<MsFn>(static_cast<const Vt*>(s->pe->cloopVTable)->*Slot);
        if constexpr (std::is_void_v<R>) {
            fn(s->pe, args...);
            if constexpr (sameSlot<Slot, &fb::IDisposable::VTable::dispose>()) {
                if (s->owned)
                    delete s;
            }
        } else if constexpr (isStatus<R>) {
            fb::IStatus* const pe = fn(s->pe, args...); // clone: a status the library will dispose
            if (!pe)
                return nullptr;
            auto* shim = new (std::nothrow) StatusShim;
            if (!shim)
                return nullptr;
            shim->cloopVTable = shimVTable(pe->cloopVTable->version);
            shim->pe = pe;
            shim->owned = true;
            return reinterpret_cast<R>(shim);
        } else {
            return fn(s->pe, args...);
        }
    }
};

// ---- vtables

template <template <auto, class> class Thunk, class VT, auto... S> void fillSlots(VT& vt, SlotList<S...>) {
    ((vt.*S = reinterpret_cast<std::remove_reference_t<decltype(vt.*S)>>(
          &Thunk<S, typename SlotTraits<decltype(S)>::Fn>::call)),
     ...);
}

template <template <auto, class> class Thunk, class I> void fill(typename I::VTable& vt) {
    if constexpr (!std::is_same_v<I, fb::IVersioned>) {
        fill<Thunk, typename Iface<I>::Base>(vt);
        fillSlots<Thunk>(vt, typename Iface<I>::S{});
    }
}

template <class I> const typename I::VTable* proxyVTable(uintptr_t version) {
    static const typename I::VTable full = [] {
        typename I::VTable vt{};
        vt.cloopDummy[0] = const_cast<char*>(&kProxyMark);
        vt.version = I::VERSION;
        fill<In, I>(vt);
        return vt;
    }();
    return withVersion(full, version);
}

const fb::IStatus::VTable* shimVTable(uintptr_t version) {
    static const fb::IStatus::VTable full = [] {
        fb::IStatus::VTable vt{};
        vt.cloopDummy[0] = const_cast<char*>(&kShimMark);
        vt.version = fb::IStatus::VERSION;
        fill<Out, fb::IStatus>(vt);
        return vt;
    }();
    return withVersion(full, version);
}

} // namespace

// Exported as fb_get_master_interface (fbclient.spec). The library is opened on its own
// (RTLD_LOCAL) so that its symbols and ours never stand in for each other. Null when the Linux
// library is missing, with the reason on stderr.
extern "C" FB_MS fb::IMaster* fbForwardedMaster() {
    static fb::IMaster* const master = []() -> fb::IMaster* {
        void* library = dlopen("libfbclient.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            std::fprintf(stderr, "fbclient (wine): %s\n", dlerror());
            return nullptr;
        }
        using GetMaster = fb::IMaster* (*)();
        const auto getMaster = reinterpret_cast<GetMaster>(dlsym(library, "fb_get_master_interface"));
        fb::IMaster* const real = getMaster ? getMaster() : nullptr;
        if (!real) {
            std::fprintf(stderr, "fbclient (wine): libfbclient.so.2 without fb_get_master_interface\n");
            return nullptr;
        }
        return registry().wrap(real, false);
    }();
    return master;
}
