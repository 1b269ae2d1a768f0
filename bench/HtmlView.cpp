// The HTML viewer: layout and drawing of a typical 100 KB article at 480 px
// (text, a table, 10 images), scrolling one screen in the control, and the
// time and memory hostile pages take (deep nesting, 10 MB, 10,000 cells,
// broken UTF-8, and the pages of bench/HostilePages.h).
// Goals: layout <= 30 ms, full redraw <= 10 ms, one screen scrolled <= 5 ms,
// every hostile page opened (parsed, laid out, one screen drawn) within
// 500 ms and within 64 MB more than the article.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/HostilePages.h"
#include "platform/base/Text.h"
#include "platform/gdi/Gdi.h"
#include "platform/htmlview/HtmlPage.h"
#include "platform/htmlview/HtmlView.h"
#include "platform/windows/Windows.h"

namespace {

using namespace plat;

std::string Article() {
  const char* words[] = {"storm", "coast", "council", "river", "market", "minister", "village", "season",
                         "harbour", "report", "weather", "school", "railway", "festival", "energy", "league"};
  std::string html = "<html><head><title>Article</title></head><body><h4 align=center>A long article</h4>"
                     "<div style=\"font-size:80%; text-align:right\">10 Dec 2026</div>";
  unsigned seed = 7;
  auto word = [&] {
    seed = seed * 1103515245u + 12345u;
    return std::string(words[(seed >> 16) % 16]);
  };
  int images = 0;
  int paragraph = 0;
  while (html.size() < 100 * 1024) {
    html += "<p>";
    for (int w = 0; w < 60; ++w) {
      if (w % 17 == 5) html += "<b>" + word() + "</b> ";
      else if (w % 23 == 9) html += "<a href=\"http://example.com/" + word() + "\">" + word() + "</a> ";
      else html += word() + " ";
    }
    html += "</p>";
    if (++paragraph % 12 == 0 && images < 10)
      html += "<img src=\"http://example.com/pic" + std::to_string(images++) + ".jpg\" width=\"300\" height=\"200\">";
    if (paragraph == 20) {
      html += "<table border=1>";
      for (int r = 0; r < 20; ++r) {
        html += "<tr>";
        for (int c = 0; c < 4; ++c) html += "<td>" + word() + " " + std::to_string(r * 4 + c) + "</td>";
        html += "</tr>";
      }
      html += "</table>";
    }
  }
  return html + "</body></html>";
}

// A top-down DIB section of 16 or 32 bits.
HBITMAP Dib(int w, int h, int bpp, void** bits) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = static_cast<WORD>(bpp);
  return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
}

HBITMAP Picture(int w, int h) {
  void* bits = nullptr;
  HBITMAP b = Dib(w, h, 32, &bits);
  auto* p = static_cast<DWORD*>(bits);
  for (int i = 0; i < w * h; ++i) p[i] = static_cast<DWORD>(i * 2654435761u);
  return b;
}

double Ms(bench::Clock::time_point since) { return bench::Seconds(since) * 1000.0; }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Surface {
  Surface(int w, int h) {
    void* bits = nullptr;
    bitmap = Dib(w, h, 16, &bits);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
  }
  ~Surface() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  HBITMAP bitmap;
  HDC dc;
  HGDIOBJ old;
};

// Opens a page as the control does (parse, lay out at 480 px, draw a
// screen): the time it takes and the memory it adds at its peak.
struct Opened {
  double ms;
  long peakKb;
  int height;
  bool simplified;
};
Opened Open(const std::string& page) {
  bench::ResetPeak();
  const long before = bench::ResidentKb();
  const auto start = bench::Clock::now();
  htmlview::HtmlPage html(ScreenDpi());
  DWORD cookie = 1;
  html.Load(page, &cookie);
  html.Layout(480);
  Surface s(480, 640);
  html.Draw(s.dc, 0, 0, RECT{0, 0, 480, 640});
  return {Ms(start), bench::PeakSinceResetKb() - before, html.ContentHeight(), html.Stats().simplified};
}

// The hostile pages: the bench's own and those of bench/HostilePages.h.
std::vector<bench::HostilePage> Hostile(const std::string& article) {
  std::vector<bench::HostilePage> pages;
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div><span>";
  pages.push_back({"100,000 levels", deep + "bottom"});
  std::string big;
  while (big.size() < 10u * 1024 * 1024) big += article;
  pages.push_back({"10 MB page", big});
  std::string cells = "<table border=1>";
  for (int r = 0; r < 1000; ++r) {
    cells += "<tr>";
    for (int c = 0; c < 10; ++c) cells += "<td>" + std::to_string(r * 10 + c) + "</td>";
  }
  pages.push_back({"10,000 cells", cells + "</table>"});
  std::string broken;
  for (int i = 0; i < 20000; ++i) broken += "text \xC3\x28 \xF0\x28\x8C <p <<a href='x>\xFF\xFE</b></i>";
  pages.push_back({"broken UTF-8 and tags", broken});
  std::string css = "<style>";
  for (int i = 0; i < 5000; ++i) css += "p:nth-child(" + std::to_string(i) + ") > a[href~=x] { margin: calc(; color: #zzz }";
  pages.push_back({"malformed CSS", css + "</style><p>x</p>"});
  for (bench::HostilePage& page : bench::HostilePages()) pages.push_back(std::move(page));
  return pages;
}

}  // namespace

// With "--open N" the program opens one page in a process of its own (after
// a small page, so that fonts are loaded)
// and prints the time it takes, the memory it adds at its peak, its height
// and whether it was simplified: hostile page N, or the article for -1.
int main(int argc, char** argv) {
  const std::string root = bench::MakeTempDevice();
  if (root.empty()) return 1;
  const int width = 480;
  const std::string article = Article();
  if (argc == 3 && std::string(argv[1]) == "--open") {
    const int n = std::atoi(argv[2]);
    const std::vector<bench::HostilePage> pages = n >= 0 ? Hostile(article) : std::vector<bench::HostilePage>{};
    if (n >= static_cast<int>(pages.size())) return 1;
    Open("<h4>A</h4><p>warm <b>up</b> <i>a</i> <a href=\"x\">b</a></p><table><tr><td>c</table>");
    const Opened o = Open(n >= 0 ? pages[static_cast<std::size_t>(n)].html : article);
    std::printf("%.1f %ld %d %d\n", o.ms, o.peakKb, o.height, o.simplified ? 1 : 0);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
  }
  std::printf("article: %zu bytes at %d px, %d dpi\n", article.size(), width, ScreenDpi());

  // Layout: parse and lay out, pictures given.
  std::vector<double> layout;
  std::vector<double> parse;
  std::vector<double> prepare;
  std::vector<double> relayout;
  std::unique_ptr<htmlview::HtmlPage> page;
  for (int round = 0; round < 7; ++round) {
    page.reset();  // the previous page goes first, outside the timing
    auto start = bench::Clock::now();
    page = std::make_unique<htmlview::HtmlPage>(ScreenDpi());
    DWORD cookie = 1;
    page->Load(article, &cookie);
    parse.push_back(Ms(start));
    page->Layout(width);
    layout.push_back(Ms(start));
    start = bench::Clock::now();
    htmlview::PrepareMarkup(article);
    prepare.push_back(Ms(start));
    for (const auto& request : page->ImageRequests()) page->SetImage(request.cookie, Picture(300, 200), true);
    start = bench::Clock::now();
    page->Layout(width);
    relayout.push_back(Ms(start));
  }
  std::printf("layout (parse + lay out):  %6.2f ms (goal <= 30)  height %d px\n", Median(layout), page->ContentHeight());
  std::printf("  of which parse:           %6.2f ms (markup pass %.2f ms)\n", Median(parse), Median(prepare));
  std::printf("layout again (images in):  %6.2f ms\n", Median(relayout));

  Surface screen(width, 640);
  std::vector<double> draw;
  for (int round = 0; round < 21; ++round) {
    const int y = (round * 997) % std::max(1, page->ContentHeight() - 640);
    const auto start = bench::Clock::now();
    const RECT all{0, 0, width, 640};
    FillRect(screen.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    page->Draw(screen.dc, 0, -y, RECT{0, 0, width, 640});
    draw.push_back(Ms(start));
  }
  std::printf("full redraw (480x640):     %6.2f ms (goal <= 10)\n", Median(draw));

  // Scrolling one screen in the control (through its back buffer).
  InitHTMLControl(nullptr);
  HWND parent = CreateWindowExW(0, u"static", u"", WS_POPUP | WS_VISIBLE, 0, 0, width, 640, nullptr, nullptr, nullptr,
                                nullptr);
  HWND view = CreateWindowExW(0, kHtmlViewClassName, u"", 0x54000002, 0, 0, width, 640, parent,
                              reinterpret_cast<HMENU>(12321), nullptr, nullptr);
  HWND inner = GetWindow(view, GW_CHILD);
  const std::u16string text = Utf8ToUtf16(article);
  SendMessageW(view, DTM_CLEAR, 0, 0);
  SendMessageW(view, DTM_ADDTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(view, DTM_ENDOFSOURCE, 0, 0);
  UpdateWindow(inner);
  std::vector<double> scroll;
  std::vector<double> line;
  for (int round = 0; round < 20; ++round) {
    auto start = bench::Clock::now();
    SendMessageW(inner, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(inner);
    scroll.push_back(Ms(start));
    start = bench::Clock::now();
    SendMessageW(inner, WM_VSCROLL, SB_LINEDOWN, 0);
    UpdateWindow(inner);
    line.push_back(Ms(start));
  }
  std::printf("scroll one screen:         %6.2f ms (goal <= 5)\n", Median(scroll));
  std::printf("scroll one line:           %6.2f ms\n", Median(line));
  DestroyWindow(parent);
  page.reset();

  // Hostile pages: each opens within 500 ms and within 64 MB more than the
  // article (in brackets: the difference), each in a process of its own.
  bench::OpenedAlone ordinary;
  if (!bench::OpenAlone(-1, &ordinary)) {
    std::printf("the article could not be opened alone\n");
    return 1;
  }
  std::printf("article alone                                    %8.1f ms  +%6.1f MB\n", ordinary.ms,
              ordinary.peakKb / 1024.0);
  const std::vector<bench::HostilePage> pages = Hostile(article);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    bench::OpenedAlone o;  // more: height, simplified
    if (!bench::OpenAlone(static_cast<int>(i), &o)) {
      std::printf("hostile %-38s failed\n", pages[i].name);
      continue;
    }
    std::printf("hostile %-38s %8.1f ms  +%6.1f MB (%+6.1f MB)  height %7ld px%s\n", pages[i].name, o.ms,
                o.peakKb / 1024.0, (o.peakKb - ordinary.peakKb) / 1024.0, o.more[0], o.more[1] ? "  simplified" : "");
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
