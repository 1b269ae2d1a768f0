/*
 * Runs a loopback HTTP/1.x test server whose behaviour each route's HttpResponse controls, and
 * also starts openssl s_server with a self-signed certificate. The constructor binds a
 * kernel-chosen port and starts AcceptLoop on its own thread. Each accepted socket gets a detached
 * thread that runs ServeConnection, which calls ServeRequest until it returns false. Routes,
 * recorded requests, open descriptors and the answering and active counts are shared under lock_.
 * stopping_ is polled by the accept, read, send and sleep loops so that Stop can end them, and the
 * destructor waits on idle_ for every connection thread to finish.
 */
#include "tools/loopback/HttpTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/base/Spawn.h"
#include "platform/base/Text.h"

namespace orvtest {

namespace {

// Folds ASCII case byte by byte. Strings of different lengths never match, so "Host" matches
// "HOST" but not "Host ".
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Supplies the reason phrase when the response sets none. A status not listed here, such as 418,
// gets the generic "Status".
std::string ReasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

// Scans in arrival order, so when two headers share a name the first one's value wins.
std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& h : headers)
    if (EqualsIgnoreCase(h.first, name)) return h.second;
  return {};
}

std::string GzipEncode(const std::string& bytes) {
  z_stream zs{};
  // windowBits 31 (15 plus 16) asks zlib for a gzip header and trailer rather than the zlib
  // wrapper.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out;
  // The buffer is sized from deflateBound plus spare bytes so that one Z_FINISH call can end the
  // stream. Any other result is thrown below.
  out.resize(deflateBound(&zs, bytes.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  // total_out is the compressed length, and trimming to it drops the unused tail of the
  // bound-sized buffer.
  out.resize(zs.total_out);
  return out;
}

std::function<bool(std::string&)> GzipBombStream(unsigned long long inflatedBytes) {
  // A full flush makes every block independent of what came before, so one
  // compressed megabyte of zeros can be repeated as often as needed.
  constexpr std::size_t kBlock = 1 << 20;
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  std::string zeros(kBlock, '\0');
  std::string header, block;
  std::string buf(64 * 1024, '\0');
  // Feeds n bytes with the given flush mode and drains the output 64 KiB at a time. A completely
  // filled buffer means deflate may hold more output, so the loop repeats until a call leaves
  // room.
  auto run = [&](const char* in, std::size_t n, int flush, std::string& out) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    zs.avail_in = static_cast<uInt>(n);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf.data());
      zs.avail_out = static_cast<uInt>(buf.size());
      deflate(&zs, flush);
      out.append(buf.data(), buf.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  run(nullptr, 0, Z_FULL_FLUSH, header);  // gzip header
  run(zeros.data(), zeros.size(), Z_FULL_FLUSH, block);
  std::string second;
  run(zeros.data(), zeros.size(), Z_FULL_FLUSH, second);
  deflateEnd(&zs);
  // The first block may still differ from the rest; send the first once and
  // repeat the steady one. The stream never ends properly: the reader must stop.
  auto blocks = std::make_shared<unsigned long long>((inflatedBytes + kBlock - 1) / kBlock);
  // The pieces live in shared_ptrs, so every copy of the returned closure shares one countdown.
  // For example, inflatedBytes 2,500,000 rounds up to 3 blocks, and the client inflates 3,145,728
  // zero bytes (first, steady, steady) before the closure returns false.
  auto first = std::make_shared<std::string>(header + block);
  auto steady = std::make_shared<std::string>(second);
  auto sentFirst = std::make_shared<bool>(false);
  return [=](std::string& piece) {
    // With inflatedBytes 0 the first call already returns false, so not even the gzip header is
    // sent.
    if (*blocks == 0) return false;
    --*blocks;
    if (!*sentFirst) {
      *sentFirst = true;
      piece = *first;
    } else {
      piece = *steady;
    }
    return true;
  };
}

HttpTestServer::HttpTestServer(const std::string& address) : address_(address) {
  // The address must be a dotted IPv4 literal for inet_pton. Port 0 lets the kernel pick a free
  // port, which getsockname then reads back into port_.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("bind/listen on " + address_);
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The accept thread is started last, so AcceptLoop only ever sees a bound socket and a set
  // port_.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  Stop();
  std::unique_lock<std::mutex> g(lock_);
  // Detached connection threads still use this object after Stop, so destruction waits until each
  // one has decremented activeConnections_ and notified idle_.
  idle_.wait(g, [this] { return activeConnections_ == 0; });
}

void HttpTestServer::Stop() {
  // exchange makes Stop idempotent: a second call, including the one from the destructor, returns
  // at once.
  if (stopping_.exchange(true)) return;
  ::shutdown(listenFd_, SHUT_RDWR);
  // The accept thread is joined before the listening descriptor is closed, so accept4 never runs
  // on a closed descriptor.
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listenFd_);
  std::lock_guard<std::mutex> g(lock_);
  // shutdown rather than close wakes any recv or send blocked in a connection thread. Each thread
  // still closes its own descriptor when it leaves.
  for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
}

std::string HttpTestServer::Url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + path;
}

void HttpTestServer::Route(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> g(lock_);
  // Registering a path again replaces its handler. A request already dispatched keeps the handler
  // copy it took.
  routes_[path] = std::move(handler);
}

void HttpTestServer::Serve(const std::string& path, const std::string& body, const std::string& contentType) {
  Route(path, [body, contentType](const HttpRequest&) {
    HttpResponse r;
    r.body = body;
    r.headers.push_back({"Content-Type", contentType});
    return r;
  });
}

std::vector<HttpRequest> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

std::size_t HttpTestServer::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> g(lock_);
  std::size_t n = 0;
  for (const auto& r : requests_) {
    // The path is cut at the first '?', so "/feed?x=1" counts toward "/feed". A target without '?'
    // is compared whole.
    std::string p = r.target.substr(0, r.target.find('?'));
    if (p == path) ++n;
  }
  return n;
}

void HttpTestServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 100 ms timeout lets the loop notice stopping_ even when no client connects.
    int rc = ::poll(&p, 1, 100);
    if (rc <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> g(lock_);
      // This check is repeated under the lock, so a socket accepted while Stop runs is closed here
      // instead of being added after Stop has shut down openFds_.
      if (stopping_) {
        ::close(fd);
        break;
      }
      // answering_ counts connections just accepted or with a request not yet handled. With a
      // limit of 2 and two handlers running, a third connection is refused.
      if (maxConnections_ > 0 && answering_ >= maxConnections_) {
        // Refused: closed before anything is read or sent.
        ++refused_;
        ::close(fd);
        continue;
      }
      ++answering_;
      ++activeConnections_;
      ++connections_;
      peakConnections_ = std::max(peakConnections_.load(), static_cast<std::size_t>(activeConnections_));
      // A response's pieces go out at once (no wait for the client's
      // delayed acknowledgement on a kept connection).
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The descriptor is recorded so that Stop can shut it down. The connection thread removes it
      // under the same lock before closing it.
      openFds_.push_back(fd);
    }
    std::thread([this, fd] {
      ServeConnection(fd);
      std::lock_guard<std::mutex> g(lock_);
      openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
      ::close(fd);
      --activeConnections_;
      idle_.notify_all();
    }).detach();
  }
}

void HttpTestServer::ServeConnection(int fd) {
  std::string pending;
  // After the first handled request ServeRequest clears the flag and sets it again only once a new
  // head is parsed. So only a connection that ends before its request is handled still owes the
  // decrement below.
  bool answering = true;  // counted at the accept
  while (ServeRequest(fd, pending, answering)) {
  }
  if (answering) {
    std::lock_guard<std::mutex> g(lock_);
    --answering_;
  }
}

bool HttpTestServer::ServeRequest(int fd, std::string& pending, bool& answering) {
  // Waits in slices of at most 10 ms, so Stop cuts a stall or a trickle short.
  auto sleepFor = [this](int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
  };
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. The lambda gives false on
  // stop, on error or on a zero-byte write.
  auto sendAll = [this, fd](const char* data, std::size_t n) {
    while (n > 0) {
      if (stopping_) return false;
      ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  };

  // Read the request head.
  std::string head;
  // Bytes read past the previous request's head on a kept connection start this request's head.
  head.swap(pending);
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
    // A head longer than 64 KiB, or a stop, ends the connection without a response.
    if (stopping_ || head.size() > 64 * 1024) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) return false;
    head.append(buf, static_cast<std::size_t>(r));
  }
  {
    std::size_t end = head.find("\r\n\r\n");
    // The CRLF end is preferred. For example, "GET / HTTP/1.1\r\n\r\nXY" finds it at 14, so end is
    // 18 and "XY" stays pending.
    end = end == std::string::npos ? head.find("\n\n") + 2 : end + 4;
    pending = head.substr(end);
    head.resize(end);
  }

  HttpRequest req;
  std::size_t pos = 0;
  auto nextLine = [&](std::string& line) {
    std::size_t e = head.find('\n', pos);
    if (e == std::string::npos) return false;
    line = head.substr(pos, e - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = e + 1;
    return true;
  };
  std::string line;
  if (!nextLine(line)) return false;
  {
    // The method runs to the first space and the version follows the last one, so a target
    // containing spaces stays whole. A line with a single space fails the check below.
    std::size_t a = line.find(' ');
    std::size_t b = line.rfind(' ');
    if (a == std::string::npos || b == a) return false;
    req.method = line.substr(0, a);
    req.target = line.substr(a + 1, b - a - 1);
    req.version = line.substr(b + 1);
  }
  // Header lines without a colon are skipped, and the first blank line ends the head.
  while (nextLine(line) && !line.empty()) {
    std::size_t c = line.find(':');
    if (c == std::string::npos) continue;
    req.headers.push_back({plat::Trim(line.substr(0, c), plat::IsXmlSpace), plat::Trim(line.substr(c + 1), plat::IsXmlSpace)});
  }

  Handler handler;
  {
    std::lock_guard<std::mutex> g(lock_);
    // A kept connection's next request counts as being answered again once its head is parsed.
    if (!answering) {
      ++answering_;
      answering = true;
    }
    // Every parsed request is recorded, including one that gets the 404 below. The handler is
    // copied out so that it runs without the lock.
    requests_.push_back(req);
    auto it = routes_.find(req.target.substr(0, req.target.find('?')));
    if (it != routes_.end()) handler = it->second;
  }
  HttpResponse resp;
  if (handler) {
    resp = handler(req);
  } else {
    resp.status = 404;
    resp.body = "not found";
  }
  {
    // Answered: from here on a new connection is no longer refused.
    std::lock_guard<std::mutex> g(lock_);
    // The count drops before any byte is written, so a slow or stalled body does not count against
    // the connection limit.
    --answering_;
    answering = false;
  }

  std::string body = resp.body;
  // Only a plain body is compressed here. A rawBody or a stream is sent as given, with only the
  // Content-Encoding header added.
  if (resp.gzip && !resp.rawBody && !resp.stream) body = GzipEncode(body);

  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                    (resp.reason.empty() ? ReasonFor(resp.status) : resp.reason) + "\r\n";
  for (const auto& h : resp.headers) out += h.first + ": " + h.second + "\r\n";
  if (resp.gzip) out += "Content-Encoding: gzip\r\n";
  // Chunked takes precedence over Content-Length. A stream without chunked gets no length at all,
  // so the connection close marks its end.
  if (resp.chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else if (resp.sendContentLength && !resp.stream) {
    // declaredLength may differ from the body on purpose, for example announcing 100 bytes for a
    // 10-byte body.
    long long len = resp.declaredLength >= 0 ? resp.declaredLength : static_cast<long long>(body.size());
    out += "Content-Length: " + std::to_string(len) + "\r\n";
  }
  // The client's wish for the connection, and whether this response allows
  // keeping it.
  bool keep = keepAlive_ && !resp.stream && resp.closeAfter == static_cast<std::size_t>(-1) &&
              (resp.chunked || (resp.sendContentLength && resp.declaredLength < 0));
  // The connection is kept only when the client can find the body's end. The last Connection
  // header counts: HTTP/1.1 keeps unless it names close, and HTTP/1.0 keeps only when it names
  // keep-alive.
  if (keep) {
    std::string connection;
    for (const auto& h : req.headers) {
      std::string name = h.first;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "connection") {
        connection = h.second;
        for (char& c : connection) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    keep = req.version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                     : connection.find("keep-alive") != std::string::npos;
  }
  out += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  // The default SIZE_MAX never cuts, and 0 sends nothing. A value of 10 sends the first 10 bytes
  // of the status line and then closes.
  if (resp.closeInHeadAfter < out.size()) {
    // Cut on purpose: the head (or nothing of it) and no body.
    sendAll(out.data(), resp.closeInHeadAfter);
    return false;
  }
  if (!sendAll(out.data(), out.size())) return false;
  // A HEAD request gets the head only, even when a body is set.
  if (req.method == "HEAD") return keep;

  if (resp.stallBeforeBodyMs > 0) sleepFor(resp.stallBeforeBodyMs);

  // In chunked mode each piece is framed as its hex size, CRLF, the data and CRLF. For example, 26
  // bytes are preceded by "1a\r\n".
  auto sendPiece = [&](const char* data, std::size_t n) {
    if (resp.chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      if (!sendAll(size, std::strlen(size))) return false;
      if (!sendAll(data, n)) return false;
      return sendAll("\r\n", 2);
    }
    return sendAll(data, n);
  };

  std::size_t sent = 0;
  if (resp.stream) {
    std::string piece;
    while (!stopping_ && resp.stream(piece)) {
      if (!sendPiece(piece.data(), piece.size())) return false;
      sent += piece.size();
      // closeAfter is checked only after whole pieces, so the cut lands on a piece boundary and
      // may fall past closeAfter bytes.
      if (sent >= resp.closeAfter) return false;
      if (resp.trickleDelayMs > 0) sleepFor(resp.trickleDelayMs);
    }
  } else {
    std::size_t limit = std::min(body.size(), resp.closeAfter);
    // While trickling, a trickleBytes of 0 is treated as 1. Without trickling the whole limit goes
    // out in one piece, and an empty body gets step 1 while the loop never runs.
    std::size_t step = resp.trickleDelayMs > 0 ? std::max<std::size_t>(1, resp.trickleBytes) : (limit ? limit : 1);
    while (sent < limit) {
      std::size_t n = std::min(step, limit - sent);
      if (!sendPiece(body.data() + sent, n)) return false;
      sent += n;
      if (resp.trickleDelayMs > 0 && sent < limit) sleepFor(resp.trickleDelayMs);
    }
    if (limit < body.size()) return false;  // closed mid-body on purpose
  }
  // The terminating zero-size chunk follows only a body that was sent whole.
  if (resp.chunked && !sendAll("0\r\n\r\n", 5)) return false;
  return keep;
}

}  // namespace orvtest

namespace orvtest {

namespace {

// Binds loopback port 0 and reads back the kernel's choice before closing. Returns 0 when bind or
// getsockname fails.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// A successful connect, closed at once, shows that something is listening on the port.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Every failure returns early and leaves port_ at 0.
SelfSignedTlsServer::SelfSignedTlsServer(const std::string& folder, const std::string& answers) {
  std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                     "' -days 1 -subj /CN=127.0.0.1 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return;
  int port = FreeLoopbackPort();
  if (port == 0) return;
  plat::SpawnOptions quiet;
  quiet.quiet = true;
  int pid = 0;
  std::vector<std::string> args = {"openssl", "s_server", "-accept", std::to_string(port), "-cert", cert,
                                   "-key",    key,        answers.empty() ? "-www" : "-HTTP", "-quiet"};
  if (!answers.empty()) {
    // -HTTP reads the files from the current folder.
    std::string command = "cd '" + answers + "' && exec";
    for (const std::string& a : args) command += " '" + a + "'";
    args = {"sh", "-c", command};
  }
  if (plat::SpawnProcess(args, quiet, &pid) != 0) return;
  pid_ = pid;
  // Tries up to 100 times, 50 ms apart, which is about five seconds. If it never accepts, pid_ is
  // still set, so the destructor ends the process while port_ stays 0.
  for (int i = 0; i < 100; ++i) {
    if (Accepts(port)) {
      port_ = port;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SelfSignedTlsServer::~SelfSignedTlsServer() {
  if (pid_ > 0) {
    // waitpid reaps the terminated child so that no zombie is left.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace orvtest
