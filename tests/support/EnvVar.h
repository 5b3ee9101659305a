#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace atualizar::test {

// Sets or unsets one environment variable for a scope, then puts the old value back.
class EnvVar final {
public:
    EnvVar(const char* name, std::optional<QByteArray> value) : m_name(name) {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~EnvVar() {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* m_name;
    std::optional<QByteArray> m_old;
};

} // namespace atualizar::test
