// TLS for the service: OpenSSL's process-wide set-up, the TLS version range,
// the trust store and the certificate checks made in the handshake, before
// any credential is sent.
#pragma once

#include "service/cloudhttp.h"

// OpenSSL's process-wide set-up for a TLS handle of transport (nothing
// without encryption): the first connection that asks for FIPS before any
// TLS handle of the process sets the provider path, the configuration and
// the FIPS provider; later connections keep what stands, with a warning
// once per transport where they asked for another (1263, 1264).  0, or 1
// with 1228..1232 or 1262 posted.
int cloudInitOpenSSL(CloudTransport* transport);

// CURL_SSLVERSION_* minimum | maximum from a comma list of "SSLV2", "SSLV3",
// "TLSV1", "TLSV1.1", "TLSV1.2", "TLSV1.3" (any case; null or empty gives
// kCloudDefaultTlsVersions).  0, or 1 with (60, 6122) posted.
int cloudTlsVersionRange(const char* list, long* range);
// Narrows a range by the TLS versions an OpenSSL options word switches off
// (0x04000000 1.0, 0x10000000 1.1, 0x08000000 1.2, 0x20000000 1.3).  0, or
// 1 with (60, 6122) posted, naming given (the CryptoProtocolVersion text),
// when no version is left.
int cloudTlsNarrowRange(std::uint64_t openSslOptions, const char* given, long* range);

// The TLS options of one handle: version range, peer and host verification,
// trust store or CA bundle, and the handshake's own check of
// HostNameInCertificate.  0, or 1 with the error posted.
int cloudSetTlsOptions(CloudTransport* transport, CURL* handle, char* errorBuffer);

// The words of a failure of libcurl's retry on a new connection, which
// libcurl's error buffer never holds (it keeps a transfer's first failure):
// for a refused certificate, what the handshake's check found; else empty.
void cloudRetryFailureText(CURL* handle, int code, char* out, std::size_t size);

// 1 when path is a PKCS#12 file that parses with password; the outputs are
// the parsed objects (the caller frees them), else untouched.
int handle_pkcs12(const char* path, const char* password, void** certificate, void** key, void** chain);
