#pragma once

// The gauge's state (maximum, position, busy) apart from its widget.

#include <functional>
#include <optional>

namespace atualizar::update {

// The progress gauge as a model: minimum 0, a maximum and a position, kept within the
// bounds. The widget draws it; the transfer events write it.
class Gauge final {
public:
    Gauge() = default;

    int minimum() const { return m_min; }
    int maximum() const { return m_max; }
    int position() const { return m_pos; }
    // Indeterminate: the size of the work is unknown; the widget shows a busy bar.
    bool busy() const { return m_busy; }

    // Cut to [minimum, maximum].
    void setPosition(int position);
    // A maximum below the minimum is refused with atualizar::Error; a lower maximum pulls
    // the position down to it. Clears the busy state.
    void setMaximum(int maximum);
    void setBusy(bool busy);
    // While a held position is set, a lower position is raised to it: a transfer that goes
    // on from the bytes it holds keeps its place while the reconnection's events would set 0.
    // std::nullopt releases it.
    void setHeld(std::optional<int> held);

    // (position − minimum) × 100 ÷ (maximum − minimum), truncated; 0 when max equals min.
    int percent() const;

    // Called after every change that may alter what is drawn.
    void setOnChanged(std::function<void()> onChanged) { m_onChanged = std::move(onChanged); }

private:
    void changed();

    int m_min = 0;
    int m_max = 100;
    int m_pos = 0;
    bool m_busy = false;
    std::optional<int> m_held;
    std::function<void()> m_onChanged;
};

} // namespace atualizar::update
