/*
 * Serves one folder over loopback TCP with an accepting thread and one thread per connection,
 * which answers a single request and closes. Serve reads the request head, logs the request, picks
 * the first matching fault, opens the file and sends a normal or a deliberately broken answer. The
 * mutex covers the log, the faults, the range switch and the worker list, and is not held during
 * socket traffic. Waits on sockets also watch the stop pipe; the destructor's one byte is never
 * read from it, so it wakes all threads, which are joined before the shared descriptors are
 * closed.
 */
#include "support/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

namespace testsupport {

namespace {

// Decodes in one pass: "a%20b" becomes "a b", and "%2520" becomes "%20", not a blank. A "%"
// without two hex digits after it is copied as it stands, and so is "+".
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    bool escape = text[i] == '%' && i + 2 < text.size() &&
                  isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                  isxdigit(static_cast<unsigned char>(text[i + 2]));
    if (escape) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

constexpr size_t kMaxRequestHead = 64 * 1024;
constexpr size_t kSendChunk = 64 * 1024;
const char kNotFoundPage[] = "<html><body><h1>404 Not Found</h1></body></html>\n";

// Closes its descriptor when it goes away.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same number twice, and by then another thread's connection may have
  // been given it.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits until fd is ready for events or the server is stopping; false when stopping or on error.
bool WaitFor(int fd, short events, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int n = poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Looked at before fd, so stopping wins when both are ready. A hang-up or error on fd counts
    // as ready below; the caller's next recv or send then reports it.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

bool SendAll(int fd, const char* data, size_t size, int stop_fd) {
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT, stop_fd)) return false;
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
    // end the test process. MSG_DONTWAIT keeps a full socket buffer from blocking here, where the
    // stop pipe would go unnoticed.
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool SendText(int fd, const std::string& text, int stop_fd) {
  return SendAll(fd, text.data(), text.size(), stop_fd);
}

// Reads up to the blank line that ends the request head. False when the client went away first.
bool ReadHead(int fd, int stop_fd, std::string* head) {
  char chunk[4096];
  // Searches all the text so far, so a blank line split over two reads is found. Bytes that came
  // after it stay in head.
  while (head->find("\r\n\r\n") == std::string::npos) {
    // Checked before each read, so head can pass the limit by at most one chunk.
    if (head->size() > kMaxRequestHead) return false;
    if (!WaitFor(fd, POLLIN, stop_fd)) return false;
    ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return false;
    head->append(chunk, static_cast<size_t>(got));
  }
  return true;
}

// Holds the connection open without sending until the client closes it or the server stops.
void Stall(int fd, int stop_fd) {
  char sink[4096];
  while (WaitFor(fd, POLLIN, stop_fd)) {
    // Incoming bytes are read and dropped; left in the socket, they would make every further poll
    // return at once.
    ssize_t got = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
  }
}

// Starts after the request line and stops at the blank line. Names match in any letter case, the
// first match wins, and a missing header and an empty one both give "".
std::string HeaderValue(const std::string& head, const char* name) {
  size_t name_len = strlen(name);
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t line_start = pos + 2;
    size_t line_end = head.find("\r\n", line_start);
    if (line_end == std::string::npos || line_end == line_start) break;
    std::string line = head.substr(line_start, line_end - line_start);
    // The colon must follow the name directly, so that "Range" does not match a longer name that
    // begins with it.
    if (line.size() > name_len && line[name_len] == ':' &&
        strncasecmp(line.c_str(), name, name_len) == 0) {
      size_t v = name_len + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    pos = line_end;
  }
  return "";
}

// "bytes=N-" or "bytes=N-M"; false for anything else (which is then ignored, as servers do).
bool ParseRange(const std::string& value, unsigned long long* first, unsigned long long* last,
                bool* open_ended) {
  if (value.compare(0, 6, "bytes=") != 0) return false;
  const char* p = value.c_str() + 6;
  // Checked by hand because strtoull would also take leading blanks and a sign. "bytes=5-9" gives
  // 5 and 9; "bytes=-5", "bytes=9-5" and "bytes=0-1,4-5" are refused. The outputs may already be
  // written when this returns false.
  if (*p < '0' || *p > '9') return false;
  char* end = nullptr;
  *first = strtoull(p, &end, 10);
  if (*end != '-') return false;
  p = end + 1;
  if (*p == '\0') {
    *open_ended = true;
    return true;
  }
  if (*p < '0' || *p > '9') return false;
  *last = strtoull(p, &end, 10);
  *open_ended = false;
  return *end == '\0' && *last >= *first;
}

// extra is either empty or whole header lines, each with its own CRLF, since the next header is
// appended directly to it.
std::string StatusHead(const char* status, unsigned long long length, const std::string& extra) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(length) +
         "\r\nContent-Type: application/octet-stream\r\n" + extra + "Connection: close\r\n\r\n";
}

}  // namespace

HttpServer::HttpServer(std::string root) : root_(std::move(root)) {
  // An early return here or below leaves listen_fd_ at -1 and no thread started, so ok() is false
  // and the destructor copes with what there is.
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so servers running side by side do not collide;
  // getsockname then reads back which one it was.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return;
  }
  port_ = ntohs(address.sin_port);
  listen_fd_ = fd;
  // Started last, because AcceptLoop uses listen_fd_ and the stop pipe at once.
  acceptor_ = std::thread(&HttpServer::AcceptLoop, this);
}

HttpServer::~HttpServer() {
  if (stop_pipe_[1] >= 0) {
    char byte = 1;
    ssize_t ignored = write(stop_pipe_[1], &byte, 1);
    (void)ignored;
  }
  // The acceptor goes first: after this join no worker can be added, so the list taken below is
  // complete.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Moved out so that the joins run without the lock; a worker may still need mutex_ in Serve,
    // and joining it while holding the mutex would deadlock.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int fd : stop_pipe_) {
    if (fd >= 0) close(fd);
  }
}

std::string HttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

void HttpServer::SetHonourRange(bool honour) {
  std::lock_guard<std::mutex> guard(mutex_);
  honour_range_ = honour;
}

void HttpServer::AddFault(const HttpFault& fault) {
  std::lock_guard<std::mutex> guard(mutex_);
  faults_.push_back(fault);
}

std::vector<HttpRequest> HttpServer::Requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // A copy, so the caller can walk it while requests go on arriving. A request is logged before
  // its answer is sent, so a client that has its answer finds its request here.
  return requests_;
}

void HttpServer::AcceptLoop() {
  while (WaitFor(listen_fd_, POLLIN, stop_pipe_[0])) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept goes back to waiting instead of ending the server.
    if (fd < 0) continue;
    std::lock_guard<std::mutex> guard(mutex_);
    // Finished threads stay in the list until the destructor joins them.
    workers_.emplace_back(&HttpServer::Serve, this, fd);
  }
}

void HttpServer::Serve(int raw_fd) {
  // Owns the socket from here on, so every return below also closes the connection.
  Fd fd(raw_fd);
  const int stop = stop_pipe_[0];
  std::string head;
  if (!ReadHead(fd.get(), stop, &head)) return;

  HttpRequest request;
  request.line = head.substr(0, head.find("\r\n"));
  size_t sp1 = request.line.find(' ');
  // For "GET /a?b=1 HTTP/1.1" the blanks are at 3 and 10, which gives the target "/a?b=1", path
  // "/a" and query "b=1". Without a second blank the target is empty and opens no file.
  size_t sp2 = sp1 == std::string::npos ? sp1 : request.line.find(' ', sp1 + 1);
  std::string method = request.line.substr(0, sp1);
  std::string target =
      sp2 == std::string::npos ? "" : request.line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t question = target.find('?');
  request.path = target.substr(0, question);
  request.query = question == std::string::npos ? "" : target.substr(question + 1);
  request.range = HeaderValue(head, "Range");
  request.if_range = HeaderValue(head, "If-Range");

  HttpFault::Kind fault = HttpFault::kNone;
  size_t fault_bytes = 0;
  bool honour_range;
  {
    // Logging, reading the switch and using up a fault share one lock, so two requests at the same
    // time cannot both take a fault's last use.
    std::lock_guard<std::mutex> guard(mutex_);
    requests_.push_back(request);
    honour_range = honour_range_;
    for (HttpFault& f : faults_) {
      // The path is compared as sent, with its percent escapes: "my app" does not match
      // "/my%20app". A times of 0 is used up; a negative one is never counted down.
      if (f.kind == HttpFault::kNone || f.times == 0 ||
          request.path.find(f.path_contains) == std::string::npos) {
        continue;
      }
      fault = f.kind;
      fault_bytes = f.bytes;
      if (f.times > 0) --f.times;
      break;
    }
  }

  // This fault and the next come before the file is looked up, so they work for paths without a
  // file. The later ones, kNotFound aside, need a file that opens; otherwise the answer is the
  // 404.
  if (fault == HttpFault::kSilent) {
    Stall(fd.get(), stop);
    return;
  }
  if (fault == HttpFault::kGarbage) {
    SendText(fd.get(), "\x01\x02garbage, not HTTP at all\r\n\r\nmore garbage\n", stop);
    return;
  }

  bool head_only = method == "HEAD";
  // The file's name as a real server finds it: percent escapes decoded (a name may hold blanks).
  const std::string file_path = PercentDecoded(request.path);
  // Tested after decoding, so "%2e%2e" counts as "..". The added slashes catch a ".." at the very
  // end, while a name such as "..a" passes. A NUL is refused because c_str() would be cut short
  // there and open another name.
  bool safe_path = !file_path.empty() && file_path[0] == '/' &&
                   file_path.find('\0') == std::string::npos &&
                   ("/" + file_path + "/").find("/../") == std::string::npos;
  int file_fd = -1;
  struct stat st {};
  if (fault != HttpFault::kNotFound && safe_path && (method == "GET" || head_only)) {
    file_fd = open((root_ + file_path).c_str(), O_RDONLY | O_CLOEXEC);
    // A folder can be opened read-only too, so the kind is checked; st also supplies the size used
    // below.
    if (file_fd >= 0 && (fstat(file_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(file_fd);
      file_fd = -1;
    }
  }
  if (file_fd < 0) {
    std::string reply = std::string("HTTP/1.1 404 Not Found\r\nContent-Length: ") +
                        std::to_string(sizeof kNotFoundPage - 1) +
                        "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
    if (!head_only) reply += kNotFoundPage;
    SendText(fd.get(), reply, stop);
    return;
  }
  Fd file(file_fd);

  if (fault == HttpFault::kEndless) {
    // Without a Content-Length the body lasts until the connection closes, so the client cannot
    // tell where the file ends and the filler begins.
    if (!SendText(fd.get(), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", stop)) return;
    std::vector<char> chunk(kSendChunk);
    ssize_t got;
    while ((got = read(file.get(), chunk.data(), chunk.size())) > 0) {
      if (!SendAll(fd.get(), chunk.data(), static_cast<size_t>(got), stop)) return;
    }
    std::fill(chunk.begin(), chunk.end(), 'x');
    // Ends only when a send fails, because the client left or the server is stopping.
    while (SendAll(fd.get(), chunk.data(), chunk.size(), stop)) {
    }
    return;
  }

  if (fault == HttpFault::kLyingLength) {
    // The whole file follows whatever length was announced: with bytes 10, a 100-byte file still
    // sends 100; with bytes 200, the connection closes 100 short.
    if (!SendText(fd.get(), StatusHead("200 OK", fault_bytes, ""), stop)) return;
    std::vector<char> chunk(kSendChunk);
    ssize_t got;
    while ((got = read(file.get(), chunk.data(), chunk.size())) > 0) {
      if (!SendAll(fd.get(), chunk.data(), static_cast<size_t>(got), stop)) return;
    }
    return;
  }
  if (fault == HttpFault::kDrip) {
    if (!SendText(fd.get(), StatusHead("200 OK", static_cast<unsigned long long>(st.st_size), ""),
                  stop)) {
      return;
    }
    // At least 1, since a read into an empty buffer returns 0 and would end the body at once. The
    // buffer holds one second's share: 10 bytes at 2 a second take five rounds.
    const size_t per_second = std::max<size_t>(fault_bytes, 1);
    std::vector<char> chunk(per_second);
    ssize_t got;
    while ((got = read(file.get(), chunk.data(), chunk.size())) > 0) {
      if (!SendAll(fd.get(), chunk.data(), static_cast<size_t>(got), stop)) return;
      // A second's pause that a stopping server or a client that went away cuts short.
      pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stop, POLLIN, 0}};
      if (poll(fds, 2, 1000) != 0) {
        if (fds[1].revents != 0) return;
        char sink[4096];
        // Readable means the client closed, which ends the drip, or sent more bytes, which are
        // dropped and cut this pause short.
        if (recv(fd.get(), sink, sizeof sink, MSG_DONTWAIT) <= 0) return;
      }
    }
    return;
  }

  const unsigned long long size = static_cast<unsigned long long>(st.st_size);
  unsigned long long first = 0;
  // The empty file is set apart because 0 - 1 would wrap to a huge unsigned number.
  unsigned long long last = size == 0 ? 0 : size - 1;
  bool open_ended = true;
  std::string reply;
  // If-Range is only recorded and has no say in whether a range is honoured.
  if (honour_range && !request.range.empty() && ParseRange(request.range, &first, &last, &open_ended)) {
    // An empty file has no valid first byte, so every accepted range on it ends here.
    if (first >= size) {
      SendText(fd.get(),
               StatusHead("416 Range Not Satisfiable", 0,
                          "Content-Range: bytes */" + std::to_string(size) + "\r\n"),
               stop);
      return;
    }
    // A range past the end is cut to the file: for 100 bytes, "bytes=90-200" becomes 90 to 99, a
    // length of 10.
    if (open_ended || last >= size) last = size - 1;
    // Only the start moves, and not below 0: with bytes 10, a request from 50 is answered from 40.
    // Length, Content-Range and body all follow from the moved value.
    if (fault == HttpFault::kShiftedRange) first = first > fault_bytes ? first - fault_bytes : 0;
    reply = StatusHead("206 Partial Content", last - first + 1,
                       "Content-Range: bytes " + std::to_string(first) + "-" +
                           std::to_string(last) + "/" + std::to_string(size) + "\r\n");
  } else {
    // Set again because ParseRange may have written to them before it refused the header.
    first = 0;
    last = size == 0 ? 0 : size - 1;
    reply = StatusHead("200 OK", size, "");
  }
  if (!SendText(fd.get(), reply, stop) || head_only) return;

  unsigned long long remaining = size == 0 ? 0 : last - first + 1;
  unsigned long long limit = remaining;
  if (fault == HttpFault::kDropAfterBytes || fault == HttpFault::kStallAfterBytes) {
    // The head has already announced the full length: with 100 body bytes and bytes 30, the client
    // gets 30 and waits for 70. If bytes is not below the length, the whole body goes out.
    limit = std::min<unsigned long long>(remaining, fault_bytes);
  }
  std::vector<char> chunk(kSendChunk);
  off_t offset = static_cast<off_t>(first);
  while (limit > 0) {
    size_t want = static_cast<size_t>(std::min<unsigned long long>(limit, chunk.size()));
    ssize_t got = pread(file.get(), chunk.data(), want, offset);
    // A file that shrank or failed to read meanwhile ends the connection short of the announced
    // length.
    if (got <= 0) return;
    if (!SendAll(fd.get(), chunk.data(), static_cast<size_t>(got), stop)) return;
    offset += got;
    limit -= static_cast<unsigned long long>(got);
  }
  if (fault == HttpFault::kStallAfterBytes) Stall(fd.get(), stop);
  // kDropAfterBytes: returning closes the connection with the body unfinished.
}

// Binds to port 0, so the kernel picks a free port, and never calls listen, so nothing accepts
// there. Returns -1 if the socket, the bind or the name lookup fails.
int ClosedLocalPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace testsupport
