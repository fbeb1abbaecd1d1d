// What TLS connections to the service keep between connections of the
// process, until the library is unloaded: the certificate store built from
// the trust files (read once, read again when a file changes) and the TLS
// sessions that a new connection with the same settings resumes.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

class CloudTransport;
struct CloudHttpSettings;

// A transport that speaks TLS holds the kept state from its first TLS
// handle until it is destroyed, after its handles are cleaned up.  The state
// outlives its last holder: it is freed when the library is unloaded (and
// at the process's exit), never while a transport holds it.
void cloudTlsHold();
void cloudTlsRelease();

// The files a connection with these settings trusts are parsed here, not
// by libcurl: true when the handle is given no CA file or folder of its own.
bool cloudTrustKept(const CloudHttpSettings& settings);

// Gives context the kept store of the transport's settings, reading the
// files first when none is kept or one of them changed since.  CURLE_OK;
// kCloudTrustStoreFailure with transport->trustStoreError filled when the
// trust store cannot be used; CURLE_SSL_CACERT_BADFILE when the CA bundle
// or libcurl's own CA file cannot be read.
CURLcode cloudInstallTrust(CloudTransport* transport, SSL_CTX* context);

// Gives handle the session cache that handles with these settings share
// (none to be had: the handle keeps its own); libcurl's result of setting
// it.  Settings whose trust files were read again get a cache of their own:
// a session verified under the old files is not resumed by a connection
// made after the change.
CURLcode cloudTlsSessions(CloudTransport* transport, CURL* handle);
