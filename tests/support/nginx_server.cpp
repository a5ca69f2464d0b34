/*
 * Runs one nginx child process per NginxServer and reads its traffic back from the access log. The
 * constructor picks a port and calls Start, which writes the configuration, forks, and polls the
 * pid file until nginx serves or has ended. A positive pid_ is the sign of a running server: Start
 * sets it on success and Stop resets it to -1. Configuration, pid file and logs all live in dir_,
 * which is how Start, Requests and ErrorLog find what nginx wrote.
 */
#include "support/nginx_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/http_server.h"

namespace testsupport {

namespace {

// Each attempt may use the full start timeout, so a constructor whose starts all hang blocks for
// about 5 x 30 = 150 seconds.
constexpr int kStartAttempts = 5;
constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kStopTimeout = std::chrono::seconds(10);

// The access log's fields, tab-separated and logged unescaped so that header values read back as
// they were sent. An empty variable is logged as "-".
constexpr char kLogFormat[] =
    "$status\\t$request\\t$http_range\\t$http_if_none_match\\t$http_if_modified_since\\t"
    "$http_user_agent\\t$body_bytes_sent\\t$http_if_range";

std::string Dash(const std::string& field) { return field == "-" ? std::string() : field; }

// Keeps empty fields and returns one field more than there are tabs: a, tab, tab, b gives "a", ""
// and "b", and an empty line gives one empty field. Requests() relies on this when it counts
// fields.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Reaps the child once it has ended, so it returns true only once for a child; a second call gets
// an error from waitpid and returns false. After true the pid must not be signalled, since the
// kernel may reuse it.
bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::string NginxProgram() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

NginxServer::NginxServer(std::string root, NginxOptions options)
    : root_(std::move(root)), options_(std::move(options)) {
  if (NginxProgram().empty()) {
    error_ = "nginx is not installed (scripts/setup.sh installs it)";
    return;
  }
  if (!MakeDirs(dir_ / "temp")) {
    error_ = "cannot make " + dir_ / "temp";
    return;
  }
  // The port comes from the kernel, but another program may take it before nginx binds it: then
  // nginx gives up, and another port is tried.
  for (int attempt = 0; attempt < kStartAttempts && pid_ < 0; ++attempt) {
    // A port of 0 or less uses up an attempt without a start. port_ is set only after Start
    // succeeded, so it stays 0 when no attempt did.
    int port = ClosedLocalPort();
    if (port > 0 && Start(port)) port_ = port;
  }
}

// The body runs before the members are destroyed, so nginx has ended by the time dir_ goes.
NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::url() const {
  // Must stay the same test as in Configuration(), or the scheme would not match the listen line.
  // A certificate without a key, or the reverse, gives plain HTTP.
  bool tls = !options_.tls_certificate.empty() && !options_.tls_key.empty();
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string NginxServer::Configuration(int port) const {
  const std::string& d = dir_.path();
  const bool tls = !options_.tls_certificate.empty() && !options_.tls_key.empty();
  std::string listen = "    listen 127.0.0.1:" + std::to_string(port) + (tls ? " ssl" : "") + ";\n";
  if (tls) {
    listen += "    ssl_certificate " + options_.tls_certificate + ";\n";
    listen += "    ssl_certificate_key " + options_.tls_key + ";\n";
  }
  std::string rate;
  if (options_.limit_rate > 0)
    rate = "    limit_rate " + std::to_string(options_.limit_rate) + ";\n";
  // One process in the foreground: nothing to daemonise, no workers to switch users for, and the
  // process the test started is the one that serves.
  return "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid " +
         d +
         "/nginx.pid;\n"
         "error_log " +
         d +
         "/error.log info;\n"
         "events { worker_connections 256; }\n"
         "http {\n"
         "  log_format tests escape=none '" +
         kLogFormat +
         "';\n"
         "  access_log " +
         d +
         "/access.log tests;\n"
         "  client_body_temp_path " +
         d +
         "/temp/client_body;\n"
         "  proxy_temp_path " +
         d +
         "/temp/proxy;\n"
         "  fastcgi_temp_path " +
         d +
         "/temp/fastcgi;\n"
         "  uwsgi_temp_path " +
         d +
         "/temp/uwsgi;\n"
         "  scgi_temp_path " +
         d +
         "/temp/scgi;\n"
         "  default_type application/octet-stream;\n"
         "  sendfile on;\n"
         "  server {\n" +
         listen + rate + "    root " + root_ + ";\n" + options_.server_directives +
         "\n"
         "  }\n"
         "}\n";
}

bool NginxServer::Start(int port) {
  const std::string conf = dir_ / "nginx.conf";
  const std::string pid_file = dir_ / "nginx.pid";
  if (!WriteFile(conf, Configuration(port))) {
    error_ = "cannot write " + conf;
    return false;
  }
  // A pid file left by an earlier attempt could otherwise pass for this child's if the kernel
  // handed out the same pid again.
  unlink(pid_file.c_str());
  // These strings are built before the fork, so that the child has nothing to allocate before
  // execl; allocating there is not guaranteed to work when the parent has several threads.
  const std::string program = NginxProgram();
  const std::string prefix = dir_.path() + "/";
  const std::string error_log = dir_ / "error.log";
  const std::string output = dir_ / "output.log";
  pid_t pid = fork();
  if (pid < 0) {
    error_ = "fork failed";
    return false;
  }
  if (pid == 0) {
    // In a process group of its own, nginx does not get the Ctrl-C that a terminal sends to the
    // test's group.
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // -e: the error log before the configuration is read, so that nginx never opens its
    // system-wide default log.
    execl(program.c_str(), program.c_str(), "-p", prefix.c_str(), "-c", conf.c_str(), "-e",
          error_log.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl failed. _exit skips the exit handlers and unflushed output buffers
    // copied from the test process, and the parent then sees a child that ended at start.
    _exit(127);
  }
  // nginx writes its pid file only after it has bound its port: from then on it answers.
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Comparing the whole text, newline included, turns down a half-written file: child 4711 must
    // have written "4711" and a newline.
    if (ReadFile(pid_file) == std::to_string(pid) + "\n") {
      pid_ = pid;
      error_.clear();
      return true;
    }
    // Exited has already reaped the child here, so there is nothing to kill, and pid_ stays
    // negative so that the constructor tries again.
    if (Exited(pid)) {
      error_ = "nginx ended at start:\n" + ReadFile(error_log) + ReadFile(output);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The blocking wait after SIGKILL leaves no zombie behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  error_ = "nginx did not start in time:\n" + ReadFile(error_log);
  return false;
}

void NginxServer::Stop() {
  // Makes a second Stop, or the destructor after an explicit one, do nothing. The logs stay in
  // dir_, so Requests() still works after a stop.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);  // fast shutdown: open connections are closed at once
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  bool gone = false;
  // The result is kept in gone because Exited must not be asked again after it returned true.
  while (!(gone = Exited(pid_)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!gone) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

std::vector<NginxRequest> NginxServer::Requests() const {
  std::vector<NginxRequest> requests;
  for (const std::string& line : SplitLines(ReadFile(dir_ / "access.log"))) {
    std::vector<std::string> f = SplitTabs(line);
    // Skips a line that does not split into exactly eight fields, such as one caught half-written
    // or one with a tab in a header value.
    if (f.size() != 8) continue;
    NginxRequest r;
    r.status = atoi(f[0].c_str());
    // "GET /path?query HTTP/1.1"
    const std::string& request = f[1];
    // "GET /a.zip?v=2 HTTP/1.1" gives method GET, target /a.zip?v=2, path /a.zip and query v=2.
    // Without any blank the whole text becomes the method and the path stays empty.
    size_t blank = request.find(' ');
    r.method = request.substr(0, blank);
    std::string target;
    if (blank != std::string::npos) {
      size_t end = request.find(' ', blank + 1);
      target =
          request.substr(blank + 1, end == std::string::npos ? std::string::npos : end - blank - 1);
    }
    size_t question = target.find('?');
    r.path = target.substr(0, question);
    if (question != std::string::npos) r.query = target.substr(question + 1);
    r.range = Dash(f[2]);
    r.if_none_match = Dash(f[3]);
    r.if_modified_since = Dash(f[4]);
    r.user_agent = Dash(f[5]);
    r.body_bytes = strtoull(f[6].c_str(), nullptr, 10);
    r.if_range = Dash(f[7]);
    requests.push_back(r);
  }
  return requests;
}

// Rereads the whole log every 5 ms. On timeout it returns the shorter list, so callers must check
// the size; a timeout of 0 reads once.
std::vector<NginxRequest> NginxServer::WaitForRequests(size_t count, int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<NginxRequest> requests = Requests();
  while (requests.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    requests = Requests();
  }
  return requests;
}

std::vector<std::string> NginxServer::RequestedPaths() const {
  std::vector<std::string> paths;
  for (const NginxRequest& r : Requests()) paths.push_back(r.path);
  return paths;
}

std::string NginxServer::ErrorLog() const { return ReadFile(dir_ / "error.log"); }

}  // namespace testsupport
