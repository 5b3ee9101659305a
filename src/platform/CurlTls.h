#pragma once

// What libcurl must be told so that the system's own trusted certificate authorities verify
// a server. Both systems use libcurl over OpenSSL: on Linux OpenSSL reads the system's
// certificate folder by itself; on Windows it knows no store of its own, so the Windows root
// store (what the machine's administrator trusts) is loaded into it for each connection.

namespace atualizar::platform {

// The bits for CURLOPT_SSL_OPTIONS: CURLSSLOPT_NATIVE_CA on Windows, none elsewhere. Neither
// asks for a revocation check. Never fails.
long curlSslOptions();

} // namespace atualizar::platform
