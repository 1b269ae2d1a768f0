// What ShellExecuteEx and CreateProcessW open: the device's own programs,
// addresses and content pictures handed to the desktop's opener (a recorder
// here), the help file, and everything else refused with a logged reason.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/Device.h"
#include "platform/base/Text.h"
#include "platform/controls/ShellExecute.h"
#include "platform/files/Files.h"
#include "platform/registry/Registry.h"
#include "tests/support/TempDevice.h"
#include "tests/support/Wait.h"

namespace {

using namespace plat;

// Mounts a host scratch folder as the device's program folder, builds the content tree the policy
// cases need, and swaps in recorders for the desktop opener and the shell's reason log.
class ShellExecuteTest : public orvtest::DeviceTest {
 protected:
  void SetUp() override {
    programs_ = device_.Scratch() + "/programfiles";
    ::mkdir(programs_.c_str(), 0700);
    // From here on, device paths under the program folder resolve to files in programs_, which is
    // how the "@" expectations below are built.
    ASSERT_TRUE(MountFolder(u"\\Program Files\\Orv News", programs_, false));
    // The folders must exist before Touch can create files inside them.
    for (const char16_t* folder : {u"\\Program Files\\Orv News\\Content", u"\\Program Files\\Orv News\\Content\\News",
                                   u"\\Apps", u"\\Apps\\Orv"})
      ASSERT_TRUE(CreateDirectoryW(folder, nullptr)) << Utf16ToUtf8(folder);
    // These give the cases below their inputs: a picture under the program's content with an
    // upper-case extension, a text file beside it, a picture outside the program folder, and an
    // executable placed under content.
    for (const char16_t* file : {u"\\Program Files\\Orv News\\Content\\News\\pic.JPG",
                                 u"\\Program Files\\Orv News\\Content\\notes.txt", u"\\My Documents\\pic.jpg",
                                 u"\\Program Files\\Orv News\\Content\\evil.exe"})
      Touch(file);
    // A program of the device that writes down how it was started.
    probeOut_ = device_.Scratch() + "/probe.out";
    // The probe writes its first argument, ORVNEWS_SHOWCMD and ORVNEWS_DEVICE, joined by '|', to a
    // ".new" file and then renames it. ProbeResult therefore sees either no file or the whole
    // line, never a half-written one.
    WriteProgram(programs_ + "/Probe.exe", "printf '%s|%s|%s' \"$1\" \"$ORVNEWS_SHOWCMD\" \"$ORVNEWS_DEVICE\" > '" +
                                               probeOut_ + ".new' && mv '" + probeOut_ + ".new' '" + probeOut_ + "'");
    // The recorder returns true so the shell treats every hand-off as a success and only the
    // policy decides the outcome.
    SetDesktopOpenerForTesting([this](const std::string& target) {
      opened_.push_back(target);
      return true;
    });
    SetShellLogForTesting([this](const std::string& line) { log_.push_back(line); });
  }
  // The hooks capture this fixture, so they are cleared before it is destroyed. Otherwise a later
  // call would push into freed vectors.
  void TearDown() override {
    SetDesktopOpenerForTesting({});
    SetShellLogForTesting({});
    UnmountFolder(u"\\Program Files\\Orv News");
  }

  static void Touch(const char16_t* file) {
    // CREATE_ALWAYS leaves an empty file whether or not one existed. An ASSERT here only returns
    // from Touch, not from the test.
    HANDLE f = CreateFileW(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
  }
  static void WriteProgram(const std::string& host, const std::string& body) {
    // The script is made executable for its owner only, which is enough for the shell to start it.
    orvtest::WriteHostFile(host, "#!/bin/sh\n" + body + "\n");
    ::chmod(host.c_str(), 0700);
  }
  // Waits for the probe's renamed output, reads it, and then deletes it, so the next start's
  // result cannot be confused with this one.
  std::string ProbeResult() {
    std::string out;
    orvtest::Eventually([&] {
      struct stat st{};
      return ::stat(probeOut_.c_str(), &st) == 0;
    });
    out = orvtest::ReadHostFile(probeOut_);
    std::remove(probeOut_.c_str());
    return out;
  }

  std::string programs_, probeOut_;
  std::vector<std::string> opened_, log_;
};

TEST_F(ShellExecuteTest, OpensOnlyWhatThePolicyAllows) {
  struct Case {
    const char16_t* verb;
    const char16_t* file;
    BOOL ok;
    DWORD error;         // when refused
    std::string opened;  // what the opener got ("@" stands for the programs' host folder)
  };
  // The three accepted schemes work under a null, empty or "open" verb. A content picture is found
  // whatever the case of the request and reaches the opener under its stored name. Refused: other
  // schemes, a scheme without "//", a control character, the "print" verb, pictures outside the
  // program folder, non-pictures, ".." climbing out, executables, and a bare name. Only a file
  // that is allowed but absent reports ERROR_FILE_NOT_FOUND.
  const Case cases[] = {
      {nullptr, u"http://news.example/feed?x=1&y=%20", TRUE, 0, "http://news.example/feed?x=1&y=%20"},
      {u"open", u"HTTPS://Example.org/", TRUE, 0, "HTTPS://Example.org/"},
      {u"", u"mailto:editor@example.org?subject=Hi there", TRUE, 0, "mailto:editor@example.org?subject=Hi there"},
      {u"Open", u"\\Program Files\\Orv News\\Content\\News\\pic.JPG", TRUE, 0, "@/Content/News/pic.JPG"},
      {nullptr, u"\\program files\\orv news\\content\\news\\PIC.jpg", TRUE, 0, "@/Content/News/pic.JPG"},
      {nullptr, u"ftp://example.org/file", FALSE, ERROR_NO_ASSOCIATION, ""},
      {nullptr, u"javascript:alert(1)", FALSE, ERROR_NO_ASSOCIATION, ""},
      {nullptr, u"file:///etc/passwd", FALSE, ERROR_NO_ASSOCIATION, ""},
      {nullptr, u"http:example.org", FALSE, ERROR_NO_ASSOCIATION, ""},
      {nullptr, u"http://a\nb", FALSE, ERROR_NO_ASSOCIATION, ""},
      {u"print", u"http://example.org/", FALSE, ERROR_NO_ASSOCIATION, ""},
      {nullptr, u"\\My Documents\\pic.jpg", FALSE, ERROR_NO_ASSOCIATION, ""},
      {nullptr, u"\\Program Files\\Orv News\\Content\\notes.txt", FALSE, ERROR_NO_ASSOCIATION, ""},
      {nullptr, u"\\Program Files\\Orv News\\Content\\missing.png", FALSE, ERROR_FILE_NOT_FOUND, ""},
      {nullptr, u"\\Program Files\\Orv News\\Content\\..\\..\\..\\My Documents\\pic.jpg", FALSE,
       ERROR_NO_ASSOCIATION, ""},
      {nullptr, u"\\Windows\\calc.exe", FALSE, ERROR_NO_ASSOCIATION, ""},
      {nullptr, u"\\Program Files\\Orv News\\Content\\evil.exe", FALSE, ERROR_NO_ASSOCIATION, ""},
      {nullptr, u"\\Program Files\\Orv News\\Missing.exe", FALSE, ERROR_FILE_NOT_FOUND, ""},
      {nullptr, u"pic.jpg", FALSE, ERROR_NO_ASSOCIATION, ""},
  };
  for (const Case& c : cases) {
    const std::string what = Utf16ToUtf8(c.file);
    opened_.clear();
    log_.clear();
    SHELLEXECUTEINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = c.verb;
    info.lpFile = c.file;
    info.nShow = SW_SHOW;
    // Clearing the last error first keeps a stale code from passing as the refusal's reason.
    SetLastError(0);
    EXPECT_EQ(ShellExecuteEx(&info), c.ok) << what;
    // hInstApp carries the old-style result: above 32 on success, otherwise SE_ERR_FNF or
    // SE_ERR_NOASSOC, matching the last error.
    const auto code = reinterpret_cast<std::uintptr_t>(info.hInstApp);
    if (c.ok) {
      EXPECT_GT(code, 32u) << what;
      std::string expected = c.opened;
      // "@/Content/News/pic.JPG" becomes programs_ + "/Content/News/pic.JPG". The lower-case
      // request in the next row must yield this same stored spelling.
      if (expected[0] == '@') expected = programs_ + expected.substr(1);
      EXPECT_EQ(opened_, std::vector<std::string>{expected}) << what;
      // Success logs nothing, while every refusal logs exactly one reason line. The log is cleared
      // per case so the counts are per call.
      EXPECT_TRUE(log_.empty()) << what;
    } else {
      EXPECT_EQ(GetLastError(), c.error) << what;
      EXPECT_EQ(code, c.error == ERROR_FILE_NOT_FOUND ? SE_ERR_FNF : SE_ERR_NOASSOC) << what;
      EXPECT_TRUE(opened_.empty()) << what;
      EXPECT_EQ(log_.size(), 1u) << what;  // the reason
    }
  }
  SHELLEXECUTEINFO bad{};
  // A cbSize smaller than the structure is refused as ERROR_INVALID_PARAMETER, even though lpFile
  // is a URL that would otherwise be allowed.
  bad.cbSize = 8;
  bad.lpFile = u"http://example.org/";
  EXPECT_FALSE(ShellExecuteEx(&bad));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ShellExecuteTest, StartsTheDevicesOwnProgramsWithParametersAndShowCommand) {
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof info;
  info.lpVerb = u"open";
  info.lpFile = u"\\Program Files\\Orv News\\probe.exe";  // names ignore case
  info.lpParameters = u"autoupdate";
  info.nShow = SW_MINIMIZE;
  ASSERT_TRUE(ShellExecuteEx(&info));
  // lpParameters arrives as $1, nShow as its number in ORVNEWS_SHOWCMD, and the device root in
  // ORVNEWS_DEVICE.
  EXPECT_EQ(ProbeResult(), "autoupdate|6|" + DeviceRoot());

  PROCESS_INFORMATION pi{};
  // Without an application name, the quoted program path is split off the command line and the
  // rest becomes the argument. With no startup information, the show command reported is 1.
  ASSERT_TRUE(CreateProcessW(nullptr, u"\"\\Program Files\\Orv News\\Probe.exe\" -hwnd:5", nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, nullptr, &pi));
  EXPECT_GT(pi.dwProcessId, 0u);
  EXPECT_EQ(ProbeResult(), "-hwnd:5|1|" + DeviceRoot());
  // With the application name given separately, the whole command line "one two" reaches the
  // program as a single argument.
  ASSERT_TRUE(CreateProcessW(u"\\Program Files\\Orv News\\Probe.exe", u"one two", nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, nullptr, &pi));
  EXPECT_EQ(ProbeResult(), "one two|1|" + DeviceRoot());

  // Anything but the device's own programs fails.
  for (const char16_t* other : {u"\\Windows\\explorer.exe", u"/bin/sh", u"\\Program Files\\Orv News\\Content\\evil.exe"}) {
    // Each refused start, whether a device program that is absent, a host path or an executable
    // under content, fails with ERROR_NO_ASSOCIATION and logs one reason.
    log_.clear();
    EXPECT_FALSE(CreateProcessW(other, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(GetLastError(), ERROR_NO_ASSOCIATION);
    EXPECT_EQ(log_.size(), 1u);
  }
}

// The help viewer of the device's "\Windows" folder starts, by its name or
// its path there, with a help reference that names a help file of the device.
TEST_F(ShellExecuteTest, HelpViewerStartsOnlyForAHelpFileOfTheDevice) {
  std::vector<std::pair<std::u16string, std::u16string>> started;
  // The starter records what would be started instead of starting it. Returning true makes each
  // allowed case succeed.
  SetProgramStarterForTesting([&](const std::u16string& program, const std::u16string& parameters) {
    started.emplace_back(program, parameters);
    return true;
  });
  // A help file in the mounted program folder, which a file named alone in the references below
  // resolves to, and an HTML file elsewhere on the device.
  orvtest::WriteHostFile(programs_ + "/Orv News.htm", "<html></html>");
  Touch(u"\\Apps\\Orv\\Other.html");
  struct Case {
    const char16_t* program;
    const char16_t* reference;
    DWORD error;  // 0: started
  };
  // The viewer is accepted by its bare name or by a "\Windows\" path in any case. The reference
  // may carry a "file:" prefix and a "#" topic. Refused: an absent file (ERROR_FILE_NOT_FOUND),
  // any "..", a non-HTML extension, an empty reference, and a viewer path outside "\Windows".
  const Case cases[] = {
      {u"PegHelp.exe", u"file:Orv News.htm#options_general", 0},
      {u"\\Windows\\pEgHeLp.EXE", u"file:Orv News.htm", 0},
      {u"PegHelp.exe", u"Orv News.htm#article", 0},
      {u"PegHelp.exe", u"file:\\Apps\\Orv\\Other.html#x", 0},
      {u"PegHelp.exe", u"file:Missing.htm#article", ERROR_FILE_NOT_FOUND},
      {u"PegHelp.exe", u"file:..\\secret.htm", ERROR_NO_ASSOCIATION},
      {u"PegHelp.exe", u"file:\\Apps\\..\\Orv\\Other.html", ERROR_NO_ASSOCIATION},
      {u"PegHelp.exe", u"file:notes.txt", ERROR_NO_ASSOCIATION},
      {u"PegHelp.exe", u"", ERROR_NO_ASSOCIATION},
      {u"\\Apps\\PegHelp.exe", u"file:Orv News.htm", ERROR_NO_ASSOCIATION},
  };
  for (const Case& c : cases) {
    const std::string what = Utf16ToUtf8(c.program) + " " + Utf16ToUtf8(c.reference);
    started.clear();
    log_.clear();
    PROCESS_INFORMATION pi{};
    SetLastError(0);
    EXPECT_EQ(CreateProcessW(c.program, c.reference, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi),
              c.error == 0 ? TRUE : FALSE)
        << what;
    if (c.error == 0) {
      // However the viewer was named, the starter always receives the canonical "\Windows" path,
      // and the reference passes through unchanged, topic included.
      EXPECT_EQ(started, (std::vector<std::pair<std::u16string, std::u16string>>{
                             {u"\\Windows\\PegHelp.exe", c.reference}}))
          << what;
      EXPECT_TRUE(log_.empty()) << what;
    } else {
      EXPECT_EQ(GetLastError(), c.error) << what;
      EXPECT_TRUE(started.empty()) << what;
      EXPECT_EQ(log_.size(), 1u) << what;
    }
  }
  // The shell opens it the same way, parameters as its reference.
  started.clear();
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof info;
  info.lpFile = u"\\Windows\\PegHelp.exe";
  info.lpParameters = u"file:Orv News.htm#today_font";
  // Through the shell, lpParameters is the help reference and gets the same checks as
  // CreateProcessW's command line.
  EXPECT_TRUE(ShellExecuteEx(&info));
  EXPECT_EQ(started, (std::vector<std::pair<std::u16string, std::u16string>>{
                         {u"\\Windows\\PegHelp.exe", u"file:Orv News.htm#today_font"}}));
  info.lpParameters = u"file:..\\secret.htm";
  EXPECT_FALSE(ShellExecuteEx(&info));
  // Removed so later tests start real programs again.
  SetProgramStarterForTesting({});
}

TEST_F(ShellExecuteTest, HelpReferencesNameAFileAndATopic) {
  Touch(u"\\Program Files\\Orv News\\OrvNews.htm");
  // "InstallFolder" names where a file named alone is.
  HKEY key = nullptr;
  // The install folder is read from this user key. The stored value ends with a backslash.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Orv Software House\\Orv News", 0, nullptr, 0, 0, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string folder = u"\\Apps\\Orv\\";
  // The size is in bytes and includes the terminating null: 10 characters plus 1, times 2, gives
  // 22.
  RegSetValueExW(key, u"InstallFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * 2));
  RegCloseKey(key);
  Touch(u"\\Apps\\Orv\\Help.HTM");
  struct Case {
    const char16_t* reference;
    DWORD error;  // 0: resolved
    const char16_t* file;
    const char16_t* topic;
  };
  // A name alone resolves in the install folder, the prefix matches in any case, and the topic is
  // everything after the first "#", so "a#b" stays whole. An absolute path is kept as written.
  // "OrvNews.htm" alone is not found, because a bare name is looked for only in the install
  // folder. Wrong extension, ".\" and an empty file part are refused.
  const Case cases[] = {
      {u"file:Help.HTM#browse_folder", 0, u"\\Apps\\Orv\\Help.HTM", u"browse_folder"},
      {u"FILE:Help.HTM", 0, u"\\Apps\\Orv\\Help.HTM", u""},
      {u"Help.HTM#a#b", 0, u"\\Apps\\Orv\\Help.HTM", u"a#b"},
      {u"file:\\Program Files\\Orv News\\OrvNews.htm#x", 0, u"\\Program Files\\Orv News\\OrvNews.htm", u"x"},
      {u"file:OrvNews.htm#x", ERROR_FILE_NOT_FOUND, u"", u""},
      {u"file:Help.txt", ERROR_NO_ASSOCIATION, u"", u""},
      {u"file:.\\Help.HTM", ERROR_NO_ASSOCIATION, u"", u""},
      {u"#topic", ERROR_NO_ASSOCIATION, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.reference));
    // "?" marks both outputs as untouched. On success both must be overwritten, and the topic must
    // be emptied when there is none.
    std::u16string file = u"?", topic = u"?";
    SetLastError(0);
    EXPECT_EQ(ResolveHelpReference(c.reference, &file, &topic), c.error == 0);
    if (c.error == 0) {
      EXPECT_EQ(file, c.file);
      EXPECT_EQ(topic, c.topic);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST_F(ShellExecuteTest, TheDesktopOpenerIsAProgramChosenBySetting) {
  const std::string out = device_.Scratch() + "/opened.out";
  const std::string opener = device_.Scratch() + "/opener";
  WriteProgram(opener, "printf '%s' \"$1\" > '" + out + ".new' && mv '" + out + ".new' '" + out + "'");
  // With the test opener cleared, the shell starts the program named by ORVNEWS_OPENER instead.
  SetDesktopOpenerForTesting({});
  ::setenv("ORVNEWS_OPENER", opener.c_str(), 1);
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof info;
  info.lpFile = u"https://news.example/a b";
  // The URL, space included, reaches the opener as one argument unchanged.
  const BOOL ok = ShellExecuteEx(&info);
  ::setenv("ORVNEWS_OPENER", (device_.Scratch() + "/no-such-opener").c_str(), 1);
  info.lpFile = u"https://news.example/";
  const BOOL missing = ShellExecuteEx(&info);
  ::unsetenv("ORVNEWS_OPENER");
  ASSERT_TRUE(ok);
  // The opener runs on its own, so the test waits for its renamed output file before reading it.
  ASSERT_TRUE(orvtest::Eventually([&] {
    struct stat st{};
    return ::stat(out.c_str(), &st) == 0;
  }));
  EXPECT_EQ(orvtest::ReadHostFile(out), "https://news.example/a b");
  EXPECT_FALSE(missing);
  EXPECT_EQ(log_.size(), 1u);
}

}  // namespace
