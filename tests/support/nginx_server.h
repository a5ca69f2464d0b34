// Debian's nginx as a test update server: started on a free 127.0.0.1 port with a configuration
// of its own in a temporary folder (pid file, logs and every temporary path inside it), serving
// one folder as static files with nginx's own ETag, Last-Modified, conditional and Range answers,
// and stopped again by the destructor. Requests are read back from its access log. For the faults
// nginx cannot make (dropped or stalled connections, garbage) use HttpServer (http_server.h).
// Start, stop and Requests() from one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

struct NginxOptions {
  // limit_rate: bytes per second sent on each response, 0 for no limit. Lets a test catch a
  // client in the middle of a transfer.
  size_t limit_rate = 0;
  // Directives added inside the server block as they stand (e.g. "add_header Cache-Control
  // no-cache;" or a location of its own), for tests of a vendor's configuration.
  std::string server_directives;
  // TLS: when both are set the server speaks HTTPS only, with this PEM certificate (chain) and
  // key, and url() starts with "https://".
  std::string tls_certificate;
  std::string tls_key;
};

// One request as nginx logged it.
struct NginxRequest {
  int status = 0;
  std::string method;
  std::string path;           // the target without its query
  std::string query;          // what followed "?", empty without one
  std::string range;          // Range header, empty without one
  std::string if_none_match;  // If-None-Match header, empty without one
  std::string if_modified_since;
  std::string if_range;       // If-Range header, empty without one
  std::string user_agent;
  unsigned long long body_bytes = 0;  // body bytes sent
};

class NginxServer {
 public:
  // Starts nginx serving root (files must be readable by the user the test runs as). ok() tells
  // whether it runs; error() says why not.
  explicit NginxServer(std::string root, NginxOptions options = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& root() const { return root_; }
  // "http://127.0.0.1:<port>/" (https with TLS), ready to serve as an update URL.
  std::string url() const;

  // Every request completed so far, in order. nginx logs a request when its answer is done, so
  // a request still being answered is not listed yet.
  std::vector<NginxRequest> Requests() const;
  // Requests() once it lists at least count requests, or after timeout_ms: nginx writes its log
  // line just after the answer's last byte, so a client may be done a moment before the line is.
  std::vector<NginxRequest> WaitForRequests(size_t count, int timeout_ms = 5000) const;
  // The paths of Requests(), for short assertions.
  std::vector<std::string> RequestedPaths() const;
  // nginx's own error log, for failure messages.
  std::string ErrorLog() const;

  // Stops nginx (the destructor does this too). Connections in progress are cut.
  void Stop();

 private:
  bool Start(int port);
  std::string Configuration(int port) const;

  std::string root_;
  NginxOptions options_;
  TempDir dir_{"tessarin-nginx"};
  int port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

// Where the nginx program is; empty when it is not installed.
std::string NginxProgram();

}  // namespace testsupport
