// Layout documents: schema, scaling from 96-dpi units, skins by screen
// resolution, inheritance through Extends, and the reader's errors.
#include "core/OrvException.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutDocumentReader.h"
#include "core/XmlDom.h"
#include "layout/ResourceValues.h"
#include "platform/base/Text.h"
#include "tests/layout/LayoutFixture.h"

namespace layouttest {
namespace {

class DocumentTest : public LayoutTest {
 protected:
  CRefPtr<LayoutDocument> Parse(const std::u16string& text) { return ParseLayoutText(text); }
  plat::HRESULT ParseError(const std::u16string& text) {
    try {
      ParseLayoutText(text);
    } catch (const COrvException& e) {
      return e.GetCode();
    }
    return 0;
  }
  static const CPropertyList& Props(const LayoutDefinition& layout, std::size_t i) {
    return layout.GetEntries().at(i)->GetProperties();
  }
  static CPropertyRect Rect(const CPropertyList& list) { return FindProperty(list, kKeyBoundRect)->GetRect(); }
  static std::u16string Str(const CPropertyList& list, const CPropertyName& name) {
    CPropertyList v = FindProperty(list, name);
    return v ? v->GetString() : u"<none>";
  }
};

// BoundRect is read as x, y, width, height and kept as left, top, right, bottom, scaled by dpi/96
// unless DontScale is set. At 192 dpi, "10,20,100,30" gives right 10+100=110 and bottom 20+30=50,
// then doubles to 20,40,220,100; at 96 dpi or with DontScale it stays 10,20,110,50.
TEST_F(DocumentTest, BoundRectScalesWithTheScreenUnlessDontScale) {
  struct Case {
    int dpi;
    int dontScale;
    CPropertyRect expected;
  } cases[] = {
      {192, 0, {20, 40, 220, 100}},
      {192, 1, {10, 20, 110, 50}},
      {96, 0, {10, 20, 110, 50}},
      {131, 0, {14, 27, 150, 68}},  // MulDivRound(10,131,96)=14, (20)=27, (110)=150, (50)=68
  };
  for (const Case& c : cases) {
    // Scaling happens while the text is parsed, so the screen has to be set before Parse for each
    // case.
    SetScreen(480, 640, c.dpi);
    const std::u16string text = u"<Layouts><Layout Name=\"L\" DontScale=\"" +
                                std::u16string(c.dontScale ? u"1" : u"0") +
                                u"\"><Plugins><Plugin Name=\"p\" BoundRect=\"10,20,100,30\"/></Plugins></Layout></Layouts>";
    CRefPtr<LayoutDocument> doc = Parse(text);
    EXPECT_EQ(Rect(Props(*doc->GetSet().GetLayouts()[0], 0)), c.expected) << c.dpi << " " << c.dontScale;
  }
}

// The fixture's screen doubles values elsewhere in this file (LeftTop 1,2 becomes 2,4), yet under
// the "Smartphone" platform both the BoundRect and the Center pair come through exactly as
// written.
TEST_F(DocumentTest, NothingScalesOffPocketPc) {
  SetPlatform(u"Smartphone");
  CRefPtr<LayoutDocument> doc = Parse(
      u"<Layouts><Layout Name=\"L\"><Plugins><Plugin Name=\"p\" BoundRect=\"10,20,100,30\">"
      u"<Center X=\"3\" Y=\"4\"/></Plugin></Plugins></Layout></Layouts>");
  const CPropertyList& list = Props(*doc->GetSet().GetLayouts()[0], 0);
  EXPECT_EQ(Rect(list), (CPropertyRect{10, 20, 110, 50}));
  EXPECT_EQ(FindProperty(list, kKeyCenter)->GetPair(), (CPropertyPair{3, 4}));
}

// Each child element becomes a property of the entry: pairs and rects scale like BoundRect
// (DialogRect 0,0,5,6 turns into 0,0,10,12), "N" reads as 0 for BoldFont, Color values are hex,
// and DefaultFont also yields a bold and a normal variant and sets the text colour.
TEST_F(DocumentTest, ChildElementsOfAPlugin) {
  CRefPtr<LayoutDocument> doc = Parse(
      u"<Layouts><Layout Name=\"L\"><Plugins><Plugin Name=\"p\" Class=\"Orv.LSP.Text\" ID=\"42\" BoldFont=\"N\">"
      u"<LeftTop X=\"1\" Y=\"2\"/><DialogRect X=\"0\" Y=\"0\" Width=\"5\" Height=\"6\"/>"
      u"<Int Name=\"n\" Value=\"3\"/><Int Name=\"n\" Value=\"9\"/><Int Name=\"bad\" Value=\"x\"/>"
      u"<Color Name=\"c\" Value=\"ff8000\"/><String Name=\"s\" Value=\"text\"/>"
      u"<Rect Name=\"r\" X=\"1\" Y=\"1\" Width=\"2\" Height=\"2\"/>"
      u"<DefaultFont Face=\"Tahoma\" HeightPxl=\"12\" Bold=\"y\" Color=\"123456\"/>"
      u"</Plugin></Plugins></Layout></Layouts>");
  const CPropertyList& list = Props(*doc->GetSet().GetLayouts()[0], 0);
  EXPECT_EQ(Str(list, kKeyName), u"p");
  EXPECT_EQ(Str(list, kKeyClass), u"Orv.LSP.Text");
  EXPECT_EQ(FindProperty(list, kKeyId)->GetInt(), 42);
  EXPECT_EQ(FindProperty(list, kKeyBoldFont)->GetInt(), 0);
  EXPECT_EQ(FindProperty(list, kKeyLeftTop)->GetPair(), (CPropertyPair{2, 4}));
  EXPECT_EQ(FindProperty(list, kKeyDialogRect)->GetRect(), (CPropertyRect{0, 0, 10, 12}));
  std::int32_t n = 0;
  // Two Int elements named "n" leave one property, with the value of the one declared last.
  EXPECT_TRUE(GetIntProperty(list, CPropertyName(std::u16string_view(u"n")), n));
  EXPECT_EQ(n, 9);  // the later declaration wins
  // An Int whose value is not a number adds no property at all rather than a zero.
  EXPECT_FALSE(FindProperty(list, CPropertyName(std::u16string_view(u"bad"))));
  EXPECT_EQ(FindProperty(list, CPropertyName(std::u16string_view(u"c")))->GetInt(), 0xff8000);
  EXPECT_EQ(Str(list, CPropertyName(std::u16string_view(u"s"))), u"text");
  EXPECT_EQ(FindProperty(list, kKeyTextColor)->GetInt(), 0x123456);
  plat::LOGFONTW declared{}, bold{}, normal{};
  // The font must exist before the GetObjectW calls below read through it.
  ASSERT_TRUE(GetFontOf(FindProperty(list, kKeyDefaultFont).Get()));
  plat::GetObjectW(GetFontOf(FindProperty(list, kKeyDefaultFont).Get())->Get(), sizeof declared, &declared);
  plat::GetObjectW(GetFontOf(FindProperty(list, kKeyBoldDefaultFont).Get())->Get(), sizeof bold, &bold);
  plat::GetObjectW(GetFontOf(FindProperty(list, kKeyNormalDefaultFont).Get())->Get(), sizeof normal, &normal);
  // A negative lfHeight asks for character height; HeightPxl 12 doubled by the fixture's 192 dpi
  // gives -24.
  EXPECT_EQ(declared.lfHeight, -24);  // 12 at 192 dpi
  EXPECT_EQ(declared.lfWeight, 700);
  EXPECT_EQ(bold.lfWeight, 700);
  EXPECT_EQ(normal.lfWeight, 400);
}

// ScrollY maps "auto" to 2, "ON" or any non-zero number to 1, and "0" or "off" to 0; a ScrollY
// with no Value reads as 0.
TEST_F(DocumentTest, ScrollModeValues) {
  struct Case {
    const char16_t* value;
    int expected;
  } cases[] = {{u"auto", 2}, {u"ON", 1}, {u"5", 1}, {u"0", 0}, {u"off", 0}};
  for (const Case& c : cases) {
    CRefPtr<LayoutDocument> doc = Parse(u"<Layouts><General><ScrollY Value=\"" + std::u16string(c.value) +
                                        u"\"/></General><Layout Name=\"L\"/></Layouts>");
    // The failure message shows only the value's first character, narrowed to char.
    EXPECT_EQ(doc->GetSet().GetLayouts()[0]->GetScrollMode(), c.expected) << std::string(c.value, c.value + 1);
  }
  EXPECT_EQ(Parse(u"<Layouts><General><ScrollY/></General><Layout Name=\"L\"/></Layouts>")
                ->GetSet()
                .GetLayouts()[0]
                ->GetScrollMode(),
            0);
}

// The skin is picked by vertical dpi bands: 124 to 155 takes MiddleSkin, 188 to 219 takes
// DoubleSkin, anything else takes Skin. DontScale keeps Skin even at 192, and a plug-in with no
// alternatives keeps Skin at every dpi.
TEST_F(DocumentTest, SkinBandsFollowTheVerticalDpi) {
  struct Case {
    int dpi;
    int dontScale;
    const char16_t* skin;
  } cases[] = {{96, 0, u"plain"},  {123, 0, u"plain"}, {124, 0, u"middle"}, {131, 0, u"middle"}, {155, 0, u"middle"},
               {156, 0, u"plain"}, {187, 0, u"plain"}, {188, 0, u"double"}, {192, 0, u"double"}, {219, 0, u"double"},
               {220, 0, u"plain"}, {192, 1, u"plain"}};
  for (const Case& c : cases) {
    SetScreen(480, 640, c.dpi);
    const std::u16string text =
        u"<Layouts><Layout Name=\"L\" DontScale=\"" + std::u16string(c.dontScale ? u"1" : u"0") +
        u"\"><Plugins><Plugin Name=\"p\" Skin=\"plain\" MiddleSkin=\"middle\" DoubleSkin=\"double\"/>"
        u"<Plugin Name=\"q\" Skin=\"plain\"/></Plugins></Layout></Layouts>";
    CRefPtr<LayoutDocument> doc = Parse(text);
    EXPECT_EQ(Str(Props(*doc->GetSet().GetLayouts()[0], 0), kKeySkin), c.skin) << c.dpi;
    EXPECT_EQ(Str(Props(*doc->GetSet().GetLayouts()[0], 1), kKeySkin), u"plain") << c.dpi;
  }
}

TEST_F(DocumentTest, ExtendsInheritsAndLeavesTheBaseUnchanged) {
  CRefPtr<LayoutDocument> doc = Parse(
      u"<Layouts><General Skin=\"docskin\"/>"
      u"<Layout Name=\"Base\"><Plugins><Plugin Name=\"a\" Class=\"Orv.LSP.Text\"/><Plugin Name=\"b\" Class=\"B\"/>"
      u"</Plugins></Layout>"
      u"<Layout Name=\"Derived\"><General Skin=\"derivedskin\"/><Plugins Extends=\"base\">"
      u"<Plugin Name=\"A\" Class=\"Orv.LSP.SingleLineText\"/><Plugin Name=\"c\" Class=\"C\"/></Plugins></Layout>"
      u"<Layout Name=\"Early\"><Plugins Extends=\"Later\"/></Layout><Layout Name=\"Later\"><Plugins>"
      u"<Plugin Name=\"x\"/></Plugins></Layout></Layouts>");
  // Layouts keep document order: Base, Derived, Early, Later.
  const auto& layouts = doc->GetSet().GetLayouts();
  const LayoutDefinition& base = *layouts[0];
  const LayoutDefinition& derived = *layouts[1];
  ASSERT_EQ(base.GetEntries().size(), 2u);
  // Extends="base" finds "Base", and "A" replaces the inherited "a" in its place, so Derived holds
  // A, b, c rather than four entries.
  ASSERT_EQ(derived.GetEntries().size(), 3u);
  // The redeclared entry has the new class in the derived layout only.
  EXPECT_EQ(Str(Props(derived, 0), kKeyClass), u"Orv.LSP.SingleLineText");
  EXPECT_EQ(Str(Props(base, 0), kKeyClass), u"Orv.LSP.Text");
  // The derived layout's General skin reaches every entry, inherited ones too;
  // the base keeps the document's skin.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Str(Props(derived, i), kKeySkin), u"derivedskin") << i;
  EXPECT_EQ(Str(Props(base, 0), kKeySkin), u"docskin");
  EXPECT_EQ(Str(Props(base, 1), kKeySkin), u"docskin");
  EXPECT_EQ(Str(Props(base, 1), kKeyClass), u"B");
  EXPECT_EQ(Str(Props(derived, 1), kKeyClass), u"B");
  // A layout extending one that comes later inherits nothing.
  EXPECT_TRUE(layouts[2]->GetEntries().empty());
}

// Extends copies entry references: extending the layout itself doubles its
// entries each time, and so does a chain that extends each layout twice. The
// document's entries are bounded; past the bound it fails with the layout
// error at the Plugins element that crossed it.
TEST_F(DocumentTest, EntriesGainedThroughExtendsAreBounded) {
  // Turns a count into UTF-16 decimal text for layout names.
  auto n = [](std::size_t v) { return plat::Utf8ToUtf16(std::to_string(v)); };
  // One layout with one plug-in that extends itself `times` times.
  auto selfExtending = [&](int times) {
    std::u16string text = u"<Layouts><Layout Name=\"L\"><Plugins><Plugin Name=\"p\"/></Plugins>";
    for (int i = 0; i < times; ++i) text += u"\n<Plugins Extends=\"L\"/>";
    return text + u"</Layout></Layouts>";
  };
  // Layout 0 with one plug-in, each next layout extending the one before twice.
  auto doublingChain = [&](int layouts) {
    // Layout Li is written on line i+1, with both of its Extends on that line, so it holds 2^i
    // entries.
    std::u16string text = u"<Layouts><Layout Name=\"L0\"><Plugins><Plugin Name=\"p\"/></Plugins></Layout>";
    for (int i = 1; i < layouts; ++i) {
      const std::u16string base = u"L" + n(static_cast<std::size_t>(i - 1));
      text += u"\n<Layout Name=\"L" + n(static_cast<std::size_t>(i)) + u"\"><Plugins Extends=\"" + base +
              u"\"/><Plugins Extends=\"" + base + u"\"/></Layout>";
    }
    return text + u"</Layouts>";
  };
  struct Case {
    const char* name;
    std::u16string text;
    // For a failing case, the expected line is that of the Plugins element whose entries would
    // cross the bound.
    std::size_t lastLayoutEntries;  // 0: the document fails
    int failingLine;
  } cases[] = {
      {"extends itself 3 times", selfExtending(3), 8, 0},
      {"extends itself up to the bound", selfExtending(12), kMaxLayoutDocumentEntries, 0},
      {"extends itself past the bound", selfExtending(13), 0, 14},
      {"extends itself 40 times", selfExtending(40), 0, 14},
      // 1 + 2 + 4 + ... + 2^10 = 2047 entries in 11 layouts; 12 need 4095;
      // 13 would need 8191.
      {"doubling chain of 11", doublingChain(11), 1024, 0},
      {"doubling chain of 12", doublingChain(12), 2048, 0},
      {"doubling chain of 13", doublingChain(13), 0, 13},
      {"doubling chain of 40", doublingChain(40), 0, 13},
  };
  for (const Case& c : cases) {
    LayoutParseFailure failure;
    CRefPtr<LayoutDocument> doc = ParseLayoutTextReporting(c.text, failure);
    if (c.lastLayoutEntries == 0) {
      EXPECT_FALSE(doc) << c.name;
      EXPECT_EQ(failure.code, ORV_E_LAYOUT) << c.name;
      EXPECT_EQ(failure.line, c.failingLine) << c.name;
      continue;
    }
    ASSERT_TRUE(doc) << c.name;
    const auto& layouts = doc->GetSet().GetLayouts();
    std::size_t total = 0;
    // The bound covers the whole document, summed over every layout, not only the last one.
    for (const auto& layout : layouts) total += layout->GetEntries().size();
    EXPECT_LE(total, kMaxLayoutDocumentEntries) << c.name;
    EXPECT_EQ(layouts.back()->GetEntries().size(), c.lastLayoutEntries) << c.name;
    // Every inherited entry is the one plug-in of the first layout.
    for (const auto& entry : layouts.back()->GetEntries()) EXPECT_EQ(entry->GetName(), u"p") << c.name;
  }
}

// Values in a layout's General element win over the same names declared on the plug-in; names only
// the plug-in declares, such as "w", keep its value.
TEST_F(DocumentTest, LayoutGeneralOverridesThePluginsOwnValues) {
  CRefPtr<LayoutDocument> doc = Parse(
      u"<Layouts><Layout Name=\"L\"><General Skin=\"general\"><Int Name=\"v\" Value=\"1\"/></General>"
      u"<Plugins><Plugin Name=\"p\" Skin=\"own\"><Int Name=\"v\" Value=\"2\"/><Int Name=\"w\" Value=\"3\"/></Plugin>"
      u"</Plugins></Layout></Layouts>");
  const CPropertyList& list = Props(*doc->GetSet().GetLayouts()[0], 0);
  EXPECT_EQ(Str(list, kKeySkin), u"general");
  EXPECT_EQ(FindProperty(list, CPropertyName(std::u16string_view(u"v")))->GetInt(), 1);
  EXPECT_EQ(FindProperty(list, CPropertyName(std::u16string_view(u"w")))->GetInt(), 3);
}

// Layout names match regardless of case, and of two equal names the later layout is the one both
// FindLayoutByName and Extends reach.
TEST_F(DocumentTest, DuplicateLayoutNamesFindTheLaterOne) {
  CRefPtr<LayoutDocument> doc = Parse(
      u"<Layouts><Layout Name=\"Dup\"><Plugins><Plugin Name=\"first\"/></Plugins></Layout>"
      u"<Layout Name=\"dup\"><Plugins><Plugin Name=\"second\"/></Plugins></Layout>"
      u"<Layout Name=\"D\"><Plugins Extends=\"DUP\"/></Layout></Layouts>");
  CRefPtr<LayoutDefinition> found = FindLayoutByName(doc->GetSet(), u"DUP");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetEntries()[0]->GetName(), u"second");
  EXPECT_EQ(doc->GetSet().GetLayouts()[2]->GetEntries()[0]->GetName(), u"second");
}

// Each text breaks one rule: a 32-character face, a zero height, an incomplete DefaultFont, a
// BoundRect of three numbers, a Center without Y, a non-numeric Point, a root other than Layouts,
// or trailing text after the root.
TEST_F(DocumentTest, BadDocumentsFailWithTheLayoutError) {
  const char16_t* bad[] = {
      u"<Layouts><Layout Name=\"L\"><Plugins><Plugin Name=\"p\"><Font Name=\"f\" Face=\"abcdefghijklmnopqrstuvwxyzabcdef\" HeightPxl=\"10\"/></Plugin></Plugins></Layout></Layouts>",
      u"<Layouts><Layout Name=\"L\"><Plugins><Plugin Name=\"p\"><Font Name=\"f\" Face=\"Tahoma\" HeightPxl=\"0\"/></Plugin></Plugins></Layout></Layouts>",
      u"<Layouts><Layout Name=\"L\"><Plugins><Plugin Name=\"p\"><DefaultFont Face=\"Tahoma\" HeightPxl=\"10\"/></Plugin></Plugins></Layout></Layouts>",
      u"<Layouts><Layout Name=\"L\"><Plugins><Plugin Name=\"p\" BoundRect=\"1,2,3\"/></Plugins></Layout></Layouts>",
      u"<Layouts><Layout Name=\"L\"><Plugins><Plugin Name=\"p\"><Center X=\"1\"/></Plugin></Plugins></Layout></Layouts>",
      u"<Layouts><Layout Name=\"L\"><Plugins><Plugin Name=\"p\"><Point Name=\"q\" X=\"a\" Y=\"1\"/></Plugin></Plugins></Layout></Layouts>",
      u"<Other/>",
      u"<Layouts></Layouts> trailing text",
  };
  // The text's length tells which case failed in the message.
  for (const char16_t* text : bad) EXPECT_EQ(ParseError(text), ORV_E_LAYOUT) << std::u16string(text).size();
  // A font of 31 characters and height 1 is fine; a plug-in without a name is skipped.
  CRefPtr<LayoutDocument> doc = Parse(
      u"<Layouts><Layout Name=\"L\"><Plugins><Plugin Class=\"x\"/><Plugin Name=\"p\"><Font Name=\"f\" "
      u"Face=\"abcdefghijklmnopqrstuvwxyzabcde\" HeightPxl=\"1\"/></Plugin></Plugins></Layout></Layouts>");
  EXPECT_EQ(doc->GetSet().GetLayouts()[0]->GetEntries().size(), 1u);
}

TEST_F(DocumentTest, FailureReportsTheLineOfTheElement) {
  LayoutParseFailure failure;
  EXPECT_FALSE(ParseLayoutTextReporting(u"<Layouts>\n<Layout Name=\"L\">\n<Plugins>\n\n<Plugin Name=\"p\" BoundRect=\"1\"/>"
                                        u"\n</Plugins></Layout></Layouts>",
                                        failure));
  EXPECT_EQ(failure.code, ORV_E_LAYOUT);
  EXPECT_EQ(failure.line, 5);
}

// ScanDecimal skips leading spaces and stops at the first non-digit ("  -12abc" gives -12),
// failing when no digit comes first; ScanHex takes an optional "0x" prefix.
TEST_F(DocumentTest, NumbersReadAsTheCScannersDo) {
  std::int32_t v = 0;
  EXPECT_TRUE(ScanDecimal(u"  -12abc", v));
  EXPECT_EQ(v, -12);
  EXPECT_FALSE(ScanDecimal(u"x1", v));
  EXPECT_FALSE(ScanDecimal(u"", v));
  EXPECT_TRUE(ScanHex(u"0xFF", v));
  EXPECT_EQ(v, 255);
  EXPECT_TRUE(ScanHex(u"a0b0c0", v));
  EXPECT_EQ(v, 0xa0b0c0);
  EXPECT_FALSE(ScanHex(u"g", v));
}

}  // namespace
}  // namespace layouttest

namespace layouttest {
namespace {

// The walker backtracks between siblings: below the first Layout there is no Rules, so it tries
// the second. Tokens may use ? and * patterns, and ".." climbs to the parent.
TEST(PathWalkerTest, PathsPatternsParentsAndSameNamedSiblings) {
  std::u16string text =
      u"<Layouts><Layout Name=\"a\"><Plugins/></Layout><Layout Name=\"b\"><Rules><Default/></Rules></Layout></Layouts>";
  CXmlDocument document;
  XmlDom::ParseDocument(document, text.data());
  const CXmlNode top = document.GetRoot();
  const CXmlNode layouts = FindByPath(top, u"Layouts", u"/");
  ASSERT_FALSE(layouts.IsEmpty());
  // The second token fails below the first Layout and succeeds below its sibling.
  const CXmlNode rules = FindByPath(top, u"Layouts/Layout/Rules", u"/");
  ASSERT_FALSE(rules.IsEmpty());
  EXPECT_EQ(std::u16string(rules.GetName()), u"Rules");
  EXPECT_FALSE(FindByPath(top, u"Layouts/L?yout/Ru*/Default", u"/").IsEmpty());
  // A leading separator starts at the top; "." tokens are skipped.
  EXPECT_EQ(FindByPath(rules, u"/./Layouts", u"/").GetRecord(), layouts.GetRecord());
  EXPECT_EQ(FindByPath(rules, u"../..", u"/").GetRecord(), layouts.GetRecord());
  // From Rules, three ".." steps would climb above Layouts, and that gives an empty node even
  // though a leading separator reaches the top.
  EXPECT_TRUE(FindByPath(rules, u"../../..", u"/").IsEmpty());
  EXPECT_TRUE(FindByPath(top, u"Layouts/Missing", u"/").IsEmpty());
  // A null path gives an empty node instead of the start node.
  EXPECT_TRUE(FindByPath(top, nullptr, u"/").IsEmpty());
}

}  // namespace
}  // namespace layouttest
