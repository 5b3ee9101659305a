#pragma once

#include <QString>

namespace atualizar::loyalty {

// The REST module of the loyalty-points service. Does nothing at creation.
class TDM_Rest final {
public:
    TDM_Rest();
    ~TDM_Rest();
    TDM_Rest(const TDM_Rest&) = delete;
    TDM_Rest& operator=(const TDM_Rest&) = delete;
};

} // namespace atualizar::loyalty
