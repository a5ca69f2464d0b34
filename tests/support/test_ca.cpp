/*
 * Runs the openssl command line through RunProcess to create a self-signed authority and then sign
 * server certificates with it. The constructor lays out the authority's files and records success
 * in ok_, which Issue and WriteBundle require before they do their work. All files live in dir_,
 * so the paths handed out stop being valid when the object is destroyed.
 */
#include "support/test_ca.h"

#include <ctime>

namespace testsupport {

namespace {

// The openssl ca configuration: a throwaway database, every subject accepted, and the
// subjectAltName of the request copied into the certificate.
std::string CaConfiguration(const std::string& dir, const std::string& certificate,
                            const std::string& key) {
  // The issued certificates share one subject, so unique_subject must be off or the second one
  // would be refused. The any policy demands only a common name, and copy_extensions is what
  // carries the requested host name or address through signing.
  return "[ca]\ndefault_ca = test\n"
         "[test]\n"
         "database = " + dir + "/index.txt\n"
         "new_certs_dir = " + dir + "\n"
         "certificate = " + certificate + "\n"
         "private_key = " + key + "\n"
         "serial = " + dir + "/serial\n"
         "default_md = sha256\n"
         "policy = any\n"
         "copy_extensions = copy\n"
         "unique_subject = no\n"
         "x509_extensions = server\n"
         "[any]\ncommonName = supplied\n"
         "[server]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n";
}

// Formats in UTC, as the trailing Z promises; time 0 becomes "19700101000000Z".
std::string UtcStamp(time_t t) {
  struct tm parts;
  gmtime_r(&t, &parts);
  char text[32];
  strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
  return text;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& name) {
  certificate_ = dir_ / "ca.crt";
  key_ = dir_ / "ca.key";
  // The chain stops at the first failure and leaves ok_ false. The empty index and the starting
  // serial must exist before openssl ca can sign anything. The -nodes option leaves the key
  // unencrypted, so no later command needs a passphrase.
  ok_ = WriteFile(dir_ / "index.txt", "") && WriteFile(dir_ / "serial", "1000\n") &&
        WriteFile(dir_ / "ca.cnf", CaConfiguration(dir_.path(), certificate_, key_)) &&
        Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_, "-out",
                 certificate_, "-days", "3650", "-subj", "/CN=" + name, "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
}

bool TestCertificateAuthority::Openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = RunProcess(argv);
  // Holds the latest failure only, and a later success does not clear it. The program is named by
  // its full path because RunProcess does not search PATH.
  if (r.exit_status != 0) error_ = "openssl " + args[0] + " failed: " + r.err;
  return r.exit_status == 0;
}

bool TestCertificateAuthority::Issue(const std::string& subject_alt_name,
                                     ServerCertificate* issued, const std::string& not_before,
                                     const std::string& not_after) {
  // The number advances on each call, even a failing one, so no two calls share file names. The
  // paths in issued are filled in before openssl runs and name usable files only when the result
  // is true.
  const std::string base = dir_ / ("server" + std::to_string(++issued_));
  issued->certificate = base + ".crt";
  issued->key = base + ".key";
  const time_t now = time(nullptr);
  // The request is made first because the authority signs that file. Each validity bound has its
  // own default, so a caller wanting an expired certificate should give both.
  return ok_ &&
         Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", issued->key, "-out",
                  base + ".csr", "-subj", "/CN=tessarin-test-server", "-addext",
                  "subjectAltName=" + subject_alt_name}) &&
         Openssl({"ca", "-batch", "-notext", "-config", dir_ / "ca.cnf", "-in", base + ".csr",
                  "-out", issued->certificate, "-startdate",
                  not_before.empty() ? UtcStamp(now - 3600) : not_before, "-enddate",
                  not_after.empty() ? UtcStamp(now + 365 * 24 * 3600) : not_after});
}

bool TestCertificateAuthority::WriteBundle(std::string* path) {
  *path = dir_ / "ca-bundle.crt";
  std::string system = ReadFile(kSystemCaBundle);
  // A PEM block has to begin on its own line; without this newline the last END marker and the
  // next BEGIN marker would run together.
  if (!system.empty() && system.back() != '\n') system += "\n";
  return ok_ && WriteFile(*path, system + ReadFile(certificate_));
}

}  // namespace testsupport
