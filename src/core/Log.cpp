#include "core/Log.h"

#include <QStringList>

#include <algorithm>
#include <mutex>
#include <vector>

namespace atualizar::diagnostics {

namespace {

std::mutex g_mutex;
LogSink* g_log = nullptr;
QStringList g_secrets;

QString maskedLocked(const QString& text) {
    return maskSecrets(text, g_secrets);
}

} // namespace

void install(LogSink* log) {
    const std::lock_guard lock(g_mutex);
    g_log = log;
}

bool write(const QString& step, const QString& text) {
    try {
        const std::lock_guard lock(g_mutex);
        return g_log && g_log->append(step, maskedLocked(text));
    } catch (...) {
        return false; // the log never stops the program
    }
}

void tryAgain() {
    const std::lock_guard lock(g_mutex);
    if (g_log)
        g_log->tryAgain();
}

void addSecret(const QString& secret) {
    // However short: the mask is what keeps a password out of the log, and a password of one
    // or two characters is still a password. The price is paid by the log's readability (with
    // the password "a", every "a" in every line becomes "****"), never by the password; the
    // README asks for longer ones.
    if (secret.isEmpty())
        return;
    const std::lock_guard lock(g_mutex);
    if (!g_secrets.contains(secret))
        g_secrets.append(secret);
}

QString masked(QString text) {
    const std::lock_guard lock(g_mutex);
    return maskedLocked(text);
}

QString maskSecrets(const QString& text, const QStringList& secrets) {
    // Every occurrence of every secret is found in the text as it came, before anything is
    // replaced: masking one secret first could cut another that overlaps it, leaving the rest
    // of that one in view ("masterkey" masked inside "masterkey#2024" would show "#2024").
    std::vector<bool> covered(static_cast<size_t>(text.size()), false);
    bool any = false;
    for (const QString& secret : secrets) {
        if (secret.isEmpty())
            continue;
        for (qsizetype at = text.indexOf(secret); at >= 0; at = text.indexOf(secret, at + 1)) {
            std::fill_n(covered.begin() + at, secret.size(), true);
            any = true;
        }
    }
    if (!any)
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (!covered[static_cast<size_t>(i)]) {
            out += text.at(i++);
            continue;
        }
        out += QStringLiteral("****");
        while (i < text.size() && covered[static_cast<size_t>(i)])
            ++i;
    }
    return out;
}

} // namespace atualizar::diagnostics
