// The stand-in over HTTPS: a throwaway self-signed certificate made here, a login
// through a verifying TLS client, and clients the server must turn away cleanly.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include <cstdlib>
#include <memory>
#include <string>

#include "client.h"
#include "server.h"
#include "service.h"
#include "wire.h"

namespace standin {
namespace {

// Runs the HTTPS front end against real TLS clients, using certificates generated for each test.
// The fixture writes two unrelated certificate pairs, starts the service with the first, and keeps
// the second as a CA that the server's certificate does not match. Logins then go through a
// verifying client, and the service's session count shows which of them got through. The last test
// needs no running server: it gives bind unusable certificate settings and expects a refusal with
// a message.
struct PemFiles {
  std::string cert;
  std::string key;
};

// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files into dir.
bool makeCertificate(const std::string& dir, const std::string& stem, PemFiles* out,
                     std::string* why) {
  // The unique_ptrs free the key and certificate on each early return below.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
  if (!key || !x) {
    *why = "key or certificate allocation failed";
    return false;
  }
  // The version field counts from zero, so 2 means X.509 v3, the version that allows the extension
  // added below.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), static_cast<long>(getpid()));
  // Validity starts a minute in the past, so a small clock difference does not make the
  // certificate "not yet valid", and ends an hour ahead.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(stem.c_str()), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs. The name pointer
  // belongs to the certificate and is not freed here.
  X509_set_issuer_name(x.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (!san || !X509_add_ext(x.get(), san, -1)) {
    // Covers both failures: freeing a null extension does nothing.
    X509_EXTENSION_free(san);
    *why = "subjectAltName not added";
    return false;
  }
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers all the fields set above; a later change would
  // invalidate it.
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) {
    *why = "signing failed";
    return false;
  }
  out->cert = dir + "/" + stem + ".pem";
  out->key = dir + "/" + stem + ".key";
  FILE* f = std::fopen(out->cert.c_str(), "w");
  const bool certOk = f && PEM_write_X509(f, x.get()) == 1;
  if (f) std::fclose(f);
  f = std::fopen(out->key.c_str(), "w");
  // No cipher or passphrase is given, so the key is stored as plain PEM that can be loaded without
  // a prompt.
  const bool keyOk =
      f && PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (f) std::fclose(f);
  if (!certOk || !keyOk) *why = "PEM files not written in " + dir;
  return certOk && keyOk;
}

class StandinHttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed, as mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/standin-tls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string why;
    ASSERT_TRUE(makeCertificate(dir_, "server", &server_, &why)) << why;
    ASSERT_TRUE(makeCertificate(dir_, "stranger", &stranger_, &why)) << why;
    db_ = dir_ + "/t.db";
    Options o;
    o.database = db_;
    o.users["alice"] = "secret";
    svc_ = std::make_unique<Service>(o);
    ServerConfig cfg;
    cfg.cert = server_.cert;
    cfg.key = server_.key;
    front_ = std::make_unique<HttpFront>(*svc_, cfg);
    // An ASSERT that fails in SetUp skips the test body, but TearDown still runs and must cope
    // with members not yet set.
    ASSERT_TRUE(front_->bind(&why)) << why;
    front_->startInBackground();
  }
  void TearDown() override {
    // The front end goes first: Service cannot be copied, so front_ works on the object that svc_
    // owns.
    front_.reset();
    svc_.reset();
    // Names are empty when SetUp stopped early, and the SQLite side files may not exist; a failed
    // remove is ignored. The directory must be emptied first, since rmdir refuses one with files
    // in it.
    for (const std::string& f : {server_.cert, server_.key, stranger_.cert, stranger_.key, db_,
                                 db_ + "-wal", db_ + "-shm", db_ + "-journal"})
      if (!f.empty()) std::remove(f.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  // Logs in over TLS, trusting only `ca`.
  httplib::Result tlsLogin(const std::string& ca) {
    httplib::SSLClient c("127.0.0.1", front_->port());
    c.set_ca_cert_path(ca.c_str());
    c.enable_server_certificate_verification(true);
    c.set_connection_timeout(5, 0);
    c.set_read_timeout(10, 0);
    return c.Post("/cloudservice/RirozIre/login", loginBody("alice", "secret"),
                  "application/octet-stream");
  }

  std::string dir_, db_;
  PemFiles server_, stranger_;
  std::unique_ptr<Service> svc_;
  std::unique_ptr<HttpFront> front_;
};

TEST_F(StandinHttpsTest, LoginOverVerifiedTls) {
  auto res = tlsLogin(server_.cert);
  // The result is false when no HTTP response arrived at all, so this has to hold before res is
  // dereferenced.
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  Answer a = decode(res->body);
  ASSERT_TRUE(a.ok) << a.why;
  EXPECT_EQ(a.tokens, (std::vector<int>{TOK_SESSION, TOK_DATABASE_INFO, TOK_PROTOCOL, TOK_END}));
  EXPECT_EQ(svc_->sessionCount(), 1u);

  // The session works over a second TLS connection.
  httplib::SSLClient c("127.0.0.1", front_->port());
  c.set_ca_cert_path(server_.cert.c_str());
  c.enable_server_certificate_verification(true);
  // The session token from the login answer identifies the session on the new connection; the
  // connection itself carries no login.
  httplib::Headers h{{"Authorization", a.session}};
  auto ex = c.Post("/cloudservice/RirozIre/execute?stmt_id=1", h, directExecute("SELECT 'tls'"),
                   "application/octet-stream");
  ASSERT_TRUE(ex) << httplib::to_string(ex.error());
  Answer e = decode(ex->body);
  ASSERT_TRUE(e.ok) << e.why;
  EXPECT_EQ(e.rows, 1);
  EXPECT_TRUE(e.natives.empty());
}

// Clients that cannot speak to the HTTPS port fail on their side; the server goes on
// serving verified clients after each of them.
TEST_F(StandinHttpsTest, RefusedClientsLeaveTheServerRunning) {
  struct Case {
    const char* name;
    std::function<httplib::Result()> attempt;
    std::vector<httplib::Error> errors;  // what the client may report
  };
  const int port = front_->port();
  // In the second case the client trusts only the stranger certificate, which did not sign the
  // server's, so verification fails before the login body is sent.
  const Case cases[] = {
      {"plain HTTP to the TLS port",
       [port] {
         httplib::Client c("127.0.0.1", port);
         c.set_connection_timeout(5, 0);
         c.set_read_timeout(5, 0);
         return c.Post("/cloudservice/RirozIre/login", loginBody("alice", "secret"),
                       "application/octet-stream");
       },
       {httplib::Error::Read, httplib::Error::Write, httplib::Error::Connection}},
      {"certificate signed by another key", [this] { return tlsLogin(stranger_.cert); },
       {httplib::Error::SSLServerVerification}},
  };
  for (const auto& c : cases) {
    auto res = c.attempt();
    ASSERT_FALSE(res) << c.name << ": got HTTP " << res->status;
    // The plain HTTP case lists three errors because the failure may surface while connecting,
    // writing or reading, depending on timing.
    EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), res.error()), c.errors.end())
        << c.name << ": " << httplib::to_string(res.error());
    // A verified login after each refused client shows that the server still answers. It also adds
    // one session per case, which gives the 2 expected at the end.
    auto ok = tlsLogin(server_.cert);
    ASSERT_TRUE(ok) << c.name << ": " << httplib::to_string(ok.error());
    EXPECT_EQ(decode(ok->body).tokens.front(), TOK_SESSION) << c.name;
  }
  // Only the verified logins made sessions.
  EXPECT_EQ(svc_->sessionCount(), 2u);
}

// Each case must fail in bind itself, with a message, rather than at the first client's handshake.
TEST(StandinHttpsSetup, MissingOrMismatchedFilesAreRefusedAtBind) {
  char tmpl[] = "/tmp/standin-tls-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  PemFiles a, b;
  std::string why;
  ASSERT_TRUE(makeCertificate(dir, "a", &a, &why)) << why;
  ASSERT_TRUE(makeCertificate(dir, "b", &b, &why)) << why;
  struct Case {
    const char* name;
    std::string cert, key;
  };
  // In "key of another certificate" both files are valid by themselves and only the pairing is
  // wrong, so loading each file without comparing them would not be enough.
  const Case cases[] = {
      {"certificate without key", a.cert, ""},
      {"key without certificate", "", a.key},
      {"missing certificate file", dir + "/none.pem", a.key},
      {"key of another certificate", a.cert, b.key},
      {"key file given as certificate", a.key, a.key},
  };
  Options o;
  o.database = dir + "/t.db";
  Service svc(o);
  for (const auto& c : cases) {
    ServerConfig cfg;
    cfg.cert = c.cert;
    cfg.key = c.key;
    // Each case gets a fresh front end, while the one service is shared by them all.
    HttpFront front(svc, cfg);
    std::string err;
    EXPECT_FALSE(front.bind(&err)) << c.name;
    EXPECT_FALSE(err.empty()) << c.name;
  }
  for (const std::string& f : {a.cert, a.key, b.cert, b.key, o.database}) std::remove(f.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace standin
