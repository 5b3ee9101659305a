#include "loyalty/untDM_REST.h"

namespace atualizar::loyalty {

TDM_Rest::TDM_Rest() = default;
TDM_Rest::~TDM_Rest() = default;

} // namespace atualizar::loyalty
