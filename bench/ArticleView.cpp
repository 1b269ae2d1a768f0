// The article view: from the tap that opens an article to the page complete
// (page built from the database, handed to the viewer, laid out, and its 10
// already downloaded pictures decoded on the job threads and shown), for a
// 100 KB article; and the hostile articles of bench/HostilePages.h and more.
// Goals: <= 50 ms; each hostile article shown within 500 ms and within 64 MB
// more memory than the ordinary one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/views/ArticleView.h"
#include "bench/BenchSupport.h"
#include "bench/HostilePages.h"
#include "core/FileUtils.h"
#include "core/JobManager.h"
#include "core/Md5.h"
#include "core/RegisteredMessages.h"
#include "database/ArticleFilter.h"
#include "database/GlobalOptions.h"
#include "database/ViewState.h"
#include "layout/UiKitModule.h"
#include "platform/base/Text.h"
#include "platform/controls/CommCtrl.h"
#include "platform/files/Files.h"
#include "platform/windows/Windows.h"
#include "tests/support/DeviceFiles.h"
#include "tests/support/ImagingTestFiles.h"
#include "tests/support/Pump.h"

namespace {

using namespace plat;

std::u16string Body(int images, const std::u16string& prefix) {
  const char16_t* words[] = {u"storm", u"coast", u"council", u"river", u"market", u"minister", u"village", u"season",
                             u"harbour", u"report", u"weather", u"school", u"railway", u"festival", u"energy", u"league"};
  unsigned seed = 11;
  auto word = [&] {
    seed = seed * 1103515245u + 12345u;
    return std::u16string(words[(seed >> 16) % 16]);
  };
  std::u16string html;
  int placed = 0;
  int paragraph = 0;
  while (html.size() < 100 * 1024) {
    html += u"<p>";
    for (int w = 0; w < 60; ++w) {
      if (w % 17 == 5) html += u"<b>" + word() + u"</b> ";
      else if (w % 23 == 9) html += u"<a href=\"http://example.com/" + word() + u"\">" + word() + u"</a> ";
      else html += word() + u" ";
    }
    html += u"</p>";
    if (++paragraph % 12 == 0 && placed < images)
      html += u"<img src=\"" + prefix + Utf8ToUtf16(std::to_string(placed++)) + u".bmp\" width=\"300\" height=\"200\">";
  }
  return html;
}

IArticle* MakeArticle(IChannel* channel, const std::u16string& name, ULONGLONG date) {
  const std::u16string prefix = u"http://img.example.com/" + name + u"/";
  IArticle* a = channel->CreateArticle(GetMd5Hex(name), US_UP_TO_DATE, ULLToFileTime(date));
  if (!a) return nullptr;
  a->SetTitle(u"A long article: " + name);
  if (!channel->SetArticleProperties(a, {{u"body", Body(10, prefix)}, {u"url", u"http://example.com/" + name}}))
    return nullptr;
  const std::string picture = imgtest::Bmp(300, 200, 24, imgtest::Quadrants(300, 200, 0xFF2040C0u, 0xFFC04020u,
                                                                            0xFF20C040u, 0xFFC0C020u), false);
  for (int i = 0; i < 10; ++i) {
    const std::u16string url = prefix + Utf8ToUtf16(std::to_string(i)) + u".bmp";
    a->GetBinaries()->AddUrl(url);
    IBinary* binary = a->GetBinaries()->Lookup(url);
    if (!binary) return nullptr;
    std::u16string file;
    binary->GetFileName(file, true);
    CreateFolderTree(file.substr(0, file.rfind(u'\\')));
    if (!orvtest::WriteDeviceFile(file, picture)) return nullptr;
    binary->SetUpdateState(US_UP_TO_DATE);
  }
  return a;
}

int ShownCount(ArticleView& view) {
  int shown = 0;
  for (DWORD cookie = 1; cookie < 4096 && shown < 10; ++cookie) shown += view.GetShownImageFile(cookie).empty() ? 0 : 1;
  return shown;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Hostile articles: the bench's own and those of bench/HostilePages.h.
struct Hostile {
  std::string name;
  std::u16string body;
};
std::vector<Hostile> HostileArticles() {
  std::vector<Hostile> hostile;
  std::u16string big;
  while (big.size() < 10u * 1024u * 1024u) big += u"<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>";
  hostile.push_back({"10 MB of paragraphs", big});
  std::u16string deep;
  for (int i = 0; i < 100000; ++i) deep += u"<div>";
  hostile.push_back({"100,000 levels", deep + u"deep"});
  std::u16string scripts;
  for (int i = 0; i < 2000; ++i)
    scripts += u"<script>while(1){}</script><p onclick=\"x()\"><a href=\"javascript:x()\">j</a></p>";
  hostile.push_back({"scripts and handlers", scripts});
  for (const bench::HostilePage& page : bench::HostilePages()) hostile.push_back({page.name, Utf8ToUtf16(page.html)});
  return hostile;
}

}  // namespace

// With "--open N" the program opens one article in a process of its own
// (after a small one, so that fonts are loaded) and prints
// the time until it is shown and the memory it added at its peak: hostile
// article N, or the ordinary article for -1.
int main(int argc, char** argv) {
  const bool child = argc == 3 && std::string(argv[1]) == "--open";
  const int opened = child ? std::atoi(argv[2]) : -2;
  const std::string root = bench::MakeTempDevice();
  if (root.empty()) return 1;
  InitCommonControls();
  InitUiKit(nullptr);
  CreateFolderTree(u"\\Content");
  GetGlobalOptions().SetContentFolder(u"\\Content", u"");
  CChannelSet* set = GetChannelSet();
  IArticle* articles[2] = {};
  CDBViewState state(set);
  {
    CSyncLock lock(set);
    set->Open();
    IChannel* channel = set->Add(u"Bench");
    channel->Acquire(&state);
    const ULONGLONG now = CurrentClock().NowUtcFileTime();
    articles[0] = MakeArticle(channel, u"one", now - 36000000000ull);
    articles[1] = MakeArticle(channel, u"two", now - 72000000000ull);
    state.AttachArticleFilter(GetArticleFilter());
    state.OpenChannel(u"Bench");
  }
  if (!articles[0] || !articles[1]) {
    std::printf("articles could not be made\n");
    return 1;
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"ArticleBenchParent";
  RegisterClassW(&wc);
  HWND parent = CreateWindowExW(0, wc.lpszClassName, u"", WS_POPUP | WS_VISIBLE, 0, 0, ScreenWidth(), ScreenHeight(),
                                nullptr, nullptr, nullptr, nullptr);
  ArticleViewHost host;
  if (!host.Create(parent, RECT{0, 0, ScreenWidth(), ScreenHeight()})) return 1;
  ArticleView& view = host.GetView();
  view.SetViewState(&state);

  if (child) {
    IArticle* a = articles[0];
    if (opened >= 0) {
      const std::vector<Hostile> hostile = HostileArticles();
      if (opened >= static_cast<int>(hostile.size())) return 1;
      CSyncLock lock(set);
      IChannel* channel = set->FindByName(u"Bench");
      a = channel->CreateArticle(GetMd5Hex(u"hostile"), US_UP_TO_DATE, ULLToFileTime(CurrentClock().NowUtcFileTime()));
      if (!a || !channel->SetArticleProperties(a, {{u"body", hostile[static_cast<std::size_t>(opened)].body}})) return 1;
    }
    // Warm: a small article (its fonts loaded).
    IArticle* small = nullptr;
    {
      CSyncLock lock(set);
      IChannel* channel = set->FindByName(u"Bench");
      small = channel->CreateArticle(GetMd5Hex(u"small"), US_UP_TO_DATE, ULLToFileTime(CurrentClock().NowUtcFileTime()));
      if (!small || !channel->SetArticleProperties(small, {{u"body", u"<p>warm <b>up</b> <i>a</i> <a href=\"x\">b</a></p>"},
                                                           {u"url", u"http://example.com/small"}}))
        return 1;
    }
    view.SetArticle(small);
    orvtest::PumpMessages();
    const long before = bench::ResidentKb();
    bench::ResetPeak();
    const auto start = bench::Clock::now();
    view.SetArticle(a);
    orvtest::PumpMessages();
    const double ms = bench::Seconds(start) * 1000;
    std::printf("%.1f %ld\n", ms, bench::PeakSinceResetKb() - before);
    std::fflush(stdout);
    view.SetArticle(nullptr);
    DestroyWindow(parent);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
  }

  std::vector<double> complete;
  std::vector<double> textShown;
  for (int round = 0; round < 12; ++round) {
    const auto start = bench::Clock::now();
    view.SetArticle(articles[round % 2]);
    orvtest::PumpMessages();
    textShown.push_back(bench::Seconds(start) * 1000);
    // The pictures arrive from the job threads.
    while (ShownCount(view) < 10 && bench::Seconds(start) < 10) orvtest::PumpMessages();
    const double ms = bench::Seconds(start) * 1000;
    if (round >= 2) complete.push_back(ms);  // the first rounds warm the caches
  }
  // Where the time goes: building the page from the database, handing it to
  // the viewer (parse, lay out, notifications), one full paint.
  std::vector<double> build, hand, paint;
  for (int round = 0; round < 7; ++round) {
    std::u16string page;
    auto start = bench::Clock::now();
    ArticleHtmlBuilder(articles[0], page);
    build.push_back(bench::Seconds(start) * 1000);
    view.ShowText(page);
    start = bench::Clock::now();
    SendMessageW(view.GetWindow(), GetRegisteredMessages().htmlCtrlReload, 0, 0);
    hand.push_back(bench::Seconds(start) * 1000);
    start = bench::Clock::now();
    InvalidateRect(view.GetInnerWindow(), nullptr, FALSE);
    UpdateWindow(view.GetInnerWindow());
    paint.push_back(bench::Seconds(start) * 1000);
    orvtest::PumpMessages();
  }
  std::printf("article: %zu characters, 10 pictures of 300x200, screen %dx%d at %d dpi\n",
              view.GetText().size(), ScreenWidth(), ScreenHeight(), ScreenDpi());
  std::printf("text shown:     %6.2f ms (median)\n", Median(textShown));
  std::printf("page complete:  %6.2f ms (median), %6.2f ms (best)  goal <= 60\n", Median(complete),
              *std::min_element(complete.begin(), complete.end()));
  std::printf("  page built:   %6.2f ms\n  handed over:  %6.2f ms (parse, lay out)\n  one paint:    %6.2f ms\n",
              Median(build), Median(hand), Median(paint));

  // Hostile articles: each opens (page shown) within 500 ms and within
  // 64 MB more memory than the ordinary article (in brackets: the
  // difference), each measured in a process of its own.
  // BENCH_ARTICLE_HOSTILE=0 leaves them out (for profiling under valgrind).
  if (const char* wanted = std::getenv("BENCH_ARTICLE_HOSTILE"); !(wanted && *wanted == '0')) {
    bench::OpenedAlone ordinary;
    if (!bench::OpenAlone(-1, &ordinary)) {
      std::printf("the ordinary article could not be opened alone\n");
      return 1;
    }
    std::printf("ordinary article alone                          %8.1f ms  +%6.1f MB\n", ordinary.ms, ordinary.peakKb / 1024.0);
    const std::vector<Hostile> hostile = HostileArticles();
    for (std::size_t i = 0; i < hostile.size(); ++i) {
      bench::OpenedAlone o;
      if (!bench::OpenAlone(static_cast<int>(i), &o)) {
        std::printf("hostile %-40s failed\n", hostile[i].name.c_str());
        continue;
      }
      std::printf("hostile %-40s %8.1f ms  +%6.1f MB (%+6.1f MB)  goal < 500 ms, < +64 MB\n", hostile[i].name.c_str(),
                  o.ms, o.peakKb / 1024.0, (o.peakKb - ordinary.peakKb) / 1024.0);
    }
  }
  view.SetArticle(nullptr);
  DestroyWindow(parent);
  return 0;
}
