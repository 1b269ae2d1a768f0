// The scroll bar, progress, image and rounded-panel plug-ins painted into
// 16-bit bitmaps and checked at chosen pixels.
#include "core/FrameworkProperties.h"
#include "layout/DataSources.h"
#include "layout/DefaultLayoutServices.h"
#include "layout/ImagePlugins.h"
#include "layout/LayoutDocument.h"
#include "layout/PluginFactory.h"
#include "tests/layout/LayoutFixture.h"
#include "tests/layout/PluginFixture.h"

namespace layouttest {
namespace {

// Tests the scroll bar, progress, image and rounded-panel plug-ins by creating them through
// CreatePlugin, configuring them from layout XML items, painting into 16-bit RGB565 targets and
// checking single pixels, with Green pulling out the 6-bit green channel so greys can be compared
// within one step of rounding. Each test creates a plug-in through Make, configures it with
// SetProperties or Configure, and only then paints it. IntSource hands one named integer to
// plug-ins through a fake content owner. PackagedPluginTest adds setup that packs two skin
// packages, one with the spacing integers and one without, before installing the layout services;
// teardown releases the plug-in before clearing the layout folder.
int Green(std::uint16_t p) { return (p >> 5) & 63; }

// A data source with one integer value.
class IntSource : public CDataSource {
 public:
  IntSource(std::u16string name, std::int32_t value) : name_(std::move(name)), value_(value) {}
  // Returns E_POINTER for a null output and S_FALSE for any other name, leaving the output
  // untouched; the progress test relies on both, checking that the S_FALSE code is passed through
  // and the old percent kept.
  plat::HRESULT GetIntValue(const char16_t* name, std::int32_t* value) override {
    if (!value) return plat::E_POINTER;
    if (name_ != name) return plat::S_FALSE;
    *value = value_;
    return plat::S_OK;
  }

 private:
  std::u16string name_;
  std::int32_t value_;
};

class ImagePluginTest : public LayoutTest {
 protected:
  // The new plug-in replaces the one held in plugin_, and the returned pointer is valid only while
  // plugin_ holds it; the cast is unchecked, so the name must create a T.
  template <class T>
  T* Make(const char16_t* name) {
    plugin_.Attach(CreatePlugin(name));
    return static_cast<T*>(plugin_.Get());
  }
  // Only the device context is set; every other field keeps its default, so origin, scroll and
  // focus are zero unless a test sets them.
  LayoutPaintRecord Record(const Target& target) {
    LayoutPaintRecord record;
    record.dc = target.dc;
    return record;
  }
  // A 100x250 view of content of the given height, scrolled to scrollY.
  LayoutPaintRecord BarRecord(const Target& target, int contentHeight, int scrollY = 0) {
    LayoutPaintRecord record = Record(target);
    record.visibleWidth = 100;
    record.visibleHeight = 250;
    // Whether a bar shows depends on this height against the 250 visible rows: 250 shows none,
    // while 260 and 1000 show one.
    record.content = {0, 0, 100, contentHeight};
    record.scrollY = scrollY;
    return record;
  }
  // Released in PackagedPluginTest::TearDown before the layout folder is cleared.
  CComRef<ILayoutPlugin> plugin_;
};

TEST_F(ImagePluginTest, ThumbSpanFollowsTheScrollAndStaysOnTheTrack) {
  // Track 0..200 with 250 visible of 1000 gives a 50-row thumb starting at 200 * scroll / 1000:
  // 750 gives 150..200 and 375 gives 75..125. Scrolls past the end are held to the track (900
  // gives 180..200, and 5000 collapses to 200..200). -100 starts at -20, so it is clamped to 0 and
  // ends at 30.
  struct Case {
    int scroll, y1, y2;
  } cases[] = {{0, 0, 50}, {750, 150, 200}, {375, 75, 125}, {900, 180, 200}, {5000, 200, 200}, {-100, 0, 30}};
  for (const Case& c : cases) {
    int y1 = -1, y2 = -1;
    // The outputs start at -1 so a span the call never writes fails the checks.
    ScrollThumbSpan(0, 200, c.scroll, 250, 1000, y1, y2);
    EXPECT_EQ(y1, c.y1) << c.scroll;
    EXPECT_EQ(y2, c.y2) << c.scroll;
  }
  // A track moved down keeps the proportions.
  int y1 = 0, y2 = 0;
  // The same 750 scroll on a track starting at 10 shifts both ends by 10: 150 + 10 and 200 + 10.
  ScrollThumbSpan(10, 210, 750, 250, 1000, y1, y2);
  EXPECT_EQ(y1, 160);
  EXPECT_EQ(y2, 210);
}

TEST_F(ImagePluginTest, ScrollBarWithoutPicturesIsATranslucentWhiteBar) {
  SetScreen(480, 640, 96);
  auto* bar = Make<ScrollBarPlugin>(u"Orv.LSP.ScrollBar");
  ASSERT_NE(bar, nullptr);
  CComRef<PlacedLayoutItem> item = ItemFor(u"<Plugin Name=\"bar\" BoundRect=\"0,0,10,10\"/>");
  ASSERT_EQ(bar->SetProperties(item.Get()), plat::S_OK);
  EXPECT_TRUE(bar->IsShown());
  auto target = MakeTarget(100, 260);
  ASSERT_EQ(bar->Paint(BarRecord(*target, 1000)), plat::S_OK);
  ShootBitmap(target->buffer, "scrollbar_plain");
  // 7 pixels wide, 3 from the right edge: columns 90..96; the track inset 3.
  const std::uint16_t track = target->At(93, 200);
  const std::uint16_t thumb = target->At(93, 10);
  // Even the unskinned track is not black, and the thumb is drawn brighter than it.
  EXPECT_GT(Green(track), 0);
  EXPECT_GT(Green(thumb), Green(track));
  EXPECT_EQ(target->At(90, 200), track);
  EXPECT_EQ(target->At(96, 200), track);
  EXPECT_EQ(target->At(89, 200), 0);
  EXPECT_EQ(target->At(97, 200), 0);
  // Rows 0..2 and 247 onward stay black: the track is inset 3 rows at each end of the 250-row
  // view, which leaves 244 rows.
  EXPECT_EQ(target->At(93, 2), 0);
  EXPECT_EQ(target->At(93, 3), thumb);
  EXPECT_EQ(target->At(93, 247), 0);
  EXPECT_EQ(target->At(93, 246), track);
  // The thumb spans 250 / 1000 of the 244-pixel track: rows 3..63.
  EXPECT_EQ(target->At(93, 63), thumb);
  // The thumb covers 244 * 250 / 1000 = 61 rows from row 3, so row 64 is the first one showing the
  // track again.
  EXPECT_EQ(target->At(93, 64), track);

  // Scrolled to the end the thumb sits at the bottom of the track.
  auto end = MakeTarget(100, 260);
  // 750 is the largest scroll (1000 content rows less 250 visible), so the thumb ends on the
  // track's last row, 246.
  ASSERT_EQ(bar->Paint(BarRecord(*end, 1000, 750)), plat::S_OK);
  EXPECT_EQ(end->At(93, 246), thumb);
  EXPECT_EQ(end->At(93, 10), track);

  // Content that fits shows no bar.
  auto fits = MakeTarget(100, 260);
  ASSERT_EQ(bar->Paint(BarRecord(*fits, 250)), plat::S_OK);
  for (int y = 0; y < 250; y += 10) ASSERT_EQ(fits->At(93, y), 0) << y;
}

// A bar laid out below the top of the view (beside rows that follow a panel)
// starts its track there and keeps it there as the content scrolls; whether
// it shows at all is still the whole view's question.
TEST_F(ImagePluginTest, ScrollBarTrackStartsAtTheTopOfItsPlace) {
  SetScreen(480, 640, 96);
  auto* bar = Make<ScrollBarPlugin>(u"Orv.LSP.ScrollBar");
  ASSERT_NE(bar, nullptr);
  // BoundRect is read as x, y, width, height, so this bar's place starts 50 rows down; the test
  // takes the top from GetRect instead of assuming 50.
  CComRef<PlacedLayoutItem> item = ItemFor(u"<Plugin Name=\"bar\" BoundRect=\"0,50,0,0\"/>");
  ASSERT_EQ(bar->SetProperties(item.Get()), plat::S_OK);
  plat::RECT place{};
  ASSERT_EQ(bar->GetRect(0, 0, &place, nullptr, nullptr), plat::S_OK);
  const int top = place.top;
  ASSERT_GT(top, 0);
  // Both scrolls must give the same black rows above top + 3, so the track is fixed to the view
  // and does not move with the content.
  for (const int scroll : {0, 100}) {
    SCOPED_TRACE(scroll);
    auto target = MakeTarget(100, 260);
    ASSERT_EQ(bar->Paint(BarRecord(*target, 1000, scroll)), plat::S_OK);
    // The track inset 3 from the place's top and from the view's bottom.
    for (int y = 0; y < top + 3; ++y) ASSERT_EQ(target->At(93, y), 0) << y;
    EXPECT_NE(target->At(93, top + 3), 0);
    EXPECT_NE(target->At(93, 246), 0);
    EXPECT_EQ(target->At(93, 247), 0);
  }
  // Content a little taller than the view shows the bar, though the track is shorter.
  auto taller = MakeTarget(100, 260);
  // 260 rows of content exceed the 250 visible rows, so the bar shows even though its track is
  // shorter than the view.
  ASSERT_EQ(bar->Paint(BarRecord(*taller, 260)), plat::S_OK);
  EXPECT_NE(taller->At(93, 200), 0);
  auto fits = MakeTarget(100, 260);
  ASSERT_EQ(bar->Paint(BarRecord(*fits, 250)), plat::S_OK);
  for (int y = 0; y < 250; y += 10) ASSERT_EQ(fits->At(93, y), 0) << y;
}

TEST_F(ImagePluginTest, ScrollBarHiddenWhenTheScreenSaysSo) {
  SetScreen(480, 640, 96);
  FakeHost host;
  FakeContent content;
  CComRef<PluginSite> site(new PluginSite(&host));
  CComRef<DialogContentView> view(new DialogContentView(&content));
  for (int value : {0, 1}) {
    // Each pass makes a source answering ScrollBarOnOpen with 0 or 1, and the bar reads it through
    // the view passed to Init.
    CComRef<IntSource> source(new IntSource(u"ScrollBarOnOpen", value));
    content.owner = static_cast<IDataSource*>(source.Get());
    auto* bar = Make<ScrollBarPlugin>(u"Orv.LSP.ScrollBar");
    ASSERT_EQ(bar->Init(site.Get(), view.Get()), plat::S_OK);
    CComRef<PlacedLayoutItem> item = ItemFor(u"<Plugin Name=\"bar\" BoundRect=\"0,0,10,10\"/>");
    ASSERT_EQ(bar->SetProperties(item.Get()), plat::S_OK);
    // The bar shows exactly when the integer is nonzero, and painting follows IsShown.
    EXPECT_EQ(bar->IsShown(), value != 0);
    auto target = MakeTarget(100, 260);
    ASSERT_EQ(bar->Paint(BarRecord(*target, 1000)), plat::S_OK);
    EXPECT_EQ(target->At(93, 10) != 0, value != 0);
    // content.owner is a raw pointer to this pass's source, which is released at the end of the
    // loop, so the plug-in and the owner pointer are both dropped first.
    plugin_ = CComRef<ILayoutPlugin>();
    content.owner = nullptr;
  }
}

// A bar end 4 wide and 6 high: white picture, mask opaque except the outer
// column, which is transparent.
MaskedImage BarEnd(std::uint32_t grey) {
  // 24 = 4 columns * 6 rows, all the same grey and fully opaque to begin with.
  std::vector<std::uint32_t> picture(24, grey), mask(24, 255);
  // Index y * 4 is column 0 of row y, so the left column is transparent; the progress bar mirrors
  // this end to make its right end.
  for (int y = 0; y < 6; ++y) mask[static_cast<std::size_t>(y) * 4] = 0;
  return MaskedImage{Bitmap(4, 6, 8, picture), Bitmap(4, 6, 8, mask)};
}

TEST_F(ImagePluginTest, ProgressFillsItsShareOfTheBar) {
  auto* progress = Make<ProgressPlugin>(u"Orv.LSP.Progress");
  ASSERT_NE(progress, nullptr);
  CComRef<PlacedLayoutItem> item = ItemFor(u"<Plugin Name=\"progress\" BoundRect=\"10,4,100,10\"/>");
  // The result is ignored because no package supplies the bars; SetBars gives them instead.
  progress->SetProperties(item.Get());  // no package: the bars come from the test
  LayoutPaintRecord none;
  // Painting before any bars are loaded fails rather than drawing nothing.
  EXPECT_EQ(progress->Paint(none), plat::E_FAIL);
  // The first end (grey 100) draws the empty part and the second (grey 250) the filled part, as
  // the emptyGreen and filledGreen checks below show.
  ASSERT_EQ(progress->SetBars(BarEnd(100), BarEnd(250)), plat::S_OK);
  // At a layout pass the percent is the screen's integer of the plug-in's name.
  FakeHost host;
  FakeContent content;
  CComRef<PluginSite> site(new PluginSite(&host));
  CComRef<DialogContentView> view(new DialogContentView(&content));
  CComRef<IntSource> source(new IntSource(u"progress", 50));
  content.owner = static_cast<IDataSource*>(source.Get());
  ASSERT_EQ(progress->Init(site.Get(), view.Get()), plat::S_OK);
  LayoutViewRecord pass;
  // A command carrying a LayoutViewRecord pointer is a layout pass, which reads the integer named
  // after the plug-in ("progress") from the content owner.
  EXPECT_EQ(progress->OnCommand(reinterpret_cast<std::intptr_t>(&pass), 0), plat::S_OK);
  EXPECT_EQ(progress->GetPercent(), 50);
  CComRef<IntSource> other(new IntSource(u"other", 70));
  content.owner = static_cast<IDataSource*>(other.Get());
  // The source knows only "other", so its S_FALSE is returned and the previous 50 stays.
  EXPECT_EQ(progress->OnCommand(reinterpret_cast<std::intptr_t>(&pass), 0), plat::S_FALSE);  // the source's code
  EXPECT_EQ(progress->GetPercent(), 50);
  content.owner = nullptr;
  EXPECT_NE(progress->OnCommand(reinterpret_cast<std::intptr_t>(&pass), 0), plat::S_OK);
  // DoCommand fails with the code of the owner query instead of a code of its own.
  EXPECT_EQ(progress->DoCommand(0, 0), plat::E_NOINTERFACE) << "the owner query's own code";
  EXPECT_EQ(progress->ReadPercent(nullptr), plat::E_FAIL);
  // A plug-in without a name reads no percent, not the integer of the empty name.
  CComRef<ILayoutPlugin> unnamedRef;
  unnamedRef.Attach(CreatePlugin(u"Orv.LSP.Progress"));
  auto* unnamed = static_cast<ProgressPlugin*>(unnamedRef.Get());
  // An empty property list gives a plug-in with no Name.
  CComRef<PlacedLayoutItem> nameless(new PlacedLayoutItem(CPropertyList()));
  unnamed->SetProperties(nameless.Get());
  CComRef<IntSource> empty(new IntSource(u"", 30));
  IPropertySource* emptyProperties = nullptr;
  ASSERT_EQ(empty->QueryInterface(IID_IPropertySource, reinterpret_cast<void**>(&emptyProperties)), plat::S_OK);
  CComRef<IPropertySource> emptyHold;
  // emptyHold takes over the reference from QueryInterface so it is released at the end of the
  // test.
  emptyHold.Attach(emptyProperties);
  EXPECT_NE(unnamed->ReadPercent(emptyProperties), plat::S_OK);
  EXPECT_EQ(unnamed->GetPercent(), 0);

  // filledTo is 10 plus the percent of the 100-column bar: 50 gives 60 and 100 gives 110, 150 is
  // held to 110, and 0 marks a bar with nothing filled.
  struct Case {
    int percent;
    int filledTo;  // first column past the filled part
  } cases[] = {{0, 0}, {50, 60}, {100, 110}, {150, 110}};
  // 100 * 0x010101 puts grey 100 in all three colour bytes before conversion to RGB565.
  const int emptyGreen = Green(ColorToRgb565(100 * 0x010101u));
  const int filledGreen = Green(ColorToRgb565(250 * 0x010101u));
  for (const Case& c : cases) {
    progress->SetPercent(c.percent);
    auto target = MakeTarget(120, 20);
    ASSERT_EQ(progress->Paint(Record(*target)), plat::S_OK);
    if (c.percent == 50) ShootBitmap(target->buffer, "progress_half");
    // The 6-row ends are centred in the item's 10 rows from row 4: 4 + (14 - 6 - 4) / 2 = 6 is the
    // bar's top, and 3 more gives row 9.
    const int y = 4 + (14 - 6 - 4) / 2 + 3;  // a row inside the bar
    // Column 10 is the left end's transparent column and 109 the mirrored right end's; 110 is past
    // the 100-column item.
    EXPECT_EQ(target->At(10, y), 0) << c.percent;   // the ends' transparent outer columns
    EXPECT_EQ(target->At(109, y), 0) << c.percent;
    EXPECT_EQ(target->At(110, y), 0) << c.percent;
    EXPECT_EQ(target->At(3, 3), 0) << c.percent;   // above and beside the bar
    // Columns 12, 18 … 102 avoid both ends, and each is allowed one step of green for rounding.
    for (int x = 12; x < 108; x += 6) {
      const int expected = c.filledTo && x < c.filledTo ? filledGreen : emptyGreen;
      ASSERT_NEAR(Green(target->At(x, y)), expected, 1) << c.percent << " x " << x;
    }
  }
}

TEST_F(ImagePluginTest, ImageDrawsOnlyInTheNormalState) {
  auto* image = Make<ImagePlugin>(u"Orv.LSP.Image");
  ASSERT_NE(image, nullptr);
  CComRef<PlacedLayoutItem> item = ItemFor(u"<Plugin Name=\"pic\" Skin=\"none\"><LeftTop X=\"20\" Y=\"30\"/></Plugin>");
  // The item names no package holding "pic", so configuration fails; SetImage supplies the picture
  // afterwards.
  EXPECT_EQ(image->SetProperties(item.Get()), plat::E_FAIL);  // no package holds "pic"
  image->SetImage(BarEnd(200));
  plat::RECT r{};
  std::intptr_t out1 = 5, out2 = 5;
  EXPECT_EQ(image->GetRect(0, 0, nullptr, nullptr, nullptr), plat::E_POINTER);
  // The rectangle is the LeftTop position plus the 4x6 picture: (20, 30) to (24, 36), and both
  // extra outputs are set to 0 from 5.
  ASSERT_EQ(image->GetRect(0, 0, &r, &out1, &out2), plat::S_OK);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(r.right, 24);
  EXPECT_EQ(r.bottom, 36);
  EXPECT_EQ(out1, 0);
  EXPECT_EQ(out2, 0);
  // Without a position there is no rectangle: the item's code is answered.
  CComRef<ILayoutPlugin> unplacedRef;
  unplacedRef.Attach(CreatePlugin(u"Orv.LSP.Image"));
  auto* unplaced = static_cast<ImagePlugin*>(unplacedRef.Get());
  CComRef<PlacedLayoutItem> nowhere(new PlacedLayoutItem(CPropertyList()));
  unplaced->SetProperties(nowhere.Get());
  unplaced->SetImage(BarEnd(200));
  // With no LeftTop the item cannot give a position, and its failure code is returned.
  EXPECT_NE(unplaced->GetRect(0, 0, &r, nullptr, nullptr), plat::S_OK);
  // record.focus takes each of the states 0..3; only state 0 may draw.
  for (int state : {0, 1, 2, 3}) {
    auto target = MakeTarget(60, 60);
    LayoutPaintRecord record = Record(*target);
    record.focus = state;
    record.originX = 5;
    record.originY = 2;
    record.scrollX = 1;
    record.scrollY = 10;
    ASSERT_EQ(image->Paint(record), plat::S_OK);
    // Drawn at (20 + 5 - 1, 30 + 2 - 10) = (24, 22); its column 0 is transparent.
    EXPECT_EQ(target->At(25, 22) != 0, state == 0) << state;
    // Column 24 is the picture's transparent column 0, black in every state.
    EXPECT_EQ(target->At(24, 22), 0);
    // Row 21 lies above the picture's top row, 22.
    EXPECT_EQ(target->At(26, 21), 0);
  }
}

TEST_F(ImagePluginTest, CornersOfTheWrongDepthFailCleanly) {
  // A corner is accepted only with an 8- or 16-bit picture and an 8-bit mask; 1- and 4-bit masks
  // and 1- and 24-bit pictures fail.
  struct Case {
    int pictureBpp, maskBpp;
    plat::HRESULT expected;
  } cases[] = {{8, 8, plat::S_OK},   {16, 8, plat::S_OK},  {8, 1, plat::E_FAIL},
               {8, 4, plat::E_FAIL}, {24, 8, plat::E_FAIL}, {1, 8, plat::E_FAIL}};
  for (int style : {0, 1, 2}) {
    for (const Case& c : cases) {
      CornerPainter painter(style);
      MaskedImage image{Bitmap(3, 3, c.pictureBpp, {}), Bitmap(3, 3, c.maskBpp, {})};
      EXPECT_EQ(painter.LoadCorners(image), c.expected) << style << " " << c.pictureBpp << "/" << c.maskBpp;
      auto target = MakeTarget(20, 20);
      // A painter without corners draws nothing and says so.
      if (c.expected != plat::S_OK) {
        EXPECT_EQ(painter.DrawPanel(target->buffer, {0, 0, 20, 20}), plat::E_FAIL);
      }
    }
    CornerPainter painter(style);
    // A default MaskedImage, with no pictures at all, also fails.
    EXPECT_EQ(painter.LoadCorners(MaskedImage{}), plat::E_FAIL);
  }
}

TEST_F(ImagePluginTest, PanelsAreRoundedAtTheirCorners) {
  // A 4x4 corner: transparent at its outer corner pixel, grey 200 elsewhere,
  // as an 8-bit grey picture or a 16-bit one; the panel looks the same.
  std::vector<std::uint32_t> mask(16, 255);
  // Pixel 0 is the corner picture's outer corner; only that single pixel is transparent.
  mask[0] = 0;
  const std::uint16_t grey = ColorToRgb565(200 * 0x010101u);
  // The 16-bit corner is filled directly in RGB565 with the same grey, so both depths must produce
  // the same panel.
  auto picture16 = std::make_shared<CBitmapBuffer>();
  ASSERT_TRUE(picture16->Create(4, 4, CBitmapBuffer::kRgb565));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) reinterpret_cast<std::uint16_t*>(picture16->Row(y))[x] = grey;
  const MaskedImage corner8{Bitmap(4, 4, 8, std::vector<std::uint32_t>(16, 200)), Bitmap(4, 4, 8, mask)};
  const MaskedImage corner16{picture16, Bitmap(4, 4, 8, mask)};
  // Style 0 rounds all four corners, style 1 only the top two, and style 2 only the bottom two.
  struct Case {
    int style;
    bool roundTop, roundBottom;
  } cases[] = {{0, true, true}, {1, true, false}, {2, false, true}};
  for (const auto& [c, corner] : {std::pair{cases[0], corner8}, {cases[1], corner8}, {cases[2], corner8},
                                  {cases[0], corner16}, {cases[1], corner16}, {cases[2], corner16}}) {
    const int bpp = corner.picture->GetBitsPerPixel();
    SCOPED_TRACE(bpp);
    CornerPainter painter(c.style);
    ASSERT_EQ(painter.LoadCorners(corner), plat::S_OK);
    auto target = MakeTarget(40, 30);
    // The panel covers columns 5..34 and rows 5..24; the right and bottom edges are exclusive, as
    // the black pixels at 35 and 25 show.
    ASSERT_EQ(painter.DrawPanel(target->buffer, {5, 5, 35, 25}), plat::S_OK);
    ShootBitmap(target->buffer, "panel_style" + std::to_string(c.style) + "_" + std::to_string(bpp));
    EXPECT_EQ(target->At(5, 5) == 0, c.roundTop) << c.style;
    // The transparent pixel lands on each outer corner, so the corner picture is mirrored for the
    // right and bottom sides.
    EXPECT_EQ(target->At(34, 5) == 0, c.roundTop) << c.style;
    EXPECT_EQ(target->At(5, 24) == 0, c.roundBottom) << c.style;
    EXPECT_EQ(target->At(34, 24) == 0, c.roundBottom) << c.style;
    // The pixels next to a rounded corner stay grey, so rounding removes only the one masked
    // pixel.
    for (const plat::POINT p : {plat::POINT{20, 15}, plat::POINT{6, 5}, plat::POINT{5, 6}, plat::POINT{20, 5},
                                plat::POINT{20, 24}, plat::POINT{34, 15}}) {
      EXPECT_EQ(target->At(p.x, p.y), grey) << c.style << " at " << p.x << "," << p.y;
    }
    EXPECT_EQ(target->At(4, 15), 0);
    EXPECT_EQ(target->At(35, 15), 0);
    EXPECT_EQ(target->At(20, 4), 0);
    EXPECT_EQ(target->At(20, 25), 0);
  }
}


// Pictures and values taken from a skin package built with the packer.
class PackagedPluginTest : public ImagePluginTest {
 protected:
  void SetUp() override {
    ImagePluginTest::SetUp();
    SetScreen(480, 640, 96);
    SetLayoutFolder(u"\\Layouts");
    // The two Int spacing values come before every Bitmap entry, which the erase below relies on.
    const std::string index = R"(<Index><item>
  <Int Name="scroll_horizontal_space" Value="2"/>
  <Int Name="scroll_vertical_space" Value="3"/>
  <Bitmap Name="scroll_top" Image="track.bmp" Mask="track_m.bmp"/>
  <Bitmap Name="scroll_middle" Image="track.bmp" Mask="track_m.bmp"/>
  <Bitmap Name="scroll_bottom" Image="track.bmp" Mask="track_m.bmp"/>
  <Bitmap Name="scroll_selected_top" Image="thumb.bmp" Mask="thumb_m.bmp"/>
  <Bitmap Name="scroll_selected_middle" Image="thumb.bmp" Mask="thumb_m.bmp"/>
  <Bitmap Name="scroll_selected_bottom" Image="thumb.bmp" Mask="thumb_m.bmp"/>
  <Bitmap Name="progress" Image="end.bmp" Mask="end_m.bmp"/>
  <Bitmap Name="progress_filled" Image="end.bmp" Mask="end_m.bmp"/>
  <Bitmap Name="thin" Image="end.bmp" Mask="mono_m.bmp"/>
  <Bitmap Name="thin_filled" Image="end.bmp" Mask="mono_m.bmp"/>
  <Bitmap Name="dot" Image="end.bmp" Mask="end_m.bmp"/>
  <Bitmap Name="LeftTop" Image="end.bmp" Mask="end_m.bmp"/>
</item></Index>)";
    // The track is 4x2 grey 100, the thumb 6x2 grey 250 and the ends 4x4 grey 200, all fully
    // opaque; the 1-bit mono_m mask is for "thin".
    Files skin{{"Index.xml", index},
               {"track.bmp", MakeBmp(4, 2, 8, std::vector<std::uint32_t>(8, 100))},
               {"track_m.bmp", MakeBmp(4, 2, 8, std::vector<std::uint32_t>(8, 255))},
               {"thumb.bmp", MakeBmp(6, 2, 8, std::vector<std::uint32_t>(12, 250))},
               {"thumb_m.bmp", MakeBmp(6, 2, 8, std::vector<std::uint32_t>(12, 255))},
               {"end.bmp", MakeBmp(4, 4, 8, std::vector<std::uint32_t>(16, 200))},
               {"end_m.bmp", MakeBmp(4, 4, 8, std::vector<std::uint32_t>(16, 255))},
               {"mono_m.bmp", MakeBmp(4, 4, 1, std::vector<std::uint32_t>(16, 1))}};
    // Pack returns an empty string on success; the tests use this package as Skin="skin".
    ASSERT_EQ(Pack(skin, "480_skin.dat"), "");
    // The same pictures without the spacing values.
    std::string bare = index;
    // Removes everything from the first Int line up to the first Bitmap line, which drops both
    // spacing values; this package is Skin="bare".
    bare.erase(bare.find("  <Int"), bare.find("  <Bitmap") - bare.find("  <Int"));
    skin["Index.xml"] = bare;
    ASSERT_EQ(Pack(skin, "480_bare.dat"), "");
    InstallLayoutServices();
  }
  void TearDown() override {
    // The plug-in is released while the layout folder is still set, before the base teardown runs.
    plugin_ = CComRef<ILayoutPlugin>();
    SetLayoutFolder(u"");
    ImagePluginTest::TearDown();
  }
  plat::HRESULT Configure(const std::u16string& xml) {
    // The item is kept in item_ so it outlives the call for as long as the plug-in may use it.
    item_ = ItemFor(xml);
    return plugin_->SetProperties(item_.Get());
  }
  CComRef<PlacedLayoutItem> item_;
};

TEST_F(PackagedPluginTest, ScrollBarDrawsItsTrackAndThumbFromTheSkin) {
  auto* bar = Make<ScrollBarPlugin>(u"Orv.LSP.ScrollBar");
  EXPECT_EQ(Configure(u"<Plugin Name=\"bar\" Skin=\"bare\"/>"), plat::E_FAIL);  // no spacing values
  ASSERT_EQ(Configure(u"<Plugin Name=\"bar\" Skin=\"skin\"/>"), plat::S_OK);
  auto target = MakeTarget(100, 260);
  ASSERT_EQ(bar->Paint(BarRecord(*target, 1000)), plat::S_OK);
  ShootBitmap(target->buffer, "scrollbar_skin");
  // Column 98 (2 from the right); the thumb 6 wide at 92, the 4-wide track
  // centred on it at 93; the track from 3 + 2 = 5 to 250 - 3 - 2 = 245, the
  // thumb over its first 250 / 1000: rows 5..64, its ends above and below.
  const int thumb = Green(ColorToRgb565(250 * 0x010101u));
  const int track = Green(ColorToRgb565(100 * 0x010101u));
  EXPECT_NEAR(Green(target->At(92, 30)), thumb, 1);
  EXPECT_NEAR(Green(target->At(97, 30)), thumb, 1);
  // Rows 3 and 66 lie outside the thumb's 5..64 span yet are thumb grey, because the 2-row end
  // pictures are drawn just above and below it.
  EXPECT_NEAR(Green(target->At(94, 3)), thumb, 1);
  EXPECT_NEAR(Green(target->At(94, 66)), thumb, 1);
  EXPECT_NEAR(Green(target->At(94, 67)), track, 1);
  EXPECT_NEAR(Green(target->At(93, 100)), track, 1);
  EXPECT_NEAR(Green(target->At(96, 246)), track, 1);
  for (const plat::POINT p : {plat::POINT{92, 100}, plat::POINT{97, 100}, plat::POINT{91, 30}, plat::POINT{98, 30},
                              plat::POINT{94, 2}, plat::POINT{94, 247}})
    EXPECT_EQ(target->At(p.x, p.y), 0) << p.x << "," << p.y;
}

TEST_F(PackagedPluginTest, ProgressImageAndPanelLoadTheirPictures) {
  Make<ProgressPlugin>(u"Orv.LSP.Progress");
  EXPECT_EQ(Configure(u"<Plugin Name=\"progress\" Skin=\"skin\" BoundRect=\"0,0,50,8\"/>"), plat::S_OK);
  EXPECT_EQ(plugin_->OnCommand(0, 0), plat::E_FAIL);  // no property source
  auto target = MakeTarget(60, 10);
  EXPECT_EQ(plugin_->Paint(Record(*target)), plat::S_OK);
  // The 50-column bar starts at column 0, so column 25 lies in its middle and must be painted.
  EXPECT_NE(target->At(25, 4), 0);
  // A 1-bit mask cannot be mirrored into the right end.
  Make<ProgressPlugin>(u"Orv.LSP.Progress");
  // This fails because "thin" uses the 1-bit mono_m mask.
  EXPECT_EQ(Configure(u"<Plugin Name=\"thin\" Skin=\"skin\" BoundRect=\"0,0,50,8\"/>"), plat::E_FAIL);
  // After the failed configuration the plug-in has no bars, so painting fails as well.
  EXPECT_EQ(plugin_->Paint(Record(*target)), plat::E_FAIL);

  auto* image = Make<ImagePlugin>(u"Orv.LSP.Image");
  EXPECT_EQ(Configure(u"<Plugin Name=\"dot\" Skin=\"skin\"><LeftTop X=\"3\" Y=\"2\"/></Plugin>"), plat::S_OK);
  plat::RECT r{};
  ASSERT_EQ(image->GetRect(0, 0, &r, nullptr, nullptr), plat::S_OK);
  // The width comes from the 4-column end.bmp picture behind "dot".
  EXPECT_EQ(r.right - r.left, 4);
  Make<ImagePlugin>(u"Orv.LSP.Image");
  // No picture named "missing" is in the package.
  EXPECT_EQ(Configure(u"<Plugin Name=\"missing\" Skin=\"skin\"/>"), plat::E_FAIL);

  Make<TopPartImageRectPlugin>(u"Orv.LSP.TopPartImageRect");
  // The panel covers columns 10..39 and rows 0..9, and its corners come from the package's fully
  // opaque LeftTop picture, so no pixel is rounded away.
  ASSERT_EQ(Configure(u"<Plugin Name=\"panel\" Skin=\"skin\" BoundRect=\"10,0,30,10\"/>"), plat::S_OK);
  auto panel = MakeTarget(60, 20);
  LayoutPaintRecord record = Record(*panel);
  // A horizontal scroll of 5 shifts the panel to columns 5..34.
  record.scrollX = 5;
  ASSERT_EQ(plugin_->Paint(record), plat::S_OK);
  EXPECT_EQ(panel->At(4, 5), 0);  // moved left by the scroll
  EXPECT_EQ(panel->At(5, 5), ColorToRgb565(200 * 0x010101u));
  EXPECT_EQ(panel->At(34, 9), ColorToRgb565(200 * 0x010101u));
  EXPECT_EQ(panel->At(35, 5), 0);
  // Row 10 is just past the panel's 10 rows.
  EXPECT_EQ(panel->At(20, 10), 0);
}

}  // namespace
}  // namespace layouttest
