/*
 * Tests CInetJob fetching from a loopback HttpTestServer through the session, manager and listener
 * of the orvtest::InetTest fixture. Each test adds routes to server_ that give scripted answers:
 * encoded, truncated, stalled, trickled, redirected or gated bodies. It then runs jobs through
 * Fetch or directly with Execute, and checks results, error texts, byte counts and listener
 * events. Cancel tests drive a second thread that cancels a session while Execute blocks. One test
 * swaps the platform's wininet module for a table whose send fails with a chosen error, then
 * registers the internet modules again.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/base/Module.h"
#include "platform/base/Text.h"
#include "tools/loopback/HttpTestServer.h"
#include "tests/support/Wait.h"
#include "tests/update/InetTestSupport.h"

using orvtest::HttpRequest;
using orvtest::HttpResponse;
using orvtest::HttpTestServer;

namespace {

// Builds n bytes of text that looks irregular, so a body that is shifted, cut or spliced does not
// compare equal. Traced: i=0 gives 'a', i=1 gives 7 so 'h', and i=13 gives (91+1)%26=14 so 'o'.
std::string Pattern(std::size_t n) {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

// Adds a loopback server and a helper that opens session_ on the fixture's manager.
class InetJobTest : public orvtest::InetTest {
 protected:
  // A connected session whose calls time out after timeoutMs.
  // Open once the listener has heard the connection come up (as the first
  // session of a manager does): a waiting session is let go before its
  // listener is told, so a job started at once could report before it.
  bool OpenSession(plat::DWORD timeoutMs) {
    manager_->GetWinInet().SetTimeout(timeoutMs);
    // Assigning to session_ destroys any session opened earlier in the same test.
    session_ = std::make_unique<CInetSession>(&listener_, true, manager_.get());
    return session_->WaitForConnection() &&
           orvtest::Eventually([&] { return listener_.Count(IInetEventListener::EVENT_CONNECTED) >= 1; });
  }

  // gtest builds a new fixture for each test, so routes registered in one test are never seen by
  // another.
  HttpTestServer server_;
};

// gzip compresses the body, chunked uses chunked transfer, sendLength sends a Content-Length
// header, and size is the length of the Pattern body.
struct BodyCase {
  const char* name;
  bool gzip;
  bool chunked;
  bool sendLength;
  std::size_t size;
};

TEST_F(InetJobTest, BodiesArriveWhole) {
  // "no-length" is neither chunked nor sized, so its body can only end when the connection closes.
  // "empty" checks that a zero-byte body still succeeds with status 200.
  const BodyCase cases[] = {
      {"plain", false, false, true, 50000},
      {"gzip", true, false, true, 50000},
      {"chunked", false, true, false, 70000},
      {"gzip-chunked", true, true, false, 70000},
      {"no-length", false, false, false, 20000},
      {"empty", false, false, true, 0},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = Pattern(c.size);
    // Captures body and c by reference. This holds because Fetch completes inside the same loop
    // iteration, and each case uses its own path.
    server_.Route(std::string("/") + c.name, [&](const HttpRequest&) {
      HttpResponse r;
      r.body = body;
      r.gzip = c.gzip;
      r.chunked = c.chunked;
      r.sendContentLength = c.sendLength;
      // The job must split this value into the type "text/xml" and the charset "ISO-8859-1".
      r.headers.push_back({"Content-Type", "text/xml; charset=ISO-8859-1"});
      return r;
    });
    auto job = Fetch(server_.Url(std::string("/") + c.name));
    EXPECT_EQ(job->GetResult(), CInetJob::RESULT_SUCCESS) << plat::Utf16ToUtf8(job->GetErrorText());
    EXPECT_EQ(job->GetBody(), body);
    EXPECT_EQ(job->GetStatusCode(), 200);
    EXPECT_EQ(job->GetContentType(), u"text/xml");
    EXPECT_EQ(job->GetCharset(), u"ISO-8859-1");
    // Every chunked case here also has sendLength false, so this covers each case that sends no
    // Content-Length.
    if (!c.sendLength || c.chunked) {
      EXPECT_EQ(job->GetContentLength(), -1);
    }
    // Pattern text compresses, so fewer bytes cross the wire than come out of decoding.
    if (c.gzip) {
      EXPECT_LT(job->GetRawBytes(), job->GetDecodedBytes());
    }
  }
}

// The job sends an HTTP/1.0 request line but still asks for Keep-Alive, and it keeps the query
// string in the target.
TEST_F(InetJobTest, RequestCarriesTheLayersHeaders) {
  server_.Serve("/feed", "<rss/>");
  auto job = Fetch(server_.Url("/feed?x=1"));
  ASSERT_EQ(job->GetResult(), CInetJob::RESULT_SUCCESS);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const HttpRequest& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/feed?x=1");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.Header("User-Agent"), "Mozilla/5.0");
  EXPECT_EQ(r.Header("Accept"), "text/html,image/*,*/*;q=0.5");
  EXPECT_EQ(r.Header("Accept-Charset"), "utf-8");
  EXPECT_EQ(r.Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(r.Header("Connection"), "Keep-Alive");
}

// "/found" gives the relative "moved", which resolves against "/found" to "/moved" and then to
// "/target": two hops. "/loop" points at itself, so the job must stop on its own.
TEST_F(InetJobTest, RedirectsAreFollowedAndLoopsFail) {
  server_.Serve("/target", "arrived");
  server_.Route("/moved", [](const HttpRequest&) {
    HttpResponse r;
    r.status = 301;
    r.headers.push_back({"Location", "/target"});
    return r;
  });
  server_.Route("/found", [](const HttpRequest&) {
    HttpResponse r;
    r.status = 302;
    r.headers.push_back({"Location", "moved"});
    return r;
  });
  server_.Route("/loop", [](const HttpRequest&) {
    HttpResponse r;
    r.status = 302;
    r.headers.push_back({"Location", "/loop"});
    return r;
  });
  for (const char* path : {"/moved", "/found"}) {
    auto job = Fetch(server_.Url(path));
    EXPECT_EQ(job->GetResult(), CInetJob::RESULT_SUCCESS) << path;
    EXPECT_EQ(job->GetBody(), "arrived") << path;
  }
  auto loop = Fetch(server_.Url("/loop"));
  EXPECT_EQ(loop->GetResult(), CInetJob::RESULT_FAILURE);
  EXPECT_EQ(loop->GetErrorText(), u"The address redirects too many times.");
}

// Only 404 maps to RESULT_NOT_FOUND. Every other status fails, and only 401 adds an explanation.
TEST_F(InetJobTest, StatusCodesGiveResultsAndTexts) {
  struct Case {
    int status;
    const char* credentials;  // before the host in the address
    int result;
    const char16_t* text;
  } cases[] = {
      {404, "", CInetJob::RESULT_NOT_FOUND, u"Bad status code: 404"},
      {500, "", CInetJob::RESULT_FAILURE, u"Bad status code: 500"},
      {403, "", CInetJob::RESULT_FAILURE, u"Bad status code: 403"},
      // A 401 says whether the address gave a user name and password.
      {401, "", CInetJob::RESULT_FAILURE, u"Bad status code: 401. The server asks for a user name and password."},
      {401, "reader:secret@", CInetJob::RESULT_FAILURE,
       u"Bad status code: 401. The server refused the user name and password."},
      {401, "reader@", CInetJob::RESULT_FAILURE,
       u"Bad status code: 401. The server refused the user name and password."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.credentials);
    // c is captured by value because the route may run after this iteration's reference is gone.
    server_.Route("/s" + std::to_string(c.status), [c](const HttpRequest&) {
      HttpResponse r;
      r.status = c.status;
      r.body = "nope";
      return r;
    });
    std::string url = server_.Url("/s" + std::to_string(c.status));
    url.insert(url.find("//") + 2, c.credentials);
    auto job = Fetch(url);
    EXPECT_EQ(job->GetResult(), c.result);
    const std::u16string text = job->GetErrorText();
    const std::u16string old = u"Bad status code: " + plat::Utf8ToUtf16(std::to_string(c.status));
    // Checks that each explanation only extends the plain "Bad status code: N" text.
    EXPECT_EQ(text.substr(0, old.size()), old);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(job->GetStatusCode(), c.status);
  }
}

// Every damaged case must fail with the same read error and leave IsFinished false.
TEST_F(InetJobTest, DamagedBodiesFail) {
  std::string body = Pattern(100000);
  std::string gz = orvtest::GzipEncode(body);
  struct Case {
    const char* name;
    HttpResponse response;
  };
  HttpResponse closed;
  closed.body = body;
  closed.closeAfter = 30000;  // shorter than the Content-Length it declared
  HttpResponse truncatedGzip;
  // Sends only the first half of the gzip stream of body, with no length, so the stream ends
  // before the compressed data does.
  truncatedGzip.body = gz.substr(0, gz.size() / 2);
  truncatedGzip.rawBody = true;
  truncatedGzip.gzip = true;
  truncatedGzip.sendContentLength = false;
  HttpResponse corruptGzip;
  // A 27-byte body that is not valid compressed data.
  corruptGzip.body = std::string("\x1f\x8b\x08\x00garbage-garbage-garbage", 27);
  corruptGzip.rawBody = true;
  corruptGzip.gzip = true;
  HttpResponse longerDeclared;
  longerDeclared.body = "short";
  // Declares 100 bytes but sends only the 5 of "short".
  longerDeclared.declaredLength = 100;
  Case cases[] = {{"closed", closed}, {"truncated-gzip", truncatedGzip}, {"corrupt-gzip", corruptGzip},
                  {"declared-longer", longerDeclared}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response = c.response;
    // The response is copied into the route, so the route owns it.
    server_.Route(std::string("/") + c.name, [response](const HttpRequest&) { return response; });
    auto job = Fetch(server_.Url(std::string("/") + c.name));
    EXPECT_EQ(job->GetResult(), CInetJob::RESULT_FAILURE);
    EXPECT_EQ(job->GetErrorText(), u"Reading from stream failed or canceled");
    EXPECT_FALSE(job->IsFinished());
  }
}

// The server waits 5000 ms before the body. Ending in under 4000 ms shows the job gave up on the
// 300 passed to Fetch rather than waiting.
TEST_F(InetJobTest, StalledServerTimesOut) {
  server_.Route("/stall", [](const HttpRequest&) {
    HttpResponse r;
    r.body = "late";
    r.stallBeforeBodyMs = 5000;
    return r;
  });
  auto start = std::chrono::steady_clock::now();
  auto job = Fetch(server_.Url("/stall"), 300);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(job->GetResult(), CInetJob::RESULT_FAILURE);
  EXPECT_EQ(job->GetErrorText(), u"Reading from stream failed or canceled");
  EXPECT_LT(elapsed, std::chrono::milliseconds(4000));
}

TEST_F(InetJobTest, TricklingServerMeetsTheDeadline) {
  server_.Route("/trickle", [](const HttpRequest&) {
    HttpResponse r;
    r.body = std::string(1000, 'x');
    // 1000 bytes at one per 150 ms take 150 s. The 2000 ms receive time-out never fires, so only
    // the 800 ms deadline can end the job.
    r.trickleDelayMs = 150;  // each byte well within the receive time-out
    return r;
  });
  ASSERT_TRUE(OpenSession(2000));
  CInetJob job(session_.get(), plat::Utf8ToUtf16(server_.Url("/trickle")));
  job.SetKeepInMemory(true);
  job.SetDeadline(800);
  job.Execute();
  EXPECT_EQ(job.GetResult(), CInetJob::RESULT_FAILURE);
  EXPECT_LT(job.GetDeliveredLength(), 1000u);
}

// At 10 bytes per 40 ms, 100000 bytes would take 400 s. "/fast" sends everything at once.
TEST_F(InetJobTest, BodyUnderTheRateFloorFailsAndOneAboveItArrives) {
  server_.Route("/drip", [](const HttpRequest&) {
    HttpResponse r;
    r.body = std::string(100000, 'x');
    r.trickleDelayMs = 40;  // about 250 bytes a second
    r.trickleBytes = 10;
    return r;
  });
  server_.Route("/fast", [](const HttpRequest&) {
    HttpResponse r;
    r.body = std::string(100000, 'y');
    return r;
  });
  ASSERT_TRUE(OpenSession(2000));
  struct Case {
    const char* path;
    int result;
    bool tooSlow;
  };
  // Both cases share the one session opened above. WasTooSlow and a full 100000 delivered bytes
  // must be exact opposites.
  for (const Case& c : {Case{"/drip", CInetJob::RESULT_FAILURE, true}, Case{"/fast", CInetJob::RESULT_SUCCESS, false}}) {
    SCOPED_TRACE(c.path);
    CInetJob job(session_.get(), plat::Utf8ToUtf16(server_.Url(c.path)));
    job.SetKeepInMemory(true);
    job.SetMinimumRate(2000, 300);
    job.Execute();
    EXPECT_EQ(job.GetResult(), c.result);
    EXPECT_EQ(job.WasTooSlow(), c.tooSlow);
    EXPECT_EQ(job.GetDeliveredLength() == 100000u, !c.tooSlow);
  }
}

TEST_F(InetJobTest, GzipBombStopsAtTheCap) {
  server_.Route("/bomb", [](const HttpRequest&) {
    HttpResponse r;
    r.gzip = true;
    r.rawBody = true;
    r.sendContentLength = false;
    // The stream decodes to 1<<30 bytes (1 GiB), far above the 4u<<20 cap (4194304 bytes) given to
    // Fetch.
    r.stream = orvtest::GzipBombStream(1ull << 30);
    return r;
  });
  auto job = Fetch(server_.Url("/bomb"), 5000, 4u << 20);
  EXPECT_EQ(job->GetResult(), CInetJob::RESULT_FAILURE);
  EXPECT_LE(job->GetDeliveredLength(), 4u << 20);
  // Decoded bytes may pass the cap by at most one kChunkSize.
  EXPECT_LE(job->GetDecodedBytes(), (4u << 20) + CInetJob::kChunkSize);
}

TEST_F(InetJobTest, CancelEndsABlockedReadPromptly) {
  // The answer's headers come at once; its body only when the test lets it,
  // so the job's read stays blocked until the cancel ends it. The gate is
  // shared with the server's thread, which may still be leaving it when the
  // test ends.
  struct Gate {
    // lock guards letGo and bodyAfterBound, and changed wakes the server thread when letGo is set.
    std::mutex lock;
    std::condition_variable changed;
    bool letGo = false;
    // Set when the server's 20 s wait ran out without letGo.
    bool bodyAfterBound = false;
  };
  // Both the route and its stream hold the shared_ptr, so the gate lives as long as either needs
  // it.
  auto gate = std::make_shared<Gate>();
  server_.Route("/stall", [gate](const HttpRequest&) {
    HttpResponse r;
    // The stream returns one piece "late" and then false, which ends the body. The first call
    // blocks on the gate.
    r.stream = [gate, sent = false](std::string& piece) mutable {
      if (sent) return false;
      std::unique_lock<std::mutex> g(gate->lock);
      // wait_for with a predicate returns false only on time-out, so a release by letGo leaves the
      // flag false.
      gate->bodyAfterBound = !gate->changed.wait_for(g, std::chrono::seconds(20), [&] { return gate->letGo; });
      piece = "late";
      sent = true;
      return true;
    };
    return r;
  });
  // The 20000 ms time-out keeps the receive time-out from ending the blocked read before the
  // cancel does.
  ASSERT_TRUE(OpenSession(20000));
  CInetJob job(session_.get(), plat::Utf8ToUtf16(server_.Url("/stall")));
  job.SetKeepInMemory(true);
  std::thread canceller([&] {
    // The status line came: the job now waits for the body.
    orvtest::Eventually([&] { return listener_.Count(IInetEventListener::EVENT_STATUS_OK) > 0; }, 20000);
    session_->Cancel();
  });
  // Execute blocks in the body read until the canceller thread cancels the session.
  job.Execute();
  canceller.join();
  {
    // The gate opens only after Execute has returned, so the body cannot arrive before the cancel.
    // Opening it lets the server thread finish quickly.
    std::lock_guard<std::mutex> g(gate->lock);
    gate->letGo = true;
    gate->changed.notify_all();
  }
  // Exactly one status event means the cancel came during the body, after the head.
  EXPECT_EQ(listener_.Count(IInetEventListener::EVENT_STATUS_OK), 1);
  EXPECT_EQ(job.GetResult(), CInetJob::RESULT_CANCELLED);
  EXPECT_EQ(job.GetErrorText(), u"Canceled");
  // Ended by the cancel, not by the body coming after the server's bound.
  std::lock_guard<std::mutex> g(gate->lock);
  EXPECT_FALSE(gate->bodyAfterBound);
}

TEST_F(InetJobTest, AddressesWithoutOrWithOtherSchemes) {
  server_.Serve("/plain", "body");
  std::string noScheme = server_.Url("/plain").substr(7);  // "127.0.0.1:port/plain"
  auto job = Fetch(noScheme);
  EXPECT_EQ(job->GetResult(), CInetJob::RESULT_SUCCESS);
  EXPECT_EQ(job->GetBody(), "body");

  auto ftp = Fetch("ftp://127.0.0.1/file");
  EXPECT_EQ(ftp->GetResult(), CInetJob::RESULT_FAILURE);
  EXPECT_EQ(ftp->GetErrorText(), u"Unsupported url scheme (only http and https are supported)");
  auto bad = Fetch("http://");
  EXPECT_EQ(bad->GetErrorText(), u"Invalid url");
  // Port 1 on loopback has no listener, so the connection is refused.
  auto refused = Fetch("http://127.0.0.1:1/x");
  EXPECT_EQ(refused->GetResult(), CInetJob::RESULT_FAILURE);
  EXPECT_EQ(refused->GetErrorText(), u"Cannot connect to the host 127.0.0.1:1");
}

// The server's certificate is self-signed, so the send fails during the handshake.
TEST_F(InetJobTest, UntrustedHttpsIsRefusedNotRetriedWithoutChecks) {
  orvtest::SelfSignedTlsServer tls(device_.Scratch());
  // Port 0 means the TLS server did not start.
  ASSERT_NE(tls.Port(), 0) << "the TLS server did not start";
  auto job = Fetch("https://127.0.0.1:" + std::to_string(tls.Port()) + "/");
  EXPECT_EQ(job->GetResult(), CInetJob::RESULT_FAILURE);
  const std::u16string text = job->GetErrorText();
  // 34 is the length of "Sending request failed or canceled". Zero delivered bytes show that
  // nothing was read after the failure.
  EXPECT_EQ(text.substr(0, 34), u"Sending request failed or canceled");
  EXPECT_EQ(text, u"Sending request failed or canceled. The server's certificate could not be verified.");
  EXPECT_EQ(job->GetDeliveredLength(), 0u);
}

// What the library reports for a request that failed.
plat::DWORD g_sendError = 0;
// Maps each wininet export name to its address, read before the library is freed.
std::map<std::string, plat::FARPROC> g_realInternet;

// Each certificate failure names its reason after the usual text; other
// failures keep the text alone. The library's send fails as told (the
// loopback TLS server can only show an unknown authority).
TEST_F(InetJobTest, CertificateFailuresSayWhy) {
  // Drops the session and manager first so that the library can unload, which the assertion below
  // requires.
  session_.reset();
  manager_.reset();
  plat::HMODULE real = plat::LoadLibraryW(u"wininet.dll");
  ASSERT_NE(real, nullptr);
  for (const char* name : {"InternetOpenW", "InternetCloseHandle", "InternetReadFile", "InternetWriteFile",
                           "HttpQueryInfoW", "HttpSendRequestW", "HttpSendRequestExW", "HttpOpenRequestW",
                           "InternetConnectW", "HttpEndRequestW", "HttpAddRequestHeadersW", "InternetCrackUrlW",
                           "InternetOpenUrlW", "InternetSetOptionW", "InternetErrorDlg", "InternetQueryOptionW",
                           "InternetSetCookieW", "InternetCombineUrlW", "InternetCreateUrlW",
                           "InternetCanonicalizeUrlW", "InternetSetStatusCallbackW"}) {
    g_realInternet[name] = plat::GetProcAddress(real, name);
  }
  plat::FreeLibrary(real);
  ASSERT_EQ(plat::GetModuleHandleW(u"wininet.dll"), nullptr) << "the library stays loaded";
  // The manager registers the library as it starts; it binds on first use.
  manager_ = std::make_unique<CInetManager>();
  // Every name resolves through g_realInternet except HttpSendRequestW, which sets g_sendError as
  // the last error and returns FALSE. Unknown names give nullptr. The unary + turns the
  // captureless lambda into a plain function pointer.
  plat::RegisterBuiltInModule(u"wininet.dll", [](const char* name) -> plat::FARPROC {
    if (std::strcmp(name, "HttpSendRequestW") == 0) {
      return reinterpret_cast<plat::FARPROC>(+[](plat::HINTERNET, const char16_t*, plat::DWORD, void*,
                                                 plat::DWORD) -> plat::BOOL {
        plat::SetLastError(g_sendError);
        return plat::FALSE;
      });
    }
    auto found = g_realInternet.find(name);
    return found == g_realInternet.end() ? nullptr : found->second;
  });
  // INVALID_CA and CERT_DATE_INVALID share one suffix and CN_INVALID has its own. The last two
  // errors keep the plain text.
  const std::u16string failed = u"Sending request failed or canceled";
  struct Case {
    plat::DWORD error;
    std::u16string text;
  } cases[] = {
      {plat::ERROR_INTERNET_INVALID_CA, failed + u". The server's certificate could not be verified."},
      {plat::ERROR_INTERNET_SEC_CERT_DATE_INVALID, failed + u". The server's certificate could not be verified."},
      {plat::ERROR_INTERNET_SEC_CERT_CN_INVALID, failed + u". The server's name does not match its certificate."},
      {plat::ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, failed},
      {plat::ERROR_INTERNET_SECURE_FAILURE, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    g_sendError = c.error;
    // The faked send fails at once, so the request never reaches the plain HTTP server behind this
    // https address.
    auto job = Fetch("https://127.0.0.1:" + std::to_string(server_.Port()) + "/");
    EXPECT_EQ(job->GetResult(), CInetJob::RESULT_FAILURE);
    const std::u16string text = job->GetErrorText();
    EXPECT_EQ(text.substr(0, failed.size()), failed);
    EXPECT_EQ(text, c.text);
  }
  // Destroys the objects bound to the replacement module, then registers the internet modules
  // again for later tests.
  session_.reset();
  manager_.reset();
  plat::RegisterInternetModules();
}

TEST_F(InetJobTest, BodyIsWrittenToTheOutputFile) {
  std::string body = Pattern(40000);
  // The body is gzip-encoded on the wire. The file must hold the decoded bytes.
  server_.Route("/bin", [&](const HttpRequest&) {
    HttpResponse r;
    r.body = body;
    r.gzip = true;
    return r;
  });
  ASSERT_TRUE(OpenSession(3000));
  CInetJob job(session_.get(), plat::Utf8ToUtf16(server_.Url("/bin")));
  job.SetOutputFile(u"\\image.bin");
  job.Execute();
  ASSERT_EQ(job.GetResult(), CInetJob::RESULT_SUCCESS);
  EXPECT_EQ(orvtest::ReadHostFile(device_.FsRoot() + "/image.bin"), body);
  // Expects at least five events: 5, 0, 1 first, 2 last, and at least one 3 somewhere.
  std::vector<int> codes = listener_.Codes();
  ASSERT_GE(codes.size(), 5u);
  EXPECT_EQ(codes[0], 5);  // the connection came up
  EXPECT_EQ(codes[1], 0);
  EXPECT_EQ(codes[2], 1);
  EXPECT_EQ(codes.back(), 2);
  EXPECT_GE(listener_.Count(3), 1);
}

TEST_F(InetJobTest, CancellingASessionEndsEveryJobOfItAndItsChildren) {
  // No connection comes up, so every job waits for it until the cancel.
  plat::ScriptedConnectionProvider::Script script;
  script.manual = true;
  provider_->SetScript(script);
  // child and grandchild are built from their parent session, which forms a chain below root.
  CInetSession root(&listener_, true, manager_.get());
  CInetSession child(&root, nullptr);
  CInetSession grandchild(&child, nullptr);
  CInetJob a(&root, u"http://127.0.0.1:1/a");
  CInetJob b(&child, u"http://127.0.0.1:1/b");
  CInetJob c(&grandchild, u"http://127.0.0.1:1/c");
  // These are atomics because the runner threads write them while the main thread reads them.
  std::atomic<int> started{0}, ended{0};
  std::vector<std::thread> runners;
  for (CInetJob* job : {&a, &b, &c}) {
    runners.emplace_back([job, &started, &ended] {
      ++started;
      job->Execute();
      ++ended;
    });
  }
  // Waits until all three jobs are running before checking that none has ended.
  ASSERT_TRUE(orvtest::Eventually([&] { return started == 3; }));
  // Without a connection none of them ends on its own.
  EXPECT_TRUE(orvtest::StaysTrue([&] { return ended == 0; }, 200));
  // Cancelling only root must end every job on root, child and grandchild.
  root.Cancel();
  for (auto& t : runners) t.join();
  for (CInetJob* job : {&a, &b, &c}) {
    EXPECT_EQ(job->GetResult(), CInetJob::RESULT_CANCELLED);
    EXPECT_EQ(job->GetErrorText(), u"Canceled");
  }
  EXPECT_TRUE(child.IsCancelled());
  EXPECT_TRUE(grandchild.IsCancelled());
  // A job created after the cancel on a cancelled session is cancelled too, so cancellation
  // persists.
  CInetJob late(&grandchild, u"http://127.0.0.1:1/late");
  late.Execute();
  EXPECT_EQ(late.GetResult(), CInetJob::RESULT_CANCELLED);
}

}  // namespace

namespace {

// Each server answers only once the other's request has arrived as well:
// two jobs on two threads get their answers only when neither waits for the
// other's transfer, in the answer's head or in its body.
TEST_F(InetJobTest, TransfersOfDifferentRequestsRunAtTheSameTime) {
  ASSERT_TRUE(OpenSession(4000));
  std::mutex lock;
  std::condition_variable arrived;
  int heads = 0, bodies = 0;
  // Each arrival counts itself, wakes the others and waits up to 3 s for a second arrival. It
  // returns false on time-out. If the two transfers run one after the other, the first waits alone
  // and times out.
  auto meet = [&](int& count) {
    std::unique_lock<std::mutex> g(lock);
    ++count;
    arrived.notify_all();
    return arrived.wait_for(g, std::chrono::seconds(3), [&] { return count >= 2; });
  };
  server_.Route("/both", [&](const HttpRequest&) {
    HttpResponse r;
    // The head is answered only after both requests arrive. "together" is sent in two pieces:
    // "toge" first, then "ther" once the other body has started. A lone transfer gets "alone", or
    // "-late" for its second piece.
    r.body = meet(heads) ? "together" : "alone";
    // The second half of the body only once the other has begun its own.
    r.stream = [&meet, &bodies, text = r.body, half = 0](std::string& piece) mutable {
      if (half == 2) return false;
      piece = half++ == 0 ? text.substr(0, 4) : (meet(bodies) ? text.substr(4) : std::string("-late"));
      return true;
    };
    return r;
  });
  std::unique_ptr<CInetJob> jobs[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    // Both jobs share the one session, so they must not block each other on it.
    jobs[i] = std::make_unique<CInetJob>(session_.get(), plat::Utf8ToUtf16(server_.Url("/both")));
    jobs[i]->SetKeepInMemory(true);
    threads[i] = std::thread([job = jobs[i].get()] { job->Execute(); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& job : jobs) {
    EXPECT_EQ(job->GetResult(), CInetJob::RESULT_SUCCESS);
    EXPECT_EQ(job->GetBody(), "together");
  }
}

}  // namespace
