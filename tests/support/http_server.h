// A real HTTP/1.1 server on 127.0.0.1 for tests: serves the files of one folder the way an update
// server does, records every request, honours Range requests, and can misbehave on purpose (drop
// a connection, stall, send garbage, answer 404). It runs on threads of its own; its methods may be
// called from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// One request as the server saw it.
struct HttpRequest {
  std::string line;   // the request line, e.g. "GET /Tessarin-jre-version.txt?time=123 HTTP/1.1"
  std::string path;   // the target without its query ("/Tessarin-jre-version.txt")
  std::string query;  // what followed "?" ("time=123"), empty without one
  std::string range;  // the value of the Range header, empty without one
  std::string if_range;  // the value of the If-Range header, empty without one
};

// A misbehaviour applied to the requests whose path contains path_contains. Faults are tried in
// the order they were added; the first that matches and has uses left applies.
struct HttpFault {
  enum Kind {
    kNone,
    kDropAfterBytes,   // the headers announce the whole body; after `bytes` body bytes the
                       // connection is closed
    kStallAfterBytes,  // after `bytes` body bytes nothing more is sent until the client gives up
                       // or the server stops
    kGarbage,          // bytes that are not HTTP at all, then close
    kNotFound,         // 404 with a small HTML page, whether the file exists or not
    kEndless,          // 200 without a length, the file, then filler bytes for as long as the
                       // client reads (until it closes or the server stops)
    kSilent,           // reads the request and never answers, until the client gives up or the
                       // server stops
    kDrip,             // the headers announce the whole body, which then comes at `bytes` bytes
                       // a second (2 for a slow drip), until it is sent or the client gives up
    kLyingLength,      // 200 whose Content-Length says `bytes`, then the file, then close
    kShiftedRange,     // a Range request is answered with a 206 that starts `bytes` bytes
                       // before the byte asked for (Content-Range and body alike)
  };
  Kind kind = kNone;
  std::string path_contains;  // empty: every request matches
  size_t bytes = 0;
  int times = 1;              // how many matching requests misbehave; -1 for all of them
};

class HttpServer {
 public:
  // Serves the files under root (symbolic links are followed, ".." never leaves it).
  explicit HttpServer(std::string root);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool ok() const { return listen_fd_ >= 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/", ready to serve as an update URL.
  std::string url() const;

  // When off, Range headers are ignored and every answer is 200 with the whole file.
  void SetHonourRange(bool honour);
  void AddFault(const HttpFault& fault);
  std::vector<HttpRequest> Requests() const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  std::string root_;
  int listen_fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};  // written once by the destructor; wakes every waiting thread

  mutable std::mutex mutex_;
  bool honour_range_ = true;            // guarded by mutex_
  std::vector<HttpFault> faults_;       // guarded by mutex_
  std::vector<HttpRequest> requests_;   // guarded by mutex_
  std::vector<std::thread> workers_;    // guarded by mutex_; joined by the destructor

  std::thread acceptor_;
};

// A port on 127.0.0.1 that nobody listens on (bound, then released), for refusing proxies and
// unreachable servers.
int ClosedLocalPort();

}  // namespace testsupport
