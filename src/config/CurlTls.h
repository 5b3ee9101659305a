#pragma once

// How the three libcurl clients (FTP runs, HTTPS mirrors, loyalty service) trust a server.
// Header only: config itself does not link libcurl.

#include "platform/CurlTls.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <curl/curl.h>

namespace atualizar::config {

// The server's certificate must be valid for the host (name or IP address) and signed by an
// authority of the system's store or of `caFile` (a local path; empty: none), which adds to
// that store and never replaces it. The file is read here and handed over in memory: when
// it is given as a path, libcurl on Windows goes on without an unreadable file, where on
// Linux it fails. Here an unreadable file, or one without a certificate, fails the transfer
// on both with CURLE_SSL_CACERT_BADFILE. No revocation check (none reaches a shop behind its
// firewall). libcurl copies the bytes.
inline void applyTrust(CURL* handle, const QString& caFile) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, platform::curlSslOptions());
    if (caFile.isEmpty())
        return;
    QFile file(caFile);
    QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    static char none = 0; // libcurl wants a pointer even for no bytes
    curl_blob blob{.data = bytes.isEmpty() ? &none : bytes.data(),
                   .len = static_cast<size_t>(bytes.size()),
                   .flags = CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
}

} // namespace atualizar::config
