// A private certificate authority for HTTPS tests, made with the openssl command line in a
// temporary folder: its own certificate, server certificates it issues (for a host name or
// address, valid or long expired), and a copy of the system's CA bundle with it added, to be
// bound over the bundle libcurl reads for one child process (RunOptions::bind_mounts), never
// written over the machine's own. Test code only; one thread at a time.
#pragma once

#include <string>

#include "support/test_support.h"

namespace testsupport {

// The CA bundle libcurl (Debian's, built with OpenSSL) verifies servers against by default.
constexpr char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

struct ServerCertificate {
  std::string certificate;  // PEM file
  std::string key;          // PEM file of its private key
};

class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& name = "Tessarin Test CA");
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& certificate() const { return certificate_; }

  // A server certificate for subject_alt_name ("IP:127.0.0.1", "DNS:example.test"), valid from
  // not_before to not_after ("YYYYMMDDHHMMSSZ"; empty: from an hour ago for a year).
  bool Issue(const std::string& subject_alt_name, ServerCertificate* issued,
             const std::string& not_before = "", const std::string& not_after = "");

  // The system's CA bundle with this authority's certificate appended, in a file of its own.
  bool WriteBundle(std::string* path);

 private:
  bool Openssl(const std::vector<std::string>& args);

  TempDir dir_{"tessarin-test-ca"};
  std::string certificate_;
  std::string key_;
  int issued_ = 0;
  bool ok_ = false;
  std::string error_;
};

}  // namespace testsupport
