/*
 * Returns a constant, so no curl handle or earlier call is needed.
 */
#include "platform/CurlTls.h"

#include <curl/curl.h>

namespace atualizar::platform {

long curlSslOptions() {
    return CURLSSLOPT_NATIVE_CA;
}

} // namespace atualizar::platform
