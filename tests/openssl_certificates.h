// The tests' certificates, made by the openssl tool: P-256 keys, two days,
// self-signed, authorities, and certificates an authority signed.  One
// recipe for every test program that lays out certificate files.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace kotest {

// Runs the openssl tool with arguments, its output dropped; whether it
// succeeded.
inline bool runOpenSsl(const std::string& arguments)
{
    return std::system(("openssl " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

// A new self-signed certificate for subject with the subject alternative
// names altNames ("IP:127.0.0.1,..."; "" for none): keyFile and certFile.
// Whether openssl made them.
inline bool makeCertificate(const std::string& keyFile, const std::string& certFile,
                            const std::string& altNames = "IP:127.0.0.1", const std::string& subject = "/CN=127.0.0.1")
{
    const std::string names = altNames.empty() ? "" : " -addext 'subjectAltName=" + altNames + "'";
    return runOpenSsl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '" + subject + "'" +
                      names + " -keyout '" + keyFile + "' -out '" + certFile + "'");
}

// A new certificate authority named subject (self-signed, no alternative
// names): keyFile and certFile.
inline bool makeAuthority(const std::string& keyFile, const std::string& certFile, const std::string& subject)
{
    return makeCertificate(keyFile, certFile, "", subject);
}

// A new certificate that is no authority, for subject and altNames, signed
// by the authority of caKeyFile and caCertFile: keyFile and certFile (the
// request and the extensions beside it, certFile with ".csr" and ".ext").
inline bool issueCertificate(const std::string& keyFile, const std::string& certFile, const std::string& caKeyFile,
                             const std::string& caCertFile, const std::string& altNames = "IP:127.0.0.1",
                             const std::string& subject = "/CN=127.0.0.1")
{
    const std::string request = certFile + ".csr";
    const std::string extensions = certFile + ".ext";
    {
        std::ofstream out(extensions, std::ios::binary | std::ios::trunc);
        out << "subjectAltName=" << altNames << "\nbasicConstraints=CA:FALSE\n";
        if (!out)
            return false;
    }
    return runOpenSsl("req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '" + subject + "' -keyout '" +
                      keyFile + "' -out '" + request + "'") &&
           runOpenSsl("x509 -req -in '" + request + "' -CA '" + caCertFile + "' -CAkey '" + caKeyFile +
                      "' -CAcreateserial -days 2 -extfile '" + extensions + "' -out '" + certFile + "'");
}

}  // namespace kotest
