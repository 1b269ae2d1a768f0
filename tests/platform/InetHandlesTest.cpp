#include <gtest/gtest.h>


#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/base/Module.h"
#include "platform/base/Text.h"
#include "platform/inet/ConnMgr.h"
#include "platform/inet/Inet.h"
#include "tools/loopback/HttpTestServer.h"
#include "tests/support/TempDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

class InetHandlesTest : public orvtest::DeviceTest {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(v);
    }
    internet_ = plat::InternetOpenW(u"Mozilla/5.0", plat::INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_NE(internet_, nullptr);
  }
  void TearDown() override { plat::InternetCloseHandle(internet_); }

  // Opens a GET request of path on the loopback port with the given receive time-out.
  plat::HINTERNET Open(int port, const char16_t* path, plat::DWORD timeoutMs, plat::DWORD flags = 0) {
    connect_ = plat::InternetConnectW(internet_, u"127.0.0.1", static_cast<plat::INTERNET_PORT>(port), nullptr,
                                      nullptr, plat::INTERNET_SERVICE_HTTP, 0, 0);
    if (!connect_) return nullptr;
    plat::InternetSetOptionW(connect_, plat::INTERNET_OPTION_RECEIVE_TIMEOUT, &timeoutMs, sizeof timeoutMs);
    return plat::HttpOpenRequestW(connect_, u"GET", path, u"HTTP/1.0", nullptr, nullptr, flags, 0);
  }

  // Reads 4096-byte chunks until a read succeeds with zero bytes, which marks the end of the body.
  // On a failed read it returns what arrived so far and sets *ok to false, so callers can check
  // both the text and whether the stream ended cleanly.
  std::string ReadAll(plat::HINTERNET request, bool* ok) {
    std::string out;
    char buffer[4096];
    for (;;) {
      plat::DWORD n = 0;
      if (!plat::InternetReadFile(request, buffer, sizeof buffer, &n)) {
        *ok = false;
        return out;
      }
      if (n == 0) break;
      out.append(buffer, n);
    }
    *ok = true;
    return out;
  }

  plat::HINTERNET internet_ = nullptr;
  plat::HINTERNET connect_ = nullptr;
  orvtest::HttpTestServer server_;
};

TEST_F(InetHandlesTest, BodyStreamsAsItArrives) {
  server_.Route("/slow", [](const orvtest::HttpRequest&) {
    orvtest::HttpResponse r;
    r.body = std::string(8, 'x');
    r.trickleDelayMs = 200;
    return r;
  });
  plat::HINTERNET request = Open(server_.Port(), u"/slow", 5000);
  ASSERT_NE(request, nullptr);
  auto start = Clock::now();
  ASSERT_TRUE(plat::HttpSendRequestW(request, nullptr, 0, nullptr, 0));
  char c;
  plat::DWORD n = 0;
  // A one-byte read has to return as soon as the first byte is available rather than after the
  // whole trickled body, so only the remaining 7 bytes are left for ReadAll.
  ASSERT_TRUE(plat::InternetReadFile(request, &c, 1, &n));
  EXPECT_EQ(n, 1u);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1200));  // long before the last byte is sent
  bool ok = false;
  EXPECT_EQ(ReadAll(request, &ok).size(), 7u);
  EXPECT_TRUE(ok);
  plat::InternetCloseHandle(request);
  plat::InternetCloseHandle(connect_);
}

TEST_F(InetHandlesTest, GzipBodiesAreHandedOverUndecoded) {
  std::string body(5000, 'z');
  server_.Route("/gz", [&](const orvtest::HttpRequest&) {
    orvtest::HttpResponse r;
    r.body = body;
    r.gzip = true;
    return r;
  });
  plat::HINTERNET request = Open(server_.Port(), u"/gz", 5000);
  // A header length of -1 makes the call measure the null-terminated header text itself.
  ASSERT_TRUE(plat::HttpSendRequestW(request, u"Accept-Encoding: gzip", static_cast<plat::DWORD>(-1), nullptr, 0));
  char16_t text[64];
  // The size is given in bytes, so this 64-character buffer is 128.
  plat::DWORD size = sizeof text;
  ASSERT_TRUE(plat::HttpQueryInfoW(request, plat::HTTP_QUERY_CONTENT_ENCODING, text, &size, nullptr));
  EXPECT_EQ(std::u16string(text), u"gzip");
  plat::DWORD status = 0;
  size = sizeof status;
  ASSERT_TRUE(plat::HttpQueryInfoW(request, plat::HTTP_QUERY_STATUS_CODE | plat::HTTP_QUERY_FLAG_NUMBER, &status,
                                   &size, nullptr));
  EXPECT_EQ(status, 200u);
  bool ok = false;
  // The body must equal the gzip encoding of the 5000 'z' characters byte for byte, meaning the
  // caller does its own decoding.
  EXPECT_EQ(ReadAll(request, &ok), orvtest::GzipEncode(body));
  EXPECT_TRUE(ok);
  EXPECT_EQ(server_.Requests().at(0).Header("Accept-Encoding"), "gzip");
  plat::InternetCloseHandle(request);
  plat::InternetCloseHandle(connect_);
}

TEST_F(InetHandlesTest, ReceiveTimeoutAndCancel) {
  server_.Route("/stall", [](const orvtest::HttpRequest&) {
    orvtest::HttpResponse r;
    r.body = "late";
    // The server waits 6 seconds before sending the body, far longer than either time-out bound
    // checked below.
    r.stallBeforeBodyMs = 6000;
    return r;
  });
  // A short receive time-out ends the read.
  plat::HINTERNET request = Open(server_.Port(), u"/stall", 300);
  ASSERT_TRUE(plat::HttpSendRequestW(request, nullptr, 0, nullptr, 0));
  char buffer[16];
  plat::DWORD n = 0;
  auto start = Clock::now();
  EXPECT_FALSE(plat::InternetReadFile(request, buffer, sizeof buffer, &n));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INTERNET_TIMEOUT);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
  plat::InternetCloseHandle(request);

  // Closing the handle from another thread ends a blocked read at once.
  request = Open(server_.Port(), u"/stall", 30000);
  ASSERT_TRUE(plat::HttpSendRequestW(request, nullptr, 0, nullptr, 0));
  std::thread closer([request] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    plat::InternetCloseHandle(request);
  });
  start = Clock::now();
  EXPECT_FALSE(plat::InternetReadFile(request, buffer, sizeof buffer, &n));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
  closer.join();
  plat::InternetCloseHandle(connect_);
}

TEST_F(InetHandlesTest, MissingHeadersAndWrongHandles) {
  server_.Route("/chunked", [](const orvtest::HttpRequest&) {
    orvtest::HttpResponse r;
    r.body = "abc";
    r.chunked = true;
    return r;
  });
  plat::HINTERNET request = Open(server_.Port(), u"/chunked", 5000);
  ASSERT_TRUE(plat::HttpSendRequestW(request, nullptr, 0, nullptr, 0));
  plat::DWORD value = 0, size = sizeof value;
  // A chunked response carries no Content-Length, so the numeric query reports the header as
  // missing instead of returning zero.
  EXPECT_FALSE(plat::HttpQueryInfoW(request, plat::HTTP_QUERY_CONTENT_LENGTH | plat::HTTP_QUERY_FLAG_NUMBER, &value,
                                    &size, nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_HTTP_HEADER_NOT_FOUND);
  char16_t tiny[2];
  // Two char16_t give 4 bytes, which is too small for "200" and its null. The call fails and
  // writes the needed size back into size.
  size = sizeof tiny;
  EXPECT_FALSE(plat::HttpQueryInfoW(request, plat::HTTP_QUERY_STATUS_CODE, tiny, &size, nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 8u);  // "200" and its null, in bytes
  bool ok = false;
  EXPECT_EQ(ReadAll(request, &ok), "abc");
  EXPECT_TRUE(ok);
  // A connection handle is not a request, so reading from it fails by handle type rather than
  // returning data.
  EXPECT_FALSE(plat::InternetReadFile(connect_, tiny, 1, &value));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  plat::InternetCloseHandle(request);
  // Closing the same handle a second time fails with an invalid-handle error.
  EXPECT_FALSE(plat::InternetCloseHandle(request));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
  plat::InternetCloseHandle(connect_);
}

TEST_F(InetHandlesTest, SelfSignedHttpsIsRefused) {
  orvtest::SelfSignedTlsServer tls(device_.Scratch());
  ASSERT_NE(tls.Port(), 0) << "the TLS server did not start";
  plat::HINTERNET request = Open(tls.Port(), u"/", 5000, plat::INTERNET_FLAG_SECURE);
  ASSERT_NE(request, nullptr);
  // Without security flags set on the request, the self-signed certificate makes the send fail
  // with an invalid-CA error.
  EXPECT_FALSE(plat::HttpSendRequestW(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INTERNET_INVALID_CA);
  plat::InternetCloseHandle(request);
  plat::InternetCloseHandle(connect_);
}

// A secure request follows a redirect to another secure address, and refuses
// one to plain HTTP: nothing reaches the HTTP server. The test's own request
// accepts the self-signed certificate.
TEST_F(InetHandlesTest, SecureRequestFollowsSecureRedirectsOnly) {
  const std::string answers = device_.Scratch() + "/answers";
  std::filesystem::create_directories(answers);
  orvtest::SelfSignedTlsServer tls(device_.Scratch(), answers);
  ASSERT_NE(tls.Port(), 0) << "the TLS server did not start";
  server_.Serve("/clear", "clear body", "text/plain");
  // Builds a whole raw HTTP/1.0 302 response with an empty body. The files written below hold such
  // responses and are named after the path each one answers.
  auto redirect = [](const std::string& to) {
    return "HTTP/1.0 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
  };
  orvtest::WriteHostFile(answers + "/to-http", redirect(server_.Url("/clear")));
  orvtest::WriteHostFile(answers + "/to-https",
                         redirect("https://127.0.0.1:" + std::to_string(tls.Port()) + "/secure"));
  orvtest::WriteHostFile(answers + "/secure", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nsecure body");
  auto open = [&](const char16_t* path) {
    plat::HINTERNET request = Open(tls.Port(), path, 5000, plat::INTERNET_FLAG_SECURE);
    // Set on each request before it is sent, these flags accept the server's self-signed
    // certificate and its host name. Without them the send would fail as in the previous test.
    plat::DWORD flags = plat::SECURITY_FLAG_IGNORE_UNKNOWN_CA | plat::SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    EXPECT_TRUE(plat::InternetSetOptionW(request, plat::INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
    return request;
  };

  plat::HINTERNET secure = open(u"/to-https");
  ASSERT_NE(secure, nullptr);
  ASSERT_TRUE(plat::HttpSendRequestW(secure, nullptr, 0, nullptr, 0)) << plat::GetLastError();
  bool ok = false;
  EXPECT_EQ(ReadAll(secure, &ok), "secure body");
  EXPECT_TRUE(ok);
  plat::InternetCloseHandle(secure);
  plat::InternetCloseHandle(connect_);

  plat::HINTERNET clear = open(u"/to-http");
  ASSERT_NE(clear, nullptr);
  EXPECT_FALSE(plat::HttpSendRequestW(clear, nullptr, 0, nullptr, 0));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR);
  plat::InternetCloseHandle(clear);
  plat::InternetCloseHandle(connect_);
  // An empty request list on the plain server shows that the HTTPS-to-HTTP redirect was refused
  // before any connection to it was made.
  EXPECT_EQ(server_.Requests().size(), 0u);
}

TEST_F(InetHandlesTest, ModulesResolveByNameAndOrdinal) {
  // The modules must be registered before LoadLibraryW can find wininet.dll or cellcore.dll by
  // name.
  plat::RegisterInternetModules();
  plat::HMODULE inet = plat::LoadLibraryW(u"wininet.dll");
  ASSERT_NE(inet, nullptr);
  const char* names[] = {"InternetOpenW", "InternetCloseHandle", "InternetReadFile", "InternetWriteFile",
                         "HttpQueryInfoW", "HttpSendRequestW", "HttpSendRequestExW", "HttpOpenRequestW",
                         "InternetConnectW", "HttpEndRequestW", "HttpAddRequestHeadersW", "InternetCrackUrlW",
                         "InternetOpenUrlW", "InternetSetOptionW", "InternetErrorDlg", "InternetQueryOptionW",
                         "InternetSetCookieW", "InternetCombineUrlW", "InternetCreateUrlW",
                         "InternetCanonicalizeUrlW", "InternetSetStatusCallbackW"};
  for (const char* name : names) EXPECT_NE(plat::GetProcAddress(inet, name), nullptr) << name;
  // A name outside the exported set resolves to null, so the non-null results above are not simply
  // returned for any name.
  EXPECT_EQ(plat::GetProcAddress(inet, "InternetDial"), nullptr);
  plat::FreeLibrary(inet);

  plat::HMODULE cell = plat::LoadLibraryW(u"cellcore.dll");
  ASSERT_NE(cell, nullptr);
  // Ordinals 120, 121 and 122 are passed as pointer values in place of a name, following the
  // GetProcAddress ordinal convention.
  auto establish = reinterpret_cast<decltype(&plat::ConnMgrEstablishConnection)>(
      plat::GetProcAddress(cell, reinterpret_cast<const char*>(120)));
  auto status = reinterpret_cast<decltype(&plat::ConnMgrConnectionStatus)>(
      plat::GetProcAddress(cell, reinterpret_cast<const char*>(121)));
  auto release = reinterpret_cast<decltype(&plat::ConnMgrReleaseConnection)>(
      plat::GetProcAddress(cell, reinterpret_cast<const char*>(122)));
  ASSERT_TRUE(establish && status && release);
  // A provider must be installed before establishing a connection. It is reset to nullptr at the
  // end so that no later test sees it.
  plat::SetConnectionProvider(std::make_shared<plat::HostNetworkProvider>(true));
  plat::CONNMGR_CONNECTIONINFO info{};
  info.cbSize = sizeof info;
  plat::HANDLE h = nullptr;
  ASSERT_EQ(establish(&info, &h), plat::S_OK_CONN);
  EXPECT_EQ(plat::WaitForSingleObject(h, 1000), plat::WAIT_OBJECT_0);  // the handle is waitable
  plat::DWORD s = 0;
  EXPECT_EQ(status(h, &s), plat::S_OK_CONN);
  EXPECT_EQ(s, plat::CONNMGR_STATUS_CONNECTED);
  EXPECT_EQ(release(h, 1), plat::S_OK_CONN);
  // After release, no connection from establish is left counted as live.
  EXPECT_EQ(plat::LiveConnectionCount(), 0u);
  plat::SetConnectionProvider(nullptr);
  plat::FreeLibrary(cell);
}

}  // namespace
