// Internet, connection and request handles over libcurl. Each request runs
// its own curl multi handle, driven by the calling thread inside
// HttpSendRequestW and InternetReadFile; a close from another thread wakes the
// driving thread, which then fails the call as cancelled.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/PercentEscape.h"
#include "platform/base/Text.h"
#include "platform/inet/Inet.h"
#include "platform/inet/InetUrl.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// Body bytes buffered ahead of the reader before the transfer is paused.
constexpr std::size_t kPendingHighWater = 256 * 1024;
constexpr long kMaxRedirects = 10;

// Stored in every handle object and checked by FindAs before any static_pointer_cast, so a handle
// of one kind is never treated as another.
enum class Kind { Internet, Connect, Request };

// Timeouts in milliseconds. A connect or request object copies its parent's Options when it is
// created, so setting a timeout on a parent afterwards does not reach handles already opened from
// it.
struct Options {
  DWORD connectTimeout = 60000;
  DWORD sendTimeout = 30000;
  DWORD receiveTimeout = 30000;
};

// Common base of the three handle objects, which the handle table holds by shared_ptr. closed is
// set by InternetCloseHandle and polled by Pump, so a close from another thread can stop a
// transfer that is in progress.
struct HandleObj {
  explicit HandleObj(Kind k) : kind(k) {}
  virtual ~HandleObj() = default;
  const Kind kind;
  std::mutex optionLock;  // guards opts, the proxy credentials and the callback
  Options opts;
  INTERNET_STATUS_CALLBACK callback = nullptr;
  std::uintptr_t context = 0;
  std::atomic<bool> closed{false};

  // Returns a copy taken under optionLock, so callers can read the timeouts without holding the
  // lock while a transfer runs.
  Options GetOptions() {
    std::lock_guard<std::mutex> g(optionLock);
    return opts;
  }
};

// What the requests of one internet session share, as the platform's
// library did: open connections per host (kept alive between requests),
// name look-ups and TLS sessions.
class SessionShare {
 public:
  // If curl_share_init fails, share_ stays null and StartSend attaches no share, so requests still
  // run without sharing. The lock callbacks are installed before any data kind is shared, so curl
  // never touches shared data unlocked.
  SessionShare() {
    share_ = curl_share_init();
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~SessionShare() {
    if (share_) curl_share_cleanup(share_);
  }
  // Copying is deleted because the share's user data is this object's address, which the lock
  // callbacks cast back.
  SessionShare(const SessionShare&) = delete;
  SessionShare& operator=(const SessionShare&) = delete;
  CURLSH* Get() const { return share_; }

 private:
  // Every lock is exclusive: the requested access kind is ignored and the one mutex for that
  // lock-data kind is taken.
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SessionShare*>(self)->locks_[Slot(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SessionShare*>(self)->locks_[Slot(data)].unlock();
  }
  // Maps a curl_lock_data value to a mutex. Values at or above kSlots fall into slot 0, which then
  // serves several kinds.
  static std::size_t Slot(curl_lock_data data) {
    const auto n = static_cast<std::size_t>(data);
    return n < kSlots ? n : 0;
  }
  static constexpr std::size_t kSlots = 16;
  CURLSH* share_ = nullptr;
  std::mutex locks_[kSlots];
};

// Root of a session, created by InternetOpenW. Connect objects hold it by shared_ptr, so its share
// outlives a close of the session handle while any request still uses it. Proxy user and password
// are written and read under optionLock.
struct InternetObj : HandleObj {
  InternetObj() : HandleObj(Kind::Internet) {}
  SessionShare share;
  std::string agent;
  DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;
  std::string proxyUser;
  std::string proxyPassword;
};

// Host, port and credentials for the requests opened on it. The host is kept as given and is
// lower-cased only for the cookie look-up.
struct ConnectObj : HandleObj {
  ConnectObj() : HandleObj(Kind::Connect) {}
  std::shared_ptr<InternetObj> internet;
  std::u16string host;
  INTERNET_PORT port = 0;
  std::string user;
  std::string password;
};

// Name and value of one line of the current response head, both trimmed by OnHeader.
struct ResponseHeader {
  std::string name;
  std::string value;
};

// Owns one curl multi handle for its whole life and a fresh easy handle per send. The transfer
// state below is used under io, and OnBody and OnHeader run inside curl_multi_perform on the
// thread that holds io.
struct RequestObj : HandleObj {
  RequestObj() : HandleObj(Kind::Request) { multi = curl_multi_init(); }
  // ResetTransfer runs first because the easy handle has to leave the multi handle before the
  // multi handle is cleaned up.
  ~RequestObj() override {
    ResetTransfer();
    if (multi) curl_multi_cleanup(multi);
  }

  // Returns the object to the not-sent state before a new send. The easy handle is removed from
  // the multi handle before cleanup, the header list is freed, and the body queue and response
  // fields are emptied. The request setup (verb, path, stored headers) is kept.
  void ResetTransfer() {
    if (easy) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    if (headerList) {
      curl_slist_free_all(headerList);
      headerList = nullptr;
    }
    pending.clear();
    pendingPos = 0;
    paused = false;
    done = false;
    result = CURLE_OK;
    status = 0;
    statusText.clear();
    headers.clear();
    headersComplete = false;
    headEnded = false;
    sent = false;
  }

  // Counts the bytes received but not yet read. pending holds them from pendingPos on, so pending
  // "abcdef" with pendingPos 4 gives 2.
  std::size_t Available() const { return pending.size() - pendingPos; }

  std::shared_ptr<ConnectObj> connect;
  std::string verb;
  std::string path;
  bool http10 = false;
  DWORD flags = 0;
  DWORD securityFlags = 0;
  std::vector<std::string> extraHeaders;
  // Filled by HttpSendRequestW directly, or built up by HttpSendRequestExW and InternetWriteFile.
  // curl is given a pointer into it, so it must not change while the transfer runs.
  std::string body;        // sent with the request
  // True between HttpSendRequestExW and HttpEndRequestW. InternetWriteFile is refused outside that
  // window.
  bool collectingBody = false;

  std::mutex io;  // one send or read at a time
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  bool sent = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  // Set by OnBody when it returned CURL_WRITEFUNC_PAUSE. Pump resumes the transfer only once the
  // reader has drained pending.
  bool paused = false;
  // Set by both callbacks and cleared by Pump, which uses it to restart its idle timer.
  bool activity = false;
  std::string pending;
  std::size_t pendingPos = 0;
  int status = 0;
  std::string statusText;
  std::vector<ResponseHeader> headers;
  // Set when a final response head has ended. Interim 1xx heads and followed redirects leave it
  // false because another head follows.
  bool headersComplete = false;
  // The blank line that ends the latest response's head has arrived.
  bool headEnded = false;
  // Records whether the current head has a Location header. With a 3xx status and auto-redirect
  // on, this tells OnHeader that curl will follow and that the head is not final.
  bool locationSeen = false;
  std::string url;
  // Handed to curl through CURLOPT_ERRORBUFFER, and curl writes its message text here.
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

// The handle table: handle values are increasing numbers, never reused, so a
// stale handle never reaches another object.
std::mutex g_tableLock;
// Keyed by the numeric handle value. Erasing an entry does not destroy the object while a call
// still holds its shared_ptr.
std::unordered_map<std::uintptr_t, std::shared_ptr<HandleObj>> g_table;
// First handle value. Each new handle is 4 above the previous one, giving 0x1000, 0x1004, 0x1008
// and so on.
std::uintptr_t g_nextHandle = 0x1000;

// Takes a value and advances the counter under the table lock, so two threads never get the same
// handle.
HINTERNET AddHandle(std::shared_ptr<HandleObj> obj) {
  std::lock_guard<std::mutex> g(g_tableLock);
  std::uintptr_t value = g_nextHandle;
  g_nextHandle += 4;
  g_table.emplace(value, std::move(obj));
  return reinterpret_cast<HINTERNET>(value);
}

// Returns a shared_ptr copy, so the object stays alive for the caller even if the handle is closed
// meanwhile. An unknown handle gives null without setting an error.
std::shared_ptr<HandleObj> FindHandle(HINTERNET h) {
  std::lock_guard<std::mutex> g(g_tableLock);
  auto it = g_table.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == g_table.end()) return nullptr;
  return it->second;
}

// Looks up the handle and checks its kind. It sets ERROR_INVALID_HANDLE for an unknown handle and
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE for a handle of another kind, so callers can return at once
// on null.
template <class T>
std::shared_ptr<T> FindAs(HINTERNET h, Kind kind) {
  std::shared_ptr<HandleObj> obj = FindHandle(h);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (obj->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(obj);
}

// curl_global_init runs once per process, however many threads open sessions at the same time.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A null pointer becomes an empty string. Later code reads the empty string as "not given", for
// example no proxy or no credentials.
std::string Narrow(const char16_t* s) { return s ? Utf16ToUtf8(s) : std::string(); }

// Compares case-insensitively, byte by byte, with std::tolower. Lengths must match exactly, so
// "Location " does not equal "Location".
bool EqualsNoCaseA(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Splits a header block at CR and LF; empty lines are dropped.
std::vector<std::string> SplitHeaderLines(const char16_t* headers, DWORD length) {
  std::vector<std::string> lines;
  if (!headers) return lines;
  // A length of 0xFFFFFFFF means the block ends at its first zero. Any other length is taken as a
  // count of char16_t units.
  std::u16string block = length == 0xFFFFFFFFu ? std::u16string(headers) : std::u16string(headers, length);
  std::size_t start = 0;
  // The loop runs while start <= size, so the text after the last break is taken too. For "A:
  // 1\r\nB: 2" (10 units), the first pass yields "A: 1" and ends at the CR. The empty piece
  // between CR and LF is dropped. The last pass takes "B: 2" and sets start to 11, which ends the
  // loop.
  while (start <= block.size()) {
    std::size_t end = block.find_first_of(u"\r\n", start);
    if (end == std::u16string::npos) end = block.size();
    std::string line = plat::Trim(Utf16ToUtf8(std::u16string_view(block).substr(start, end - start)), plat::IsXmlSpace);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Gives the trimmed text before the first colon, or the whole trimmed line when there is no colon.
// It is used to match headers by name for HTTP_ADDREQ_FLAG_REPLACE.
std::string HeaderName(const std::string& line) {
  std::size_t colon = line.find(':');
  return plat::Trim(colon == std::string::npos ? line : line.substr(0, colon), plat::IsXmlSpace);
}

// Cookies set by InternetSetCookieW, per host.
std::mutex g_cookieLock;
// Maps a lower-cased host to cookie names and values. Names are unique per host, so setting a
// cookie again replaces its value.
std::map<std::u16string, std::map<std::string, std::string>> g_cookies;

// Cookies are matched by host name only, with no regard to path, port or scheme. Names come out in
// map order, so a=1 and b=2 give "Cookie: a=1; b=2". A host with no cookies gives an empty string,
// which StartSend skips.
std::string CookieHeaderFor(const std::u16string& host) {
  std::lock_guard<std::mutex> g(g_cookieLock);
  auto it = g_cookies.find(ToLower(host));
  if (it == g_cookies.end() || it->second.empty()) return std::string();
  std::string out = "Cookie: ";
  bool first = true;
  for (const auto& [name, value] : it->second) {
    if (!first) out += "; ";
    out += name + "=" + value;
    first = false;
  }
  return out;
}

// curl's write callback. Once kPendingHighWater bytes wait unread, it returns CURL_WRITEFUNC_PAUSE
// and keeps nothing; curl delivers the same data again after the transfer is resumed. A fully read
// queue is emptied before appending, so pending does not keep growing across reads.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<RequestObj*>(user);
  std::size_t n = size * count;
  if (r->Available() >= kPendingHighWater) {
    r->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (r->pendingPos > 0 && r->pendingPos == r->pending.size()) {
    r->pending.clear();
    r->pendingPos = 0;
  }
  r->pending.append(data, n);
  r->activity = true;
  return n;
}

// curl's header callback, called once per head line. It also sees the heads of interim 1xx
// responses and of redirects that curl follows.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<RequestObj*>(user);
  std::size_t n = size * count;
  std::string line(data, n);
  r->activity = true;
  // A status line starts a new head, so the headers of an earlier response are dropped. "HTTP/1.1
  // 301 Moved Permanently" gives status 301 and text "Moved Permanently". "HTTP/2 200" gives 200
  // and empty text, because there is no second space.
  if (line.starts_with("HTTP/")) {
    r->headers.clear();
    r->locationSeen = false;
    r->headersComplete = false;
    r->headEnded = false;
    std::size_t sp = line.find(' ');
    r->status = sp == std::string::npos ? 0 : std::atoi(line.c_str() + sp + 1);
    std::size_t sp2 = sp == std::string::npos ? std::string::npos : line.find(' ', sp + 1);
    r->statusText = sp2 == std::string::npos ? std::string() : plat::Trim(line.substr(sp2 + 1), plat::IsXmlSpace);
    return n;
  }
  std::string trimmed = plat::Trim(line, plat::IsXmlSpace);
  // The blank line closes the head. A 100 response, or a 302 with Location while auto-redirect is
  // on, is followed by another head, so headersComplete stays false and StartSend keeps pumping.
  // Any other status makes this head final.
  if (trimmed.empty()) {
    r->headEnded = true;
    bool informational = r->status >= 100 && r->status < 200;
    bool followed = r->status >= 300 && r->status < 400 && r->locationSeen &&
                    !(r->flags & INTERNET_FLAG_NO_AUTO_REDIRECT);
    if (!informational && !followed) r->headersComplete = true;
    return n;
  }
  std::size_t colon = trimmed.find(':');
  // Lines without a colon are skipped and kept nowhere.
  if (colon == std::string::npos) return n;
  ResponseHeader h{plat::Trim(trimmed.substr(0, colon), plat::IsXmlSpace), plat::Trim(trimmed.substr(colon + 1), plat::IsXmlSpace)};
  if (EqualsNoCaseA(h.name, "Location")) r->locationSeen = true;
  r->headers.push_back(std::move(h));
  return n;
}

// Turns a curl result into the error code that StartSend and InternetReadFile set. Codes not
// listed become ERROR_INTERNET_INTERNAL_ERROR.
DWORD MapCurlError(RequestObj& r, CURLcode code) {
  switch (code) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_UNSUPPORTED_PROTOCOL:
      // A secure request starts at an https address: only a redirect leaves it.
      return (r.flags & INTERNET_FLAG_SECURE) ? ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR
                                              : ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_SSL_CONNECT_ERROR: return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_PEER_FAILED_VERIFICATION: {
      // For a failed peer check, the verify result from the easy handle picks the error. A zero
      // result, which is also what remains when there is no easy handle, counts as a name
      // mismatch. Results not listed give ERROR_INTERNET_INVALID_CA.
      long verify = 0;
      if (r.easy) curl_easy_getinfo(r.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (verify == 0 || verify == 62) return ERROR_INTERNET_SEC_CERT_CN_INVALID;  // host name mismatch
      if (verify == 9 || verify == 10) return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
      return ERROR_INTERNET_INVALID_CA;
    }
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// Runs the transfer until ready() holds, the transfer ends, the handle is
// closed or nothing has arrived for idleLimitMs. True for ready or ended.
bool Pump(RequestObj& r, const std::function<bool()>& ready, DWORD idleLimitMs) {
  auto lastActivity = Clock::now();
  // activity is cleared at the start, so only bytes arriving during this call reset the idle
  // timer.
  r.activity = false;
  for (;;) {
    // Close is checked first on each pass. A wakeup from InternetCloseHandle therefore ends the
    // call with ERROR_INTERNET_OPERATION_CANCELLED before any further curl work.
    if (r.closed.load()) {
      SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
      return false;
    }
    if (ready() || r.done) return true;
    // The paused transfer is resumed only when the reader has taken every buffered byte, which
    // keeps pending bounded near kPendingHighWater.
    if (r.paused && r.Available() == 0) {
      r.paused = false;
      curl_easy_pause(r.easy, CURLPAUSE_CONT);
    }
    int running = 0;
    curl_multi_perform(r.multi, &running);
    int queued = 0;
    // Drains all completion messages. Only the message for this request's easy handle marks the
    // transfer done and records its result.
    while (CURLMsg* msg = curl_multi_info_read(r.multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == r.easy) {
        r.done = true;
        r.result = msg->data.result;
      }
    }
    // Checked again right after perform, so a ready condition or an end reached in this pass
    // returns without waiting in poll.
    if (ready() || r.done) continue;
    auto now = Clock::now();
    if (r.activity) {
      lastActivity = now;
      r.activity = false;
    }
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity).count();
    // idle counts from the last pass that saw body or header bytes, so a slow but steady transfer
    // never times out here.
    if (idle >= static_cast<long long>(idleLimitMs)) {
      SetLastError(ERROR_INTERNET_TIMEOUT);
      return false;
    }
    // Waits at most 200 ms, never past the idle limit, and at least 1 ms. With a 30000 ms limit
    // and 29950 ms idle, the wait is 50 ms. curl_multi_wakeup from a close ends the wait early.
    long long wait = std::min<long long>(static_cast<long long>(idleLimitMs) - idle, 200);
    curl_multi_poll(r.multi, nullptr, 0, static_cast<int>(std::max<long long>(wait, 1)), nullptr);
  }
}

// The predicate selects for escaping every byte at or below 0x20 and at or above 0x7F, such as
// spaces and the UTF-8 bytes of a path.
std::string EncodePath(const std::string& path) {
  return PercentEscape(std::string_view(path), [](unsigned char c) { return c <= 0x20 || c >= 0x7F; });
}

// Sets up one transfer, starts it and pumps it until the final response head is in, holding io the
// whole time. HttpSendRequestW, HttpEndRequestW and InternetOpenUrlW call it, and none of them may
// hold io already.
BOOL StartSend(RequestObj& r, const std::vector<std::string>& callHeaders, std::string body) {
  std::lock_guard<std::mutex> io(r.io);
  if (r.closed.load()) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return FALSE;
  }
  if (!r.multi) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return FALSE;
  }
  // Any earlier transfer on this handle is discarded, so the same request handle can be sent
  // again.
  r.ResetTransfer();
  r.easy = curl_easy_init();
  if (!r.easy) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return FALSE;
  }
  // The request's shared_ptr to its connect object, and that object's shared_ptr to the session,
  // keep both alive even if their handles were closed.
  ConnectObj& c = *r.connect;
  InternetObj& inet = *c.internet;
  Options opts = r.GetOptions();
  bool secure = (r.flags & INTERNET_FLAG_SECURE) != 0;
  std::string host = Utf16ToUtf8(c.host);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string path = r.path.empty() ? "/" : r.path;
  if (path[0] != '/') path = "/" + path;
  // The port is always written out. A path "index.html" becomes "/index.html", and an empty path
  // becomes "/".
  r.url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(c.port) + EncodePath(path);

  CURL* e = r.easy;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure request follows secure redirects only: the request, its cookies
  // and credentials and the answer never travel in clear.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // Stops curl from using signals, which are process-wide, while transfers run on many threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Attaching the session's share lets requests of the same InternetObj reuse connections, name
  // look-ups and TLS sessions.
  if (inet.share.Get()) curl_easy_setopt(e, CURLOPT_SHARE, inet.share.Get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r.errorBuffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  // &r is the user data for both callbacks. r lives at least until the transfer is removed in
  // ResetTransfer or the destructor.
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r);
  // A zero connect timeout is raised to 1 ms, since zero would make curl use its own default.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<DWORD>(opts.connectTimeout, 1)));
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, r.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  bool follow = !(r.flags & INTERNET_FLAG_NO_AUTO_REDIRECT);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Bodies are handed over as they come: no Accept-Encoding of curl's own and no decoding.
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // Chunked transfer coding is still removed, so the reader gets the body as the server sent it,
  // minus the framing.
  curl_easy_setopt(e, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  // Certificate checks stay on unless the matching security flag is set on the request.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, (r.securityFlags & SECURITY_FLAG_IGNORE_UNKNOWN_CA) ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, (r.securityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  if (!inet.agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, inet.agent.c_str());
  {
    std::lock_guard<std::mutex> g(inet.optionLock);
    // Direct access sets an empty proxy, which turns off proxies, including those from the
    // environment. A named proxy is used as given.
    if (inet.accessType == INTERNET_OPEN_TYPE_DIRECT) {
      curl_easy_setopt(e, CURLOPT_PROXY, "");
    } else if (!inet.proxy.empty()) {
      curl_easy_setopt(e, CURLOPT_PROXY, inet.proxy.c_str());
    }
    // INTERNET_OPEN_TYPE_PRECONFIG: curl reads the host's proxy variables.
    if (!inet.proxyUser.empty()) curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, inet.proxyUser.c_str());
    if (!inet.proxyPassword.empty()) curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, inet.proxyPassword.c_str());
  }
  // The connect object's user name and password go to curl as server credentials.
  if (!c.user.empty()) curl_easy_setopt(e, CURLOPT_USERNAME, c.user.c_str());
  if (!c.password.empty()) curl_easy_setopt(e, CURLOPT_PASSWORD, c.password.c_str());

  // Headers are added in this order: those stored on the request (Referer, Accept, added ones),
  // then those passed to this call, then the Cookie header. The call's headers apply only to this
  // send.
  std::vector<std::string> lines = r.extraHeaders;
  lines.insert(lines.end(), callHeaders.begin(), callHeaders.end());
  std::string cookie = CookieHeaderFor(c.host);
  if (!cookie.empty()) lines.push_back(cookie);
  for (const std::string& line : lines) r.headerList = curl_slist_append(r.headerList, line.c_str());
  if (r.headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headerList);

  // The body is moved into the request first, so the pointer given to curl stays valid for the
  // whole transfer.
  r.body = std::move(body);
  // Verb matching is case-sensitive. "post", for example, goes through CURLOPT_CUSTOMREQUEST and
  // carries a body only when one is given.
  if (r.verb == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.verb == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (r.verb == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
    if (!r.body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
    }
  }
  if (curl_multi_add_handle(r.multi, e) != CURLM_OK) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return FALSE;
  }
  r.sent = true;
  // Sets the time allowed for the whole head. With default options, 60000 + max(30000, 30000)
  // gives 90000 ms without a single received byte before Pump gives up.
  DWORD limit = opts.connectTimeout + std::max(opts.sendTimeout, opts.receiveTimeout);
  if (!Pump(r, [&r] { return r.headersComplete; }, limit)) return FALSE;
  // Pump returned true but the head is not final, so the transfer has ended. The checks below tell
  // why.
  if (r.headersComplete) return TRUE;
  if (r.result != CURLE_OK) {
    SetLastError(MapCurlError(r, r.result));
    return FALSE;
  }
  // A status of 0 means no status line was ever seen.
  if (r.status == 0) {
    SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return FALSE;
  }
  // The connection closed inside the response's head: no answer.
  if (!r.headEnded) {
    SetLastError(ERROR_INTERNET_CONNECTION_RESET);
    return FALSE;
  }
  return TRUE;
}

// Returns the index-th header, counted from 0, whose name matches case-insensitively, or null when
// there are fewer matches. HttpQueryInfoW walks repeated headers through this index.
const ResponseHeader* FindHeader(const RequestObj& r, const char* name, DWORD index) {
  DWORD seen = 0;
  for (const ResponseHeader& h : r.headers) {
    if (EqualsNoCaseA(h.name, name)) {
      if (seen == index) return &h;
      ++seen;
    }
  }
  return nullptr;
}

// Lengths are in bytes. The needed size counts the terminating zero, but on success the length is
// set without it. "abc" needs 8 bytes, and after the copy *length is 6. A null or short buffer
// sets *length to the size needed.
BOOL CopyText16(const std::u16string& text, void* buffer, DWORD* length) {
  DWORD need = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  if (!buffer || *length < need) {
    *length = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, text.c_str(), need);
  *length = need - sizeof(char16_t);
  return TRUE;
}

}  // namespace

// Creates a session and runs the one-time curl init on first use. The agent and proxy stay empty
// unless given.
HINTERNET InternetOpenW(const char16_t* agent, DWORD accessType, const char16_t* proxy,
                        const char16_t* proxyBypass, DWORD flags) {
  GlobalInit();
  auto obj = std::make_shared<InternetObj>();
  obj->agent = Narrow(agent);
  obj->accessType = accessType;
  obj->proxy = Narrow(proxy);
  return AddHandle(obj);
}

// The handle leaves the table before the object is marked closed, so no new call can find it. For
// a request, the multi handle is then woken, so a thread waiting inside Pump sees closed and fails
// with ERROR_INTERNET_OPERATION_CANCELLED.
BOOL InternetCloseHandle(HINTERNET handle) {
  std::shared_ptr<HandleObj> obj;
  {
    std::lock_guard<std::mutex> g(g_tableLock);
    auto it = g_table.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == g_table.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    obj = std::move(it->second);
    g_table.erase(it);
  }
  obj->closed.store(true);
  if (obj->kind == Kind::Request) {
    auto* r = static_cast<RequestObj*>(obj.get());
    if (r->multi) curl_multi_wakeup(r->multi);
  }
  return TRUE;  // the object goes when the last call using it returns
}

// Only INTERNET_SERVICE_HTTP is accepted, and INTERNET_INVALID_PORT_NUMBER becomes
// INTERNET_DEFAULT_HTTP_PORT. The new object copies the session's current timeouts.
HINTERNET InternetConnectW(HINTERNET internet, const char16_t* server, INTERNET_PORT port,
                           const char16_t* user, const char16_t* password, DWORD service,
                           DWORD flags, std::uintptr_t context) {
  auto inet = FindAs<InternetObj>(internet, Kind::Internet);
  if (!inet) return nullptr;
  if (service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INTERNET_INVALID_OPTION);
    return nullptr;
  }
  if (!server || !*server) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  auto obj = std::make_shared<ConnectObj>();
  obj->internet = inet;
  obj->host = server;
  obj->port = port == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_HTTP_PORT : port;
  obj->user = Narrow(user);
  obj->password = Narrow(password);
  obj->context = context;
  obj->opts = inet->GetOptions();
  return AddHandle(obj);
}

// A null or empty verb becomes "GET". Only a version equal to "HTTP/1.0", ignoring case, selects
// HTTP/1.0. The request flags are mirrored into securityFlags, so the certificate checks in
// StartSend and InternetQueryOptionW see them.
HINTERNET HttpOpenRequestW(HINTERNET connect, const char16_t* verb, const char16_t* objectName,
                           const char16_t* version, const char16_t* referrer,
                           const char16_t** acceptTypes, DWORD flags, std::uintptr_t context) {
  auto c = FindAs<ConnectObj>(connect, Kind::Connect);
  if (!c) return nullptr;
  auto r = std::make_shared<RequestObj>();
  if (!r->multi) {
    SetLastError(ERROR_INTERNET_OUT_OF_HANDLES);
    return nullptr;
  }
  r->connect = c;
  r->verb = verb && *verb ? Narrow(verb) : "GET";
  r->path = Narrow(objectName);
  r->http10 = version && EqualsNoCase(version, u"HTTP/1.0");
  r->flags = flags;
  if (flags & INTERNET_FLAG_SECURE) r->securityFlags |= SECURITY_FLAG_SECURE;
  if (flags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID) r->securityFlags |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (flags & INTERNET_FLAG_IGNORE_CERT_DATE_INVALID) r->securityFlags |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  r->context = context;
  r->opts = c->GetOptions();
  if (referrer && *referrer) r->extraHeaders.push_back("Referer: " + Narrow(referrer));
  if (acceptTypes && acceptTypes[0]) {
    std::string accept = "Accept: ";
    for (int i = 0; acceptTypes[i]; ++i) accept += (i ? ", " : "") + Narrow(acceptTypes[i]);
    r->extraHeaders.push_back(accept);
  }
  return AddHandle(r);
}

BOOL HttpAddRequestHeadersW(HINTERNET request, const char16_t* headers, DWORD length, DWORD modifiers) {
  auto r = FindAs<RequestObj>(request, Kind::Request);
  if (!r) return FALSE;
  std::vector<std::string> lines = SplitHeaderLines(headers, length);
  if (lines.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> io(r->io);
  for (const std::string& line : lines) {
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      std::string name = HeaderName(line);
      std::erase_if(r->extraHeaders, [&](const std::string& h) { return EqualsNoCaseA(HeaderName(h), name.c_str()); });
    }
    r->extraHeaders.push_back(line);
  }
  return TRUE;
}

BOOL HttpSendRequestW(HINTERNET request, const char16_t* headers, DWORD headersLength, void* optional,
                      DWORD optionalLength) {
  auto r = FindAs<RequestObj>(request, Kind::Request);
  if (!r) return FALSE;
  std::string body;
  // The optional body is copied, so the caller may reuse its buffer once the call returns.
  if (optional && optionalLength) body.assign(static_cast<const char*>(optional), optionalLength);
  return StartSend(*r, SplitHeaderLines(headers, headersLength), std::move(body));
}

// Starts collecting a body instead of sending. Headers in the buffer chain are stored on the
// request and kept for later sends, and the buffer data starts the body. A header length of 0 is
// read as a zero-terminated block.
BOOL HttpSendRequestExW(HINTERNET request, INTERNET_BUFFERSW* buffersIn, INTERNET_BUFFERSW* buffersOut,
                        DWORD flags, std::uintptr_t context) {
  auto r = FindAs<RequestObj>(request, Kind::Request);
  if (!r) return FALSE;
  std::lock_guard<std::mutex> io(r->io);
  r->body.clear();
  for (INTERNET_BUFFERSW* b = buffersIn; b; b = b->Next) {
    for (const std::string& line : SplitHeaderLines(b->lpcszHeader, b->dwHeadersLength ? b->dwHeadersLength : 0xFFFFFFFFu)) {
      r->extraHeaders.push_back(line);
    }
    if (b->lpvBuffer && b->dwBufferLength) r->body.append(static_cast<const char*>(b->lpvBuffer), b->dwBufferLength);
  }
  r->collectingBody = true;
  return TRUE;
}

// Appends to the body in memory, and nothing goes out until HttpEndRequestW. On success, *written
// is the full count.
BOOL InternetWriteFile(HINTERNET request, const void* buffer, DWORD toWrite, DWORD* written) {
  auto r = FindAs<RequestObj>(request, Kind::Request);
  if (!r) return FALSE;
  std::lock_guard<std::mutex> io(r->io);
  if (!r->collectingBody) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  if (toWrite && buffer) r->body.append(static_cast<const char*>(buffer), toWrite);
  if (written) *written = toWrite;
  return TRUE;
}

BOOL HttpEndRequestW(HINTERNET request, INTERNET_BUFFERSW* buffersOut, DWORD flags, std::uintptr_t context) {
  auto r = FindAs<RequestObj>(request, Kind::Request);
  if (!r) return FALSE;
  std::string body;
  {
    // io is released before StartSend, because StartSend takes io itself and one thread cannot
    // lock a std::mutex twice.
    std::lock_guard<std::mutex> io(r->io);
    if (!r->collectingBody) {
      SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
      return FALSE;
    }
    r->collectingBody = false;
    body = std::move(r->body);
  }
  return StartSend(*r, {}, std::move(body));
}

BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) {
  // *read is cleared first, so it is 0 on every failure.
  if (read) *read = 0;
  auto r = FindAs<RequestObj>(request, Kind::Request);
  if (!r) return FALSE;
  if (!read || (!buffer && toRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> io(r->io);
  if (!r->sent) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  // A zero-byte read succeeds without touching the transfer.
  if (toRead == 0) return TRUE;
  // Waits until any byte is buffered or the transfer ends. The receive timeout restarts whenever
  // bytes arrive.
  if (!Pump(*r, [&r] { return r->Available() > 0; }, r->GetOptions().receiveTimeout)) return FALSE;
  // Copies as much as fits: with 1000 bytes buffered and toRead 400, it copies 400 and leaves 600.
  std::size_t n = std::min<std::size_t>(r->Available(), toRead);
  if (n > 0) {
    std::memcpy(buffer, r->pending.data() + r->pendingPos, n);
    r->pendingPos += n;
    if (r->pendingPos == r->pending.size()) {
      r->pending.clear();
      r->pendingPos = 0;
    } else if (r->pendingPos > kPendingHighWater) {
      r->pending.erase(0, r->pendingPos);
      r->pendingPos = 0;
    }
    *read = static_cast<DWORD>(n);
    return TRUE;
  }
  // No bytes arrived and the transfer has ended. A curl error is reported; otherwise TRUE with
  // *read 0 marks the end of the body.
  if (r->result != CURLE_OK) {
    SetLastError(MapCurlError(*r, r->result));
    return FALSE;
  }
  return TRUE;
}

// Answers from the final response head of the last send, and needs a status line to have arrived.
BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* length, DWORD* index) {
  auto r = FindAs<RequestObj>(request, Kind::Request);
  if (!r) return FALSE;
  if (!length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> io(r->io);
  if (!r->sent || r->status == 0) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  // The low 16 bits pick the item. Higher bits are modifiers such as HTTP_QUERY_FLAG_NUMBER.
  DWORD level = infoLevel & 0xFFFF;
  DWORD which = index ? *index : 0;
  std::string value;
  bool found = true;
  switch (level) {
    case HTTP_QUERY_STATUS_CODE: value = std::to_string(r->status); break;
    case HTTP_QUERY_STATUS_TEXT: value = r->statusText; break;
    case HTTP_QUERY_RAW_HEADERS_CRLF:
      // The raw block starts with the fixed text "HTTP/1.x", not the version the server sent, and
      // ends with an empty line.
      value = "HTTP/1.x " + std::to_string(r->status) + " " + r->statusText + "\r\n";
      for (const ResponseHeader& h : r->headers) value += h.name + ": " + h.value + "\r\n";
      value += "\r\n";
      break;
    default: {
      const char* name = nullptr;
      switch (level) {
        case HTTP_QUERY_CONTENT_TYPE: name = "Content-Type"; break;
        case HTTP_QUERY_CONTENT_LENGTH: name = "Content-Length"; break;
        case HTTP_QUERY_CONTENT_ENCODING: name = "Content-Encoding"; break;
        case HTTP_QUERY_LOCATION: name = "Location"; break;
        case HTTP_QUERY_LAST_MODIFIED: name = "Last-Modified"; break;
        case HTTP_QUERY_ETAG: name = "ETag"; break;
        case HTTP_QUERY_TRANSFER_ENCODING: name = "Transfer-Encoding"; break;
        default:
          SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
          return FALSE;
      }
      const ResponseHeader* h = FindHeader(*r, name, which);
      found = h != nullptr;
      if (h) value = h->value;
    }
  }
  if (!found) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
    // Only plain decimal values of at most 10 digits are accepted, and they are then checked
    // against 0xFFFFFFFF. "4294967295" works, while "4294967296", "-1" or " 12" fail with
    // ERROR_HTTP_INVALID_SERVER_RESPONSE.
    if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) {
      SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
      return FALSE;
    }
    unsigned long long number = std::stoull(value);
    if (number > 0xFFFFFFFFull) {
      SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
      return FALSE;
    }
    if (!buffer || *length < sizeof(DWORD)) {
      *length = sizeof(DWORD);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    DWORD v = static_cast<DWORD>(number);
    std::memcpy(buffer, &v, sizeof v);
    *length = sizeof(DWORD);
  } else if (!CopyText16(Utf8ToUtf16(value), buffer, length)) {
    return FALSE;
  }
  // The index advances only on success. Calling again with the same index variable returns the
  // next header of that name, until ERROR_HTTP_HEADER_NOT_FOUND.
  if (index) ++*index;
  return TRUE;
}

// Timeouts can be set on any handle kind. They apply to handles opened from it afterwards and, on
// a request, to its next send or read.
BOOL InternetSetOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
  std::shared_ptr<HandleObj> obj = FindHandle(handle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A DWORD value needs a buffer of at least four bytes. Otherwise the switch falls through to
  // ERROR_INVALID_PARAMETER.
  auto dwordValue = [&](DWORD& out) {
    if (!buffer || length < sizeof(DWORD)) return false;
    std::memcpy(&out, buffer, sizeof(DWORD));
    return true;
  };
  // Text is read as char16_t units, up to the first zero or at most length units.
  auto textValue = [&](std::string& out) {
    if (!buffer) return false;
    const char16_t* p = static_cast<const char16_t*>(buffer);
    std::size_t n = 0;
    while (n < length && p[n]) ++n;
    out = Utf16ToUtf8(std::u16string_view(p, n));
    return true;
  };
  std::lock_guard<std::mutex> g(obj->optionLock);
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      if (dwordValue(obj->opts.connectTimeout)) return TRUE;
      break;
    case INTERNET_OPTION_SEND_TIMEOUT:
      if (dwordValue(obj->opts.sendTimeout)) return TRUE;
      break;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      if (dwordValue(obj->opts.receiveTimeout)) return TRUE;
      break;
    case INTERNET_OPTION_SECURITY_FLAGS:
      if (obj->kind != Kind::Request) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return FALSE;
      }
      if (dwordValue(static_cast<RequestObj*>(obj.get())->securityFlags)) return TRUE;
      break;
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD: {
      InternetObj* inet = nullptr;
      if (obj->kind == Kind::Internet) inet = static_cast<InternetObj*>(obj.get());
      if (obj->kind == Kind::Connect) inet = static_cast<ConnectObj*>(obj.get())->internet.get();
      if (obj->kind == Kind::Request) inet = static_cast<RequestObj*>(obj.get())->connect->internet.get();
      std::string text;
      if (!textValue(text)) break;
      // When the option is set on the session handle itself, its optionLock is already held above,
      // and locking it again would deadlock. Connect and request handles lock their session
      // instead.
      if (inet != obj.get()) {
        std::lock_guard<std::mutex> gi(inet->optionLock);
        (option == INTERNET_OPTION_PROXY_USERNAME ? inet->proxyUser : inet->proxyPassword) = text;
      } else {
        (option == INTERNET_OPTION_PROXY_USERNAME ? inet->proxyUser : inet->proxyPassword) = text;
      }
      return TRUE;
    }
    default:
      SetLastError(ERROR_INTERNET_INVALID_OPTION);
      return FALSE;
  }
  // Reached when a value could not be read from the buffer.
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL InternetQueryOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD* length) {
  std::shared_ptr<HandleObj> obj = FindHandle(handle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto dwordOut = [&](DWORD v) {
    if (!buffer || *length < sizeof(DWORD)) {
      *length = sizeof(DWORD);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(buffer, &v, sizeof v);
    *length = sizeof(DWORD);
    return TRUE;
  };
  Options opts = obj->GetOptions();
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: return dwordOut(opts.connectTimeout);
    case INTERNET_OPTION_SEND_TIMEOUT: return dwordOut(opts.sendTimeout);
    case INTERNET_OPTION_RECEIVE_TIMEOUT: return dwordOut(opts.receiveTimeout);
    case INTERNET_OPTION_HANDLE_TYPE:
      return dwordOut(obj->kind == Kind::Internet  ? INTERNET_HANDLE_TYPE_INTERNET
                      : obj->kind == Kind::Connect ? INTERNET_HANDLE_TYPE_CONNECT_HTTP
                                                   : INTERNET_HANDLE_TYPE_HTTP_REQUEST);
    case INTERNET_OPTION_SECURITY_FLAGS:
      // Security flags and the URL exist only on request handles. Other kinds break out to
      // ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
      if (obj->kind != Kind::Request) break;
      {
        std::lock_guard<std::mutex> g(obj->optionLock);
        return dwordOut(static_cast<RequestObj*>(obj.get())->securityFlags);
      }
    case INTERNET_OPTION_URL:
      if (obj->kind != Kind::Request) break;
      {
        auto* r = static_cast<RequestObj*>(obj.get());
        // io keeps a send from replacing the easy handle during the query. After redirects, the
        // effective URL is the last one curl reached. Before any send, the built url is used.
        std::lock_guard<std::mutex> io(r->io);
        char* effective = nullptr;
        if (r->easy) curl_easy_getinfo(r->easy, CURLINFO_EFFECTIVE_URL, &effective);
        return CopyText16(Utf8ToUtf16(effective ? effective : r->url), buffer, length);
      }
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD: {
      InternetObj* inet = nullptr;
      if (obj->kind == Kind::Internet) inet = static_cast<InternetObj*>(obj.get());
      if (obj->kind == Kind::Connect) inet = static_cast<ConnectObj*>(obj.get())->internet.get();
      if (obj->kind == Kind::Request) inet = static_cast<RequestObj*>(obj.get())->connect->internet.get();
      std::string text;
      {
        std::lock_guard<std::mutex> g(inet->optionLock);
        text = option == INTERNET_OPTION_PROXY_USERNAME ? inet->proxyUser : inet->proxyPassword;
      }
      return CopyText16(Utf8ToUtf16(text), buffer, length);
    }
    default:
      SetLastError(ERROR_INTERNET_INVALID_OPTION);
      return FALSE;
  }
  SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  return FALSE;
}

// Opens and sends a GET in one call. It uses a connect object that is never placed in the handle
// table and lives as long as the request does.
HINTERNET InternetOpenUrlW(HINTERNET internet, const char16_t* url, const char16_t* headers,
                           DWORD headersLength, DWORD flags, std::uintptr_t context) {
  auto inet = FindAs<InternetObj>(internet, Kind::Internet);
  if (!inet) return nullptr;
  char16_t host[1024], path[4096], extra[4096], user[256], password[256];
  URL_COMPONENTSW parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = 1024;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 4096;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 4096;
  parts.lpszUserName = user;
  parts.dwUserNameLength = 256;
  parts.lpszPassword = password;
  parts.dwPasswordLength = 256;
  if (!url || !InternetCrackUrlW(url, 0, 0, &parts)) return nullptr;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
  }
  auto c = std::make_shared<ConnectObj>();
  c->internet = inet;
  c->host = host;
  c->port = parts.nPort;
  c->user = Narrow(user);
  c->password = Narrow(password);
  c->opts = inet->GetOptions();
  auto r = std::make_shared<RequestObj>();
  if (!r->multi) {
    SetLastError(ERROR_INTERNET_OUT_OF_HANDLES);
    return nullptr;
  }
  r->connect = c;
  r->verb = "GET";
  // The extra part, such as a query, is appended to the path so it goes out with the request.
  r->path = Utf16ToUtf8(std::u16string(path) + extra);
  r->flags = flags | (parts.nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_FLAG_SECURE : 0);
  r->context = context;
  r->opts = c->opts;
  // The handle is in the table before the send, so another thread may close it and cancel the send
  // in progress.
  HINTERNET handle = AddHandle(r);
  if (!StartSend(*r, SplitHeaderLines(headers, headersLength), std::string())) {
    // The send's error is saved across InternetCloseHandle and set again afterwards.
    DWORD error = GetLastError();
    InternetCloseHandle(handle);
    SetLastError(error);
    return nullptr;
  }
  return handle;
}

// Always answers ERROR_CANCELLED and shows nothing.
DWORD InternetErrorDlg(HWND_INET window, HINTERNET request, DWORD error, DWORD flags, void** data) {
  return ERROR_CANCELLED;
}

// Only the part before the first ';' is kept, so attributes such as Path or Expires are dropped.
// With no name, "sid=abc; Path=/" is split at '=' into name "sid" and value "abc". With no name
// and no '=', the call fails with ERROR_INVALID_PARAMETER.
BOOL InternetSetCookieW(const char16_t* url, const char16_t* name, const char16_t* data) {
  if (!url || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char16_t host[1024];
  URL_COMPONENTSW parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = 1024;
  if (!InternetCrackUrlW(url, 0, 0, &parts)) return FALSE;
  std::string text = Narrow(data);
  std::size_t semi = text.find(';');
  if (semi != std::string::npos) text.resize(semi);
  std::string cookieName = Narrow(name);
  if (cookieName.empty()) {
    std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    cookieName = plat::Trim(text.substr(0, eq), plat::IsXmlSpace);
    text = text.substr(eq + 1);
  }
  std::lock_guard<std::mutex> g(g_cookieLock);
  g_cookies[ToLower(std::u16string(host))][cookieName] = plat::Trim(text, plat::IsXmlSpace);
  return TRUE;
}

// Stores the callback under optionLock and returns the one it replaced, or null if none was set.
// An unknown handle gives INTERNET_INVALID_STATUS_CALLBACK.
INTERNET_STATUS_CALLBACK InternetSetStatusCallbackW(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  std::shared_ptr<HandleObj> obj = FindHandle(handle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  std::lock_guard<std::mutex> g(obj->optionLock);
  INTERNET_STATUS_CALLBACK previous = obj->callback;
  obj->callback = callback;
  return previous;
}

}  // namespace plat
