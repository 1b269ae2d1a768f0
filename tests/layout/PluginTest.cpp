// Plug-in objects: the COM-style base, the list base, the factory, the text
// plug-ins and the content interfaces they talk to.
#include <cstdlib>
#include <utility>

#include "core/FrameworkProperties.h"
#include "core/OrvException.h"
#include "layout/LayoutDocument.h"
#include "layout/PluginFactory.h"
#include "tests/layout/LayoutFixture.h"
#include "platform/controls/Shell.h"
#include "tests/layout/PluginFixture.h"

namespace layouttest {
namespace {

// Counts how often SetProperties runs each hook, so a test can tell which hooks run on every call
// and which run only on a change.
class CountingPlugin : public LayoutPluginBase {
 public:
  plat::HRESULT OnNameChanged() override {
    ++nameChanges;
    return plat::S_OK;
  }
  plat::HRESULT LoadProperties() override {
    ++loads;
    return plat::S_OK;
  }
  int nameChanges = 0;
  int loads = 0;
};

// Gives every row a fixed height of 20 pixels and records each PaintItem call's index, state and
// top.
class RowsPlugin : public LayoutListPluginBase {
 public:
  std::int32_t GetItemHeight(std::int32_t, std::int32_t) override { return 20; }
  plat::HRESULT PaintItem(std::int32_t index, CBitmapBuffer&, plat::HDC, std::int32_t state, const plat::RECT& r) override {
    painted.push_back({index, state, r.top});
    return plat::S_OK;
  }
  // An empty selectable vector makes every row selectable. Otherwise at() throws for a row past
  // its end, so a test that fills it must cover the whole item count.
  bool IsItemSelectable(std::int32_t index) override { return selectable.empty() || selectable.at(index); }
  plat::HRESULT OnItemActivated(const plat::POINT*, std::intptr_t) override {
    // Records the selection at activation time, so a tap that reaches here shows which row it
    // selected first.
    activated = GetSelection();
    return plat::S_OK;
  }
  struct Painted {
    std::int32_t index, state, top;
  };
  std::vector<Painted> painted;
  std::vector<bool> selectable;
  // -5 is outside the selection range, where -1 means none, so it marks a list that was never
  // activated.
  std::int32_t activated = -5;
};

class PluginTest : public LayoutTest {};

TEST_F(PluginTest, QueryInterfaceAndRelease) {
  CComRef<ILayoutPlugin> plugin;
  plugin.Attach(CreatePlugin(u"Orv.LSP.ZeroBackground"));
  ASSERT_TRUE(plugin);
  // A null out pointer is refused with E_INVALIDARG before the interface is even looked at.
  EXPECT_EQ(plugin->QueryInterface(IID_ILayoutPlugin, nullptr), plat::E_INVALIDARG);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(plugin->QueryInterface(IID_IPluginSite, &out), plat::E_NOINTERFACE);
  // Attach took over the creation's single reference without adding one, so AddRef goes from 1 to
  // 2.
  EXPECT_EQ(plugin->AddRef(), 2u);
  EXPECT_EQ(plugin->Release(), 1u);
  // A successful query adds a reference, which the Release below gives back, leaving 1.
  ASSERT_EQ(plugin->QueryInterface(plat::IID_IUnknown, &out), plat::S_OK);
  EXPECT_EQ(out, static_cast<void*>(plugin.Get()));
  EXPECT_EQ(plugin->Release(), 1u);
  // Detach hands out the last reference so the smart pointer does not release it a second time;
  // the count reaches 0.
  EXPECT_EQ(plugin.Detach()->Release(), 0u);
}

TEST_F(PluginTest, FactoryNames) {
  struct Case {
    const char16_t* name;
    bool made;
  } cases[] = {{u"Orv.LSP.Text", true},      {u"Orv.LSP.text", false},         {u"orv.lsp.Text", false},
               {u"Text", false},             {u"Orv.Data.Text", false},        {u"Orv.LSP.", false},
               {u"Orv.LSP.SingleLineText", true}, {u"Orv.LSP.GradBackground", true}, {u"Orv.LSP.ZeroBackground", true}};
  for (const Case& c : cases) {
    ILayoutPlugin* plugin = CreatePlugin(c.name);
    // The failure message prints the name's length because an ostream has no output operator for a
    // char16_t string.
    EXPECT_EQ(plugin != nullptr, c.made) << std::u16string(c.name).size();
    if (plugin) {
      // Each plug-in made comes with exactly one reference, so a single Release must free it.
      EXPECT_EQ(plugin->Release(), 0u);
    }
  }
  // A null name throws instead of returning a null plug-in.
  EXPECT_THROW(CreatePlugin(nullptr), COrvException);
  CComRef<ILayoutPlugin> text;
  text.Attach(CreatePlugin(u"Orv.LSP.Text"));
  EXPECT_EQ(static_cast<TextPlugin*>(text.Get())->GetFlags(), kTextFlags);
}

TEST_F(PluginTest, SetPropertiesRunsTheNameHookOnlyWhenTheSkinChanges) {
  CComRef<CountingPlugin> plugin(new CountingPlugin());
  CComRef<PlacedLayoutItem> item = ItemFor(u"<Plugin Name=\"p\" Skin=\"one\"/>");
  EXPECT_THROW(plugin->SetProperties(nullptr), COrvException);
  EXPECT_EQ(plugin->SetProperties(item.Get()), plat::S_OK);
  // The second call, with the same skin, runs LoadProperties again but not OnNameChanged, giving
  // loads 2 and nameChanges 1.
  EXPECT_EQ(plugin->SetProperties(item.Get()), plat::S_OK);
  EXPECT_EQ(plugin->nameChanges, 1);
  EXPECT_EQ(plugin->loads, 2);
  EXPECT_EQ(plugin->GetSkinName(), u"one");
  std::int32_t kind = -1;
  EXPECT_EQ(plugin->GetKind(0, &kind), plat::S_OK);
  EXPECT_EQ(kind, 0);
  // A null out pointer throws here, whereas QueryInterface reports it as an HRESULT.
  EXPECT_THROW(plugin->GetKind(0, nullptr), COrvException);
}

TEST_F(PluginTest, ListSelectionSearchesOutwardAndClamps) {
  CComRef<RowsPlugin> list(new RowsPlugin());
  list->SetItemCount(3);
  // An index past the end is clamped to the last row: 5 becomes 2 when there are 3 items.
  list->SetSelection(5);
  EXPECT_EQ(list->GetSelection(), 2);
  list->selectable = {true, false, false};
  list->SetSelection(2);
  // Row 2 is unselectable. At distance 1, row 3 does not exist and row 1 is unselectable, so the
  // search reaches row 0 at distance 2.
  EXPECT_EQ(list->GetSelection(), 0);
  // The vector is widened before the item count grows, so at() never runs past it.
  list->selectable = {false, true, false, true, false};
  list->SetItemCount(5);
  list->SetSelection(2);
  // Rows 1 and 3 are both selectable, one step from 2.
  EXPECT_EQ(list->GetSelection(), 3);  // below is preferred at the same distance
  list->SetSelection(-7);
  EXPECT_EQ(list->GetSelection(), -1);  // below -1 is no selection
  EXPECT_FALSE(list->IsFocusShown());
  list->selectable = {false, false, false, false, false};
  list->SetSelection(2);
  EXPECT_EQ(list->GetSelection(), -1);
  EXPECT_FALSE(list->IsFocusShown());
}

TEST_F(PluginTest, ListKeysTapsGeometryAndPaint) {
  CComRef<RowsPlugin> list(new RowsPlugin());
  CComRef<PlacedLayoutItem> item = ItemFor(u"<Plugin Name=\"rows\" BoundRect=\"0,100,50,40\"><Int Name=\"RemoveSeparator\" Value=\"1\"/></Plugin>");
  ASSERT_EQ(list->SetProperties(item.Get()), plat::S_OK);
  list->SetItemCount(3);
  plat::SIZE size{};
  // Three rows of 20 make 60, and the RemoveSeparator property takes the allowance off the total.
  ASSERT_EQ(list->GetContentSize(nullptr, &size), plat::S_OK);
  EXPECT_EQ(size.cy, 60 - 4);  // at 192 dpi the separator allowance is 4
  // Keys.
  std::int32_t handled = -1;
  list->SetSelection(1);
  // Down from row 1 moves to row 2 and reports the key as handled.
  EXPECT_EQ(list->OnKey(kVkDown, &handled), plat::S_OK);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(list->GetSelection(), 2);
  // Down on the last row leaves the key unhandled and hides the focus.
  list->OnKey(kVkDown, &handled);
  EXPECT_EQ(handled, 0);  // the host moves the focus on
  EXPECT_FALSE(list->IsFocusShown());
  // A null handled pointer is refused with E_INVALIDARG.
  EXPECT_EQ(list->OnKey(kVkUp, nullptr), plat::E_INVALIDARG);
  // Hits: above the list is no row, rows by their geometry, below nothing.
  EXPECT_EQ(list->HitTest(99), -1);
  EXPECT_EQ(list->HitTest(100), 0);
  EXPECT_EQ(list->HitTest(139), 1);
  EXPECT_EQ(list->HitTest(160), -1);
  plat::POINT above{5, 90};
  EXPECT_EQ(list->OnTap(&above), plat::E_FAIL);
  plat::POINT second{5, 125};
  // y 125 lies in row 1 (120 to 139). activated then reads 1, so the tap selected that row before
  // activating it.
  EXPECT_EQ(list->OnTap(&second), plat::S_OK);
  EXPECT_EQ(list->activated, 1);
  // Selected item rectangle, less the separator.
  plat::RECT r{};
  // Row 1, the selection after the tap, spans 120 to 140; the separator allowance of 4 takes the
  // bottom to 136.
  ASSERT_EQ(list->GetRect(0, 0, &r, nullptr, nullptr), plat::S_OK);
  EXPECT_EQ(r.top, 120);
  EXPECT_EQ(r.bottom, 136);
  // Paint: only the rows inside the visible part of the screen (the scroll
  // offset and the visible height count from the screen's top, as the
  // list's own rectangle does), moved by the scroll offset; the selection
  // drawn selected.
  auto target = MakeTarget(60, 200);
  LayoutPaintRecord record;
  record.dc = target->dc;
  record.focus = 1;
  // The visible band runs from 125 to 145. Row 0 (100 to 120) is outside it, row 1 (120 to 140)
  // and row 2 (140 to 160) overlap it, and row 1 is drawn 5 pixels above the target's top.
  record.scrollY = 125;
  record.visibleHeight = 20;
  ASSERT_EQ(list->Paint(record), plat::S_OK);
  ASSERT_EQ(list->painted.size(), 2u);
  EXPECT_EQ(list->painted[0].index, 1);
  EXPECT_EQ(list->painted[0].state, kListItemSelected);
  EXPECT_EQ(list->painted[0].top, 100 + 20 - 125);
  EXPECT_EQ(list->painted[1].index, 2);
  // Scrolled so that the list starts at the screen's top, and not yet.
  list->painted.clear();
  // The band runs from 100 to 120. Only row 0 falls in it, drawn at 0; row 1 starts exactly at the
  // band's end and is left out, so the end is exclusive.
  record.scrollY = 100;
  ASSERT_EQ(list->Paint(record), plat::S_OK);
  ASSERT_EQ(list->painted.size(), 1u);
  EXPECT_EQ(list->painted[0].index, 0);
  EXPECT_EQ(list->painted[0].top, 0);
  list->painted.clear();
  // The band runs from 70 to 90, which ends before the list starts at 100, so nothing is painted.
  record.scrollY = 70;
  ASSERT_EQ(list->Paint(record), plat::S_OK);
  EXPECT_TRUE(list->painted.empty());
}

TEST_F(PluginTest, TextPluginCentresItsLinesAndMeasuresItsExtraHeight) {
  // Both an even and an odd box height are tried, so the odd spare pixel of centring is exercised.
  for (int boxHeight : {40, 41}) {
    CComRef<ILayoutPlugin> plugin;
    plugin.Attach(CreatePlugin(u"Orv.LSP.Text"));
    auto* text = static_cast<TextPlugin*>(plugin.Get());
    const std::u16string box = std::u16string(u"0,0,200,") + (boxHeight == 40 ? u"40" : u"41");
    CComRef<PlacedLayoutItem> item = ItemFor(u"<Plugin Name=\"t\" BoundRect=\"" + box +
                                             u"\"><DefaultFont Face=\"DejaVu Sans\" HeightPxl=\"16\" Color=\"ffffff\"/></Plugin>");
    ASSERT_EQ(plugin->SetProperties(item.Get()), plat::S_OK);
    text->SetText(u"Hello");
    auto painted = MakeTarget(200, 60);
    LayoutPaintRecord record;
    record.dc = painted->dc;
    ASSERT_EQ(plugin->Paint(record), plat::S_OK);
    // The same text drawn from the top of a box shrunk by 12 at both ends.
    auto expected = MakeTarget(200, 60);
    plat::HFONT font = nullptr;
    item->GetFont1(&font);
    plat::SelectObject(expected->dc, font);
    plat::SetBkMode(expected->dc, plat::TRANSPARENT);
    plat::SetTextColor(expected->dc, 0xFFFFFF);
    plat::RECT probe{0, 0, 200, boxHeight};
    // DT_CALCRECT measures without drawing and returns the text's height, which is the line height
    // used below. DT_VCENTER is dropped because the expected image is centred by hand.
    const int lineHeight = plat::DrawTextW(expected->dc, u"Hello", -1, &probe, (kTextFlags & ~plat::DT_VCENTER) | plat::DT_CALCRECT);
    ASSERT_GT(lineHeight, 0);
    ASSERT_LT(lineHeight, boxHeight);
    plat::RECT r{0, 0, 200, boxHeight};
    // The offset is negative, so InflateRect moves the top down and the bottom up by half the
    // spare room each. Integer division truncates toward zero, so an odd spare pixel ends up below
    // the line.
    plat::InflateRect(&r, 0, (lineHeight - boxHeight) / 2);
    plat::DrawTextW(expected->dc, u"Hello", -1, &r, kTextFlags & ~plat::DT_VCENTER);
    // Centred whatever the font's line height: the ink lies as far below the
    // line's top as the same text drawn at the top of a box, and the line
    // leaves the same room above and below it (to a pixel of rounding).
    auto atTop = MakeTarget(200, 60);
    plat::SelectObject(atTop->dc, font);
    plat::SetBkMode(atTop->dc, plat::TRANSPARENT);
    plat::SetTextColor(atTop->dc, 0xFFFFFF);
    plat::RECT top{0, 0, 200, lineHeight};
    plat::DrawTextW(atTop->dc, u"Hello", -1, &top, kTextFlags & ~plat::DT_VCENTER);
    // Returns the first and last pixel rows holding any ink, or -1 for both when nothing was
    // drawn.
    const auto inkRows = [](auto& target) {
      int first = -1, last = -1;
      for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
          if (target->At(x, y) != 0) {
            if (first < 0) first = y;
            last = y;
          }
      return std::pair<int, int>{first, last};
    };
    const auto [topInk, topInkEnd] = inkRows(atTop);
    const auto [paintedInk, paintedInkEnd] = inkRows(painted);
    ASSERT_GE(topInk, 0);
    ASSERT_GE(paintedInk, 0);
    // Ink drawn from the box's top sits at the font's own offset, so the difference between the
    // two is where the painted line's top lies.
    const int lineTop = paintedInk - topInk;
    // Both ends of the ink move by the same amount, so the painted line is shifted, not stretched.
    EXPECT_EQ(paintedInkEnd - topInkEnd, lineTop) << boxHeight;
    const int roomBelow = boxHeight - (lineTop + lineHeight);
    EXPECT_LE(std::abs(lineTop - roomBelow), 1) << boxHeight << ": " << lineTop << " above, " << roomBelow << " below";
    // The lit check keeps a blank paint from passing, since a blank paint would match a blank
    // expected image.
    bool same = true, lit = false;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 200; ++x) {
        same = same && painted->At(x, y) == expected->At(x, y);
        lit = lit || painted->At(x, y) != 0;
      }
    EXPECT_TRUE(lit);
    EXPECT_TRUE(same) << boxHeight;
  }
  // Content size: none without ExtraSizeY; the extra height with it.
  CComRef<ILayoutPlugin> plain;
  plain.Attach(CreatePlugin(u"Orv.LSP.Text"));
  CComRef<PlacedLayoutItem> plainItem = ItemFor(u"<Plugin Name=\"t\" BoundRect=\"0,0,30,40\"/>");
  plain->SetProperties(plainItem.Get());
  plat::SIZE size{};
  // Without ExtraSizeY the plug-in reports S_FALSE and no size.
  EXPECT_EQ(plain->GetContentSize(nullptr, &size), plat::S_FALSE);
  CComRef<ILayoutPlugin> growing;
  growing.Attach(CreatePlugin(u"Orv.LSP.Text"));
  CComRef<PlacedLayoutItem> growingItem = ItemFor(
      u"<Plugin Name=\"t\" BoundRect=\"0,0,30,40\"><Int Name=\"ExtraSizeY\" Value=\"1\"/>"
      u"<DefaultFont Face=\"DejaVu Sans\" HeightPxl=\"16\" Color=\"0\"/></Plugin>");
  growing->SetProperties(growingItem.Get());
  static_cast<TextPlugin*>(growing.Get())->SetText(u"one two three four five six seven");
  auto target = MakeTarget(40, 40);
  ASSERT_EQ(growing->GetContentSize(target->dc, &size), plat::S_OK);
  plat::RECT measure{0, 0, 30, 40};
  plat::HFONT font = nullptr;
  growingItem->GetFont1(&font);
  plat::SelectObject(target->dc, font);
  // Measures the word-wrapped height the text needs within the box's 30-pixel width, the same way
  // the plug-in is expected to.
  const int needed = plat::DrawTextW(target->dc, u"one two three four five six seven", -1, &measure,
                                     plat::DT_NOPREFIX | plat::DT_WORDBREAK | plat::DT_CENTER | plat::DT_CALCRECT);
  EXPECT_GT(needed, 40);
  // Only the part beyond the box's 40 pixels is reported.
  EXPECT_EQ(size.cy, needed - 40);
  EXPECT_EQ(growing->GetContentSize(target->dc, nullptr), plat::E_POINTER);
}

TEST_F(PluginTest, TextPluginShowsTheDataSourcesStringOfItsName) {
  FakeHost host;
  FakeContent content;
  CComRef<PluginSite> site(new PluginSite(&host));
  CComRef<DialogContentView> view(new DialogContentView(&content));
  CPropertyList data;
  PrependStringProperty(data, CPropertyName(std::u16string_view(u"status")), u"first");
  CComRef<LayeredPropertySource> source(new LayeredPropertySource(nullptr, data));
  content.owner = source.Get();

  CComRef<ILayoutPlugin> plugin;
  plugin.Attach(CreatePlugin(u"Orv.LSP.SingleLineText"));
  auto* text = static_cast<TextPlugin*>(plugin.Get());
  EXPECT_THROW(plugin->Init(nullptr, view.Get()), COrvException);
  // Init refuses a null site by throwing; with a real site, the plug-in takes the host's window as
  // its own.
  ASSERT_EQ(plugin->Init(site.Get(), view.Get()), plat::S_OK);
  EXPECT_EQ(text->GetWindow(), host.GetHostWindow());
  CComRef<PlacedLayoutItem> item = ItemFor(u"<Plugin Name=\"status\" BoundRect=\"0,0,10,10\"/>");
  plugin->SetProperties(item.Get());
  // On a command, the plug-in reads the string whose property name is the item's name ("status")
  // from the content owner's source.
  EXPECT_EQ(plugin->OnCommand(0, 0), plat::S_OK);
  EXPECT_EQ(text->GetText(), u"first");
  // A source without the string: the old text is gone.
  CComRef<LayeredPropertySource> empty(new LayeredPropertySource(nullptr, CPropertyList()));
  content.owner = empty.Get();
  // A source without that string clears the text instead of keeping "first".
  EXPECT_EQ(plugin->OnCommand(0, 0), plat::S_OK);
  EXPECT_EQ(text->GetText(), u"");
  EXPECT_EQ(text->FetchText(nullptr, u"status"), plat::E_FAIL);
  content.owner = nullptr;
  view->DetachContent();
  // Once the view has lost its content, there is no source to read from and the command fails.
  EXPECT_EQ(plugin->OnCommand(0, 0), plat::E_FAIL);
}

// A plug-in's shell-state request sets the state of the host's window.
TEST_F(PluginTest, SiteSetsTheShellStateOfTheHostWindow) {
  FakeHost host;
  host.window = plat::CreateWindowExW(0, u"static", u"", plat::WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(host.window);
  CComRef<PluginSite> site(new PluginSite(&host));
  // The request sets the hide flag in the host window's full-screen state, and the next request
  // clears it.
  EXPECT_EQ(site->SetShellState(plat::SHFS_HIDESIPBUTTON), plat::S_OK);
  EXPECT_EQ(plat::SHGetFullScreenState(host.window) & plat::SHFS_HIDESIPBUTTON, plat::SHFS_HIDESIPBUTTON);
  EXPECT_EQ(site->SetShellState(plat::SHFS_SHOWSIPBUTTON), plat::S_OK);
  EXPECT_EQ(plat::SHGetFullScreenState(host.window) & plat::SHFS_HIDESIPBUTTON, 0u);
  EXPECT_EQ(site->SetShellState(plat::SHFS_SHOWSIPBUTTON | plat::SHFS_HIDESIPBUTTON), plat::E_FAIL)
      << "the shell refuses a state that contradicts itself";
  // Once the host is detached, the request fails and leaves the window's state as it was.
  site->DetachHost();
  EXPECT_EQ(site->SetShellState(plat::SHFS_HIDESIPBUTTON), plat::E_FAIL);
  EXPECT_EQ(plat::SHGetFullScreenState(host.window) & plat::SHFS_HIDESIPBUTTON, 0u);
  plat::DestroyWindow(host.window);
}

TEST_F(PluginTest, ContentInterfacesAfterTheirOwnerWent) {
  FakeHost host;
  CComRef<PluginSite> site(new PluginSite(&host));
  plat::HWND window = nullptr;
  EXPECT_EQ(site->GetWindow(&window), plat::S_OK);
  EXPECT_EQ(site->Invalidate(false), plat::S_OK);
  site->DetachHost();
  EXPECT_EQ(site->GetWindow(&window), plat::E_FAIL);
  EXPECT_EQ(site->Invalidate(true), plat::E_FAIL);
  // Only the call made while the host was attached reached it.
  EXPECT_EQ(host.invalidations, 1);
  EXPECT_THROW(PluginSite(nullptr), COrvException);

  FakeContent content;
  CComRef<DialogContentView> view(new DialogContentView(&content));
  plat::POINT p{5, 150};
  ASSERT_EQ(view->ContentToWindow(&p), plat::S_OK);
  // For FakeContent, ContentToWindow subtracts 100 and adds 26. WindowToContent reverses this
  // exactly, bringing the point back to 150.
  EXPECT_EQ(p.y, 150 - 100 + 26);
  ASSERT_EQ(view->WindowToContent(&p), plat::S_OK);
  EXPECT_EQ(p.y, 150);
  view->DetachContent();
  EXPECT_EQ(view->ContentToWindow(&p), plat::E_FAIL);
}

TEST_F(PluginTest, LayeredSourceAndPlacedItem) {
  CPropertyList over;
  PrependIntProperty(over, CPropertyName(std::u16string_view(u"n")), 1);
  CComRef<LayeredPropertySource> overrideSource(new LayeredPropertySource(nullptr, over));
  CPropertyList list;
  PrependIntProperty(list, CPropertyName(std::u16string_view(u"n")), 2);
  PrependIntProperty(list, CPropertyName(std::u16string_view(u"m")), 3);
  CComRef<LayeredPropertySource> layered(new LayeredPropertySource(overrideSource.Get(), list));
  std::int32_t v = 0;
  // The override source answers first, so n reads 1, not the list's 2. m, which only the list
  // holds, is still found there.
  EXPECT_EQ(layered->GetInt(u"n", &v), plat::S_OK);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(layered->GetInt(u"m", &v), plat::S_OK);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(layered->GetInt(u"x", &v), plat::E_FAIL);
  EXPECT_THROW(layered->GetInt(u"n", nullptr), COrvException);
  // A missing name yields the given fallback instead of failing.
  EXPECT_EQ(GetPropertyString(layered.Get(), u"x", u"fallback"), u"fallback");

  CComRef<PlacedLayoutItem> item = ItemFor(u"<Plugin Name=\"p\" BoundRect=\"1,2,3,4\" BoldFont=\"n\"><LeftTop X=\"5\" Y=\"5\"/></Plugin>");
  // The origin shifts every position the item reports: LeftTop (5, 5) becomes (5, 45).
  item->SetOrigin(0, 40);
  plat::POINT point{};
  ASSERT_EQ(item->GetPosition(&point), plat::S_OK);
  EXPECT_EQ(point.x, 5);
  EXPECT_EQ(point.y, 45);
  plat::RECT rect{};
  ASSERT_EQ(item->GetBoundRect(&rect, 0), plat::S_OK);
  // The fourth BoundRect field is the height: top 2 + 40 = 42, bottom 42 + 4 = 46.
  EXPECT_EQ(rect.top, 42);
  EXPECT_EQ(rect.bottom, 46);
  bool off = false;
  // The BoldFont value "n" reads as bold turned off.
  EXPECT_EQ(item->IsBoldFontOff(&off), plat::S_OK);
  EXPECT_TRUE(off);
  plat::IUnknown* object = nullptr;
  EXPECT_EQ(item->GetObject(u"p", &object), plat::E_FAIL);
}

class RecordingScreen : public IScreenContent {
 public:
  // Holds the caller's log by reference, so the log must outlive every screen that writes to it.
  explicit RecordingScreen(std::vector<std::pair<const RecordingScreen*, int>>& log) : log_(log) {}
  void Bind(plat::IUnknown*) override {}
  void OnScreenEvent(std::int32_t event) override { log_.emplace_back(this, event); }

 private:
  std::vector<std::pair<const RecordingScreen*, int>>& log_;
};

TEST_F(PluginTest, ScreenStackEvents) {
  std::vector<std::pair<const RecordingScreen*, int>> log;
  ContentHolder holder;
  CRefPtr<IScreenContent> a(new RecordingScreen(log)), b(new RecordingScreen(log)), c(new RecordingScreen(log));
  ASSERT_TRUE(holder.Show(a.Get(), kShowReset, nullptr));
  // Pushing a transient screen over a covers a once. Pushing c over the transient b makes b leave
  // the stack.
  ASSERT_TRUE(holder.Show(b.Get(), kShowPushTransient, nullptr));
  ASSERT_TRUE(holder.Show(c.Get(), kShowPushTransient, nullptr));
  // The first transient screen left; the screen below it was covered once.
  int coveredByTransient = 0, bLeft = 0;
  for (auto& [screen, event] : log) {
    if (screen == a.Get() && event == kScreenCoveredByTransient) ++coveredByTransient;
    if (screen == b.Get() && event == kScreenLeft) ++bLeft;
  }
  EXPECT_EQ(coveredByTransient, 1);
  EXPECT_EQ(bLeft, 1);
  // The stack holds a and c, since b was replaced, not stacked.
  EXPECT_EQ(holder.GetDepth(), 2u);
  CRefPtr<IScreenContent> current, previous;
  holder.GetTransition(current, previous);
  EXPECT_EQ(current.Get(), c.Get());
  EXPECT_EQ(previous.Get(), a.Get());
  ASSERT_TRUE(holder.Back(false));
  EXPECT_EQ(holder.GetContent().Get(), a.Get());
  // Back without force never empties the stack; forcing it removes the last screen and leaves
  // depth 0.
  EXPECT_FALSE(holder.Back(false));  // one screen left: only when forced
  EXPECT_TRUE(holder.Back(true));
  EXPECT_EQ(holder.GetDepth(), 0u);
}

}  // namespace
}  // namespace layouttest
