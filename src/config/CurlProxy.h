#pragma once

// The deployment's proxy as options of a libcurl handle, for the two libcurl clients (FTP
// runs and loyalty service). Header only: config itself does not link libcurl.

#include "config/Deployment.h"

#include <curl/curl.h>

namespace atualizar::config {

// With a url: every connection of the handle goes through that HTTP proxy as a CONNECT
// tunnel (FTP control and data connections alike), with the proxy account when one is
// set. Without: a direct connection, whatever http_proxy, ftp_proxy or all_proxy the
// environment holds. libcurl copies the texts.
inline void applyProxy(CURL* handle, const ProxySettings& proxy) {
    if (proxy.url.isEmpty()) {
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
        return;
    }
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.url.toUtf8().constData());
    curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(handle, CURLOPT_HTTPPROXYTUNNEL, 1L);
    if (!proxy.user.isEmpty()) {
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxy.user.toUtf8().constData());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxy.password.toUtf8().constData());
    }
}

} // namespace atualizar::config
