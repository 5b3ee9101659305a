#include "platform/CurlTls.h"

namespace atualizar::platform {

long curlSslOptions() {
    return 0; // OpenSSL's own certificate folder is the system's
}

} // namespace atualizar::platform
