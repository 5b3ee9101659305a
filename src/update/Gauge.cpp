/*
 * Stores a position raised to any held one and cut to the bounds, and runs the callback after the
 * new values are in place, so that it reads a consistent state.
 */
#include "update/Gauge.h"

#include "core/Error.h"

#include <algorithm>

namespace atualizar::update {

void Gauge::setPosition(int position) {
    if (m_held)
        position = std::max(position, *m_held);
    m_pos = std::clamp(position, m_min, m_max);
    changed();
}

void Gauge::setMaximum(int maximum) {
    if (maximum < m_min)
        throw Error(QStringLiteral("Valor máximo inválido para o indicador de progresso: %1").arg(maximum));
    m_max = maximum;
    m_pos = std::min(m_pos, m_max);
    m_busy = false;
    changed();
}

void Gauge::setBusy(bool busy) {
    m_busy = busy;
    changed();
}

void Gauge::setHeld(std::optional<int> held) {
    m_held = held;
    if (m_held && m_pos < *m_held)
        setPosition(*m_held);
}

int Gauge::percent() const {
    if (m_max == m_min)
        return 0;
    // Widened before multiplying: 30,000,000 × 100 exceeds a 32-bit int; with a maximum of
    // 40,000,000 it gives 75.
    const long long num = static_cast<long long>(m_pos - m_min) * 100;
    return static_cast<int>(num / (static_cast<long long>(m_max) - m_min));
}

void Gauge::changed() {
    if (m_onChanged)
        m_onChanged();
}

} // namespace atualizar::update
