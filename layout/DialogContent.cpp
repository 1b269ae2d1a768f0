/*
 * Turns a layout definition's plug-in entries into an ordered list of items, each pairing a layout
 * plug-in with its placed properties, and runs them as one scrollable screen. Build fills the
 * list, reusing plug-ins across rebuilds, and LayOut measures the items into the content extent.
 * Painting, hit tests, keys and events then walk the same list, with the index selected_ marking
 * the one focused item. When the owner given to Bind offers an IDataSource, that handler gets the
 * first try at measuring, painting, activating, releasing and events, and the plug-in acts only
 * when the handler declines. Vertical drags move scroll_.y, with glides that block until done and
 * an elastic return at the edges.
 */
#include "layout/DialogContent.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "core/DebugLog.h"
#include "core/FrameworkProperties.h"
#include "layout/LayoutRules.h"
#include "layout/LayoutServices.h"
#include "layout/MaskBlend.h"
#include "layout/ScreenScale.h"
#include "platform/base/Time.h"
#include "platform/windows/Windows.h"

using plat::E_FAIL;
using plat::E_INVALIDARG;
using plat::HRESULT;
using plat::S_FALSE;
using plat::S_OK;

namespace XmlLayouts {

namespace {

// Property key of a definition's explicit content rectangle.
constexpr int kKeyDialogRect = 13;

// A named Int or String of a definition.
bool DefinitionInt(const PluginEntry* entry, const char16_t* name, std::int32_t& value) {
  // Either helper answers false for a null entry or a missing property; DefinitionString then
  // leaves value untouched.
  return entry && GetIntProperty(entry->GetProperties(), CPropertyName(std::u16string_view(name)), value);
}

bool DefinitionString(const PluginEntry* entry, const char16_t* name, std::u16string& value) {
  if (!entry) return false;
  CPropertyList found = FindProperty(entry->GetProperties(), CPropertyName(std::u16string_view(name)));
  if (!found) return false;
  value = found->GetString();
  return true;
}

// Arrow keys map to one unit step on one axis; any other key gives 0,0, which
// SelectPluginInDirection treats as no direction and refuses.
void Direction(std::int32_t key, int& dx, int& dy) {
  dx = dy = 0;
  switch (key) {
    case kKeyLeft: dx = -1; break;
    case kKeyUp: dy = -1; break;
    case kKeyRight: dx = 1; break;
    case kKeyDown: dy = 1; break;
    default: break;
  }
}

int Sign(std::int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

}  // namespace

// Throws on a null layout or site. outside_ is the view handed to every plug-in and to the
// handler, and it points back at this content.
CDialogContent::CDialogContent(LayoutDefinition* layout, IPluginSite* site) : layout_(layout), site_(site) {
  if (!layout || !site) ThrowLayout(ORV_E_LAYOUT);
  outside_ = CComRef<DialogContentView>(new DialogContentView(this));
}

// The view is detached before anything is released, so it no longer reaches this content.
CDialogContent::~CDialogContent() {
  if (outside_) outside_->DetachContent();
  items_.clear();
  handler_.Reset();
  owner_.Reset();
  outside_.Reset();
  site_.Reset();
  layout_.Reset();
}

// Rebinding always drops the old handler; a new one is set only when the owner answers IDataSource
// with S_OK and a non-null pointer. A null owner clears both.
void CDialogContent::Bind(plat::IUnknown* owner) {
  owner_ = CComRef<plat::IUnknown>(owner);
  handler_.Reset();
  if (owner) {
    void* source = nullptr;
    if (owner->QueryInterface(IID_IDataSource, &source) == S_OK && source) {
      handler_.Attach(static_cast<IDataSource*>(source));
    }
  }
}

void CDialogContent::OnScreenEvent(std::int32_t event) { DispatchEvent(event, 0, nullptr); }

// The name and class pointers borrow the item's strings, so a description stays valid only until
// the item changes or the list is rebuilt.
LayoutItemDescription CDialogContent::Describe(const Item& item) const {
  LayoutItemDescription d;
  d.site = site_.Get();
  d.view = outside_.Get();
  d.id = item.id;
  d.name = item.name.c_str();
  d.className = item.className.c_str();
  d.item = item.placed.Get();
  d.plugin = item.plugin.Get();
  return d;
}

LayoutItemDescription CDialogContent::DescribeContent() const {
  LayoutItemDescription d;
  d.site = site_.Get();
  d.view = outside_.Get();
  return d;
}

// item must point into items_; null gives -1, the value selected_ holds when nothing is selected.
std::int32_t CDialogContent::IndexOf(const Item* item) const {
  if (!item) return -1;
  return static_cast<std::int32_t>(item - items_.data());
}

// The handler's flag wins only when it answers S_OK; otherwise the plug-in's GetKind decides. With
// neither the answer is 0, which every caller here reads as "pass this item over".
std::int32_t CDialogContent::QueryState(const Item& item, std::int32_t code) {
  std::int32_t flag = 0;
  if (Offered(item) && handler_->QueryItemState(Describe(item), code, &flag) == S_OK) return flag;
  flag = 0;
  if (item.plugin) item.plugin->GetKind(code, &flag);
  return flag;
}

// The mask is reset first so a plug-in that never writes it leaves no mask; only S_OK counts as
// having a rectangle.
bool CDialogContent::GetItemRect(const Item& item, std::uint32_t flags, plat::RECT& rect, std::intptr_t* mask) {
  if (!item.plugin) return false;
  if (mask) *mask = 0;
  return item.plugin->GetRect(0, flags, &rect, mask, nullptr) == S_OK;
}

// ---------------------------------------------------------------------------
// Build

void CDialogContent::Build(const LayoutViewRecord& view, const std::vector<CRefPtr<PluginEntry>>* entries) {
  // Indices change on every rebuild, so the selection is remembered by name and class and found
  // again after layout.
  std::u16string selectedName;
  std::u16string selectedClass;
  bool hadSelection = false;
  if (const Item* s = Selected()) {
    selectedName = s->name;
    selectedClass = s->className;
    hadSelection = true;
  }
  // The handler hears three stages: 0 before the list changes, 1 once every plug-in has its
  // properties, 2 after layout, selection and scroll are restored.
  if (handler_) handler_->OnBuild(0, outside_.Get());

  // The old items are set aside so their plug-ins can be reused; selected_ is cleared because its
  // index points into the old list.
  std::vector<Item> spare;
  spare.swap(items_);
  selected_ = -1;
  entries_ = entries ? *entries : layout_->GetEntries();
  view_ = view;

  for (const CRefPtr<PluginEntry>& entry : entries_) {
    Item item;
    item.definition = entry;
    const CPropertyList& list = entry->GetProperties();
    // A missing property leaves the name, class or id at its default.
    if (CPropertyList v = FindProperty(list, CPropertyName(5))) item.name = v->GetString();
    if (CPropertyList v = FindProperty(list, CPropertyName(4))) item.className = v->GetString();
    if (CPropertyList v = FindProperty(list, CPropertyName(12))) item.id = v->GetInt();
    // Old items are searched from the end and a reused plug-in is moved out, so each old plug-in
    // serves at most one new item: with two old items of the same name and class, the first new
    // one takes the later old plug-in.
    for (auto it = spare.rbegin(); it != spare.rend(); ++it) {
      if (it->plugin && it->name == item.name && it->className == item.className) {
        item.plugin = std::move(it->plugin);
        // The placed properties survive with the plug-in when the definition
        // is the same; a new definition gets its own.
        if (it->definition.Get() == entry.Get()) item.placed = std::move(it->placed);
        break;
      }
    }
    // With nothing to reuse, the factory makes a plug-in by class name and Init gets the site and
    // view; no factory, no plug-in or a failed Init throws and ends the build.
    if (!item.plugin) {
      CRefPtr<IPluginFactoryService> factory = GetPluginFactory();
      ILayoutPlugin* made = factory ? factory->CreatePlugin(item.className.c_str()) : nullptr;
      if (!made) ThrowLayout(ORV_E_LAYOUT);
      item.plugin.Attach(made);
      const HRESULT hr = item.plugin->Init(site_.Get(), outside_.Get());
      if (plat::FAILED(hr)) ThrowLayout(hr);
    }
    if (!item.placed) item.placed = CComRef<PlacedLayoutItem>(new PlacedLayoutItem(list));
    items_.push_back(std::move(item));
  }
  // Old plug-ins that found no new item are released here.
  spare.clear();
  // Every item, reused or new, gets its placed properties only after all items exist.
  for (Item& item : items_) {
    const HRESULT hr = item.plugin->SetProperties(item.placed.Get());
    if (plat::FAILED(hr)) ThrowLayout(hr);
  }
  if (handler_) handler_->OnBuild(1, outside_.Get());

  LayOut();

  // The first item in list order with the old name and class is selected again; without one
  // selected_ stays -1.
  if (hadSelection) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].name == selectedName && items_[i].className == selectedClass) {
        selected_ = static_cast<std::int32_t>(i);
        break;
      }
    }
  }
  // The old scroll position is kept but clamped to the new extent.
  SetScrollOriginPoint(scroll_);
  if (handler_) handler_->OnBuild(2, outside_.Get());
}

// Each item's origin is the running sum of the sizes measured before it on both axes: sizes 100x20
// then 80x30 put the second item at 100,20 and make the extent at least 180x50. Otherwise the
// extent is the union of bound rectangles, each grown by its item's measured size, until a
// definition carries an explicit content rectangle; from there that rectangle replaces the union
// and later items only add their measured sizes to its right and bottom.
void CDialogContent::LayOut() {
  plat::HDC dc = plat::CreateCompatibleDC(nullptr);
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  extent_ = plat::RECT{0, 0, 0, 0};
  bool explicitExtent = false;
  LayoutViewRecord record = view_;
  for (Item& item : items_) {
    item.placed->SetOrigin(dx, dy);
    record.content = extent_;
    // The plug-in gets a copy of the view record whose content field is the extent reached so far.
    item.plugin->OnCommand(reinterpret_cast<std::intptr_t>(&record), 0);
    plat::RECT rect{};
    const bool hasRect = item.placed->GetBoundRect(&rect, 0) == S_OK;
    plat::SIZE size{0, 0};
    HRESULT measured = S_FALSE;
    if (Offered(item)) measured = handler_->MeasureItem(Describe(item), dc, &size);
    // The plug-in measures only when the handler is not offered or does not answer S_OK; an item
    // measured by neither adds nothing.
    if (measured != S_OK) measured = item.plugin->GetContentSize(dc, &size);
    if (measured == S_OK) {
      dx += size.cx;
      dy += size.cy;
      rect.right += size.cx;
      rect.bottom += size.cy;
    }
    if (!explicitExtent) {
      // An explicit rectangle 0,0,240,300 followed by an item measured 0x40 gives an extent bottom
      // of 340.
      if (CPropertyList r = FindProperty(item.definition->GetProperties(), CPropertyName(kKeyDialogRect))) {
        const CPropertyRect c = r->GetRect();
        extent_ = plat::RECT{c.left, c.top, c.right, c.bottom};
        explicitExtent = true;
        continue;
      }
      if (hasRect) {
        extent_.left = std::min(extent_.left, rect.left);
        extent_.top = std::min(extent_.top, rect.top);
        extent_.right = std::max(extent_.right, rect.right);
        extent_.bottom = std::max(extent_.bottom, rect.bottom);
      }
    } else if (measured == S_OK) {
      extent_.right += size.cx;
      extent_.bottom += size.cy;
    }
  }
  extent_.right = std::max(extent_.right, dx);
  extent_.bottom = std::max(extent_.bottom, dy);
  view_.content = extent_;
  if (dc) plat::DeleteDC(dc);
}

// ---------------------------------------------------------------------------
// Painting and hit tests

LayoutPaintRecord CDialogContent::MakeRecord(const ContentPaintRequest& request) const {
  LayoutPaintRecord record;
  record.dc = request.dc;
  record.clip = request.clip;
  record.scrollX = scroll_.x;
  record.scrollY = scroll_.y;
  record.visibleWidth = view_.width;
  record.visibleHeight = view_.height;
  record.content = extent_;
  record.originX = view_.x;
  record.originY = view_.y;
  record.bottomLimit = view_.y + view_.height;
  return record;
}

// When only is set, every other plug-in is skipped. The DC state is restored afterwards so no
// plug-in's changes outlive this pass; items paint in list order, so later ones land on top.
void CDialogContent::Paint(const ContentPaintRequest& request, ILayoutPlugin* only) {
  const int saved = plat::SaveDC(request.dc);
  plat::SetBkMode(request.dc, plat::TRANSPARENT);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    if (only && item.plugin.Get() != only) continue;
    const bool selected = static_cast<std::int32_t>(i) == selected_;
    // The highlight goes under the selected item, only when the paint mode and the item's state
    // for that mode are both nonzero.
    if (request.mode != 0 && selected && QueryState(item, request.mode) != 0) PaintSelection(item, request);
    LayoutPaintRecord record = MakeRecord(request);
    record.focus = selected ? request.mode : 0;
    // A handler that paints the item with S_OK replaces the plug-in's own painting.
    if (Offered(item) && handler_->PaintItem(Describe(item), record) == S_OK) continue;
    item.plugin->Paint(record);
  }
  plat::RestoreDC(request.dc, saved);
}

// The item's rectangle moves from content to target coordinates by view origin minus scroll:
// 10,50,110,80 with view_.y 26 and scroll_.y 40 becomes 10,36,110,66. It is clipped to the
// request's clip and to the bitmap, then covered with white at strength 100, through the mask when
// the mask bitmap attaches, offset by how far clipping cut into the shape.
void CDialogContent::PaintSelection(const Item& item, const ContentPaintRequest& request) {
  CProfileScope profile(u"XmlLayouts::CDialogContent::PaintSelection");
  plat::RECT rect{};
  std::intptr_t mask = 0;
  if (!GetItemRect(item, 0, rect, &mask)) return;
  CBitmapBuffer attached;
  CBitmapBuffer* target = request.target;
  if (!target) {
    attached.Attach(static_cast<plat::HBITMAP>(plat::GetCurrentObject(request.dc, plat::OBJ_BITMAP)), request.dc);
    target = &attached;
  }
  if (!target->GetBits()) return;
  const int shiftX = view_.x - scroll_.x;
  const int shiftY = view_.y - scroll_.y;
  plat::RECT shape{rect.left + shiftX, rect.top + shiftY, rect.right + shiftX, rect.bottom + shiftY};
  plat::RECT area = shape;
  if (request.clip && !plat::IntersectRect(&area, &shape, request.clip)) return;
  const plat::RECT bounds{0, 0, target->GetWidth(), target->GetHeight()};
  if (!plat::IntersectRect(&area, &area, &bounds)) return;
  const int w = area.right - area.left;
  const int h = area.bottom - area.top;
  if (mask) {
    CBitmapBuffer maskBuffer;
    if (maskBuffer.Attach(reinterpret_cast<plat::HBITMAP>(mask), nullptr)) {
      BlendColorThroughMask(*target, area.left, area.top, w, h, 0xFFFFFF, area.left - shape.left,
                            area.top - shape.top, maskBuffer, 100);
      return;
    }
  }
  target->FillRectAlpha(area.left, area.top, w, h, 0xFFFFFF, 100);
}

// A hit needs the plug-in's rectangle, asked with the item's selected state, to contain the point;
// a mask then decides per pixel. No mask, or one that cannot attach, counts the whole rectangle; a
// point past the mask's size misses; 1-bit masks read the high bit first, so mx 10 tests bit 5 of
// byte 1; 8 and 16 bits hit on nonzero; other depths always hit.
bool CDialogContent::HitTest(const Item& item, bool selected, int x, int y) {
  plat::RECT rect{};
  std::intptr_t mask = 0;
  if (!item.plugin || item.plugin->GetRect(selected ? 1 : 0, 1, &rect, &mask, nullptr) != S_OK) return false;
  if (!plat::PtInRect(&rect, plat::POINT{x, y})) return false;
  if (!mask) return true;
  CBitmapBuffer maskBuffer;
  if (!maskBuffer.Attach(reinterpret_cast<plat::HBITMAP>(mask), nullptr)) return true;
  const int mx = x - rect.left;
  const int my = y - rect.top;
  if (mx >= maskBuffer.GetWidth() || my >= maskBuffer.GetHeight()) return false;
  const std::uint8_t* row = maskBuffer.Row(my);
  const int bpp = maskBuffer.GetBitsPerPixel();
  if (bpp == 1) return (row[mx / 8] >> (7 - (mx & 7))) & 1;
  if (bpp == 8) return row[mx] != 0;
  if (bpp == 16) return reinterpret_cast<const std::uint16_t*>(row)[mx] != 0;
  return true;
}

// ---------------------------------------------------------------------------
// Pointer

bool CDialogContent::PointerDown(int x, int y) {
  // Pointer coordinates become content coordinates by adding the scroll. Items are tried from the
  // last, painted on top; the first with nonzero state 2 under the point decides, and if it
  // refuses focus nothing beneath is tried.
  const plat::POINT p{x + scroll_.x, y + scroll_.y};
  for (std::size_t i = items_.size(); i-- > 0;) {
    Item& item = items_[i];
    if (QueryState(item, 2) == 0) continue;
    if (!HitTest(item, static_cast<std::int32_t>(i) == selected_, p.x, p.y)) continue;
    if (!Select(&item, 0, nullptr, &p)) return false;
    Redraw(false);
    return true;
  }
  return false;
}

// A release completes only over the selected item, with the same tests as the press; a release the
// item takes clears the selection.
void CDialogContent::PointerUp(int x, int y) {
  const plat::POINT p{x + scroll_.x, y + scroll_.y};
  Item* item = Selected();
  if (!item || QueryState(*item, 2) == 0 || !HitTest(*item, true, p.x, p.y)) return;
  if (ReleaseSelected(&p)) selected_ = -1;
}

// The plug-in must accept focus with S_OK before selected_ moves; its rectangle is then scrolled
// into view. Callers redraw.
bool CDialogContent::Select(Item* item, std::int32_t key, const plat::RECT* from, const plat::POINT* point) {
  if (!item || !item->plugin) return false;
  if (item->plugin->OnFocus(key, point, from) != S_OK) return false;
  selected_ = IndexOf(item);
  plat::RECT rect{};
  if (GetItemRect(*item, 0, rect)) EnsureVisibleRect(rect);
  return true;
}

// The handler acts first, then the plug-in's ReservedB; with nothing selected, handled becomes
// false.
void CDialogContent::Activate(const plat::POINT* point, std::int32_t flag, bool* handled) {
  bool done = false;
  if (Item* item = Selected()) {
    if (Offered(*item) && handler_->ActivateItem(Describe(*item), point, flag) == S_OK) {
      done = true;
    } else {
      done = item->plugin->ReservedB(point, flag) == S_OK;
    }
  }
  if (handled) *handled = done;
}

bool CDialogContent::ReleaseSelected(const plat::POINT* point) {
  Item* item = Selected();
  if (!item) return false;
  if (Offered(*item) && handler_->ReleaseItem(Describe(*item), point) == S_OK) return true;
  return item->plugin->OnTap(point) == S_OK;
}

// ---------------------------------------------------------------------------
// Keys and navigation

void CDialogContent::HandleKey(std::int32_t key, bool* handled, bool noWrap) {
  // handled starts true and turns false only where the key is left to the caller. Enter and the
  // activate key activate the selection, flag 1 only for the activate key, and release it when
  // activation was taken.
  bool dummy = false;
  bool& result = handled ? *handled : dummy;
  result = true;
  Item* item = Selected();
  if (!item) {
    result = false;
    return;
  }
  if (key == kKeyEnter || key == kKeyActivate) {
    Redraw(false);
    bool activated = false;
    Activate(nullptr, key == kKeyActivate ? 1 : 0, &activated);
    if (activated) ReleaseSelected(nullptr);
    return;
  }
  plat::RECT rect{};
  const bool hasRect = GetItemRect(*item, 0, rect);
  std::int32_t keyHandled = 0;
  // The plug-in sees the key before navigation; using it may move the item, so its rectangle is
  // scrolled into view again.
  if (item->plugin->OnKey(static_cast<std::uint32_t>(key), &keyHandled) == S_OK && keyHandled) {
    plat::RECT now{};
    if (GetItemRect(*item, 0, now)) EnsureVisibleRect(now);
    return;
  }
  const char16_t* property = nullptr;
  switch (key) {
    case kKeyLeft: property = u"Left"; break;
    case kKeyUp: property = u"Up"; break;
    case kKeyRight: property = u"Right"; break;
    case kKeyDown: property = u"Down"; break;
    default:
      result = false;
      return;
  }
  std::u16string neighbour;
  // A definition can name the neighbour for each arrow: an empty name clears the selection and
  // leaves the key unhandled, a found name selects the last item so named, and an unknown name
  // falls through to the geometric search.
  if (DefinitionString(item->definition.Get(), property, neighbour)) {
    if (neighbour.empty()) {
      selected_ = -1;
      result = false;
      return;
    }
    for (std::size_t i = items_.size(); i-- > 0;) {
      if (items_[i].name == neighbour) {
        Select(&items_[i], key, hasRect ? &rect : nullptr);
        return;
      }
    }
  }
  if (!hasRect) {
    selected_ = -1;
    result = false;
    return;
  }
  if (SelectPluginInDirection(rect, key, false)) return;
  // Wrapping moves the rectangle just past the opposite screen edge and searches again, now
  // counting the current item: with Right, 200..240 becomes -40..0; with Left on a 240-pixel
  // screen, one starting at 10 shifts by 230 to start at 240.
  if (!noWrap) {
    plat::RECT wrapped = rect;
    int shiftX = 0;
    int shiftY = 0;
    switch (key) {
      case kKeyLeft: shiftX = GetScreenWidthPixels() - rect.left; break;
      case kKeyUp: shiftY = GetScreenHeightPixels() - rect.top; break;
      case kKeyRight: shiftX = -rect.right; break;
      case kKeyDown: shiftY = -rect.bottom; break;
      default: break;
    }
    plat::OffsetRect(&wrapped, shiftX, shiftY);
    if (SelectPluginInDirection(wrapped, key, true)) return;
  }
  selected_ = -1;
  result = false;
}

// BestDirectionScore rates each candidate from the source rectangle and the lowest score wins.
// Candidates need a nonzero state 1 and a rectangle, asked with flags 1, of positive width;
// searchCost_ starts fresh each search.
bool CDialogContent::SelectPluginInDirection(const plat::RECT& from, std::int32_t key, bool includeCurrent) {
  CProfileScope profile(u"XmlLayouts::CDialogContent::SelectPluginInDirection");
  int dx = 0;
  int dy = 0;
  Direction(key, dx, dy);
  if (dx == 0 && dy == 0) return false;
  searchCost_ = DirectionSearchCost{};
  Item* best = nullptr;
  std::int64_t bestScore = std::numeric_limits<std::int64_t>::max();
  // From the last item: a later item in paint order keeps a tie.
  for (std::size_t i = items_.size(); i-- > 0;) {
    Item& item = items_[i];
    if (static_cast<std::int32_t>(i) == selected_ && !includeCurrent) continue;
    if (QueryState(item, 1) == 0) continue;
    plat::RECT r{};
    if (!GetItemRect(item, 1, r) || r.left >= r.right) continue;
    std::int64_t score = 0;
    if (BestDirectionScore(from, key, r, score, &searchCost_) && score < bestScore) {
      bestScore = score;
      best = &item;
    }
  }
  if (!best) return false;
  return Select(best, key, &from);
}

// An item marked on the edge opposite the key (IsLeft for Right, IsTop for Down) is taken first,
// in list order, if its state 0 is nonzero and it accepts focus. Otherwise the item nearest that
// edge wins: smallest left or top, first kept on ties, for Right and Down; largest right or
// bottom, last kept on ties, for Left and Up, so right edges 100, 120, 120 choose the third.
bool CDialogContent::SelectEdgePlugin(std::int32_t key) {
  const char16_t* mark = nullptr;
  switch (key) {
    case kKeyLeft: mark = u"IsRight"; break;
    case kKeyUp: mark = u"IsBottom"; break;
    case kKeyRight: mark = u"IsLeft"; break;
    case kKeyDown: mark = u"IsTop"; break;
    default: return false;
  }
  for (Item& item : items_) {
    std::int32_t marked = 0;
    if (!DefinitionInt(item.definition.Get(), mark, marked) || marked == 0) continue;
    if (QueryState(item, 0) == 0) continue;
    if (Select(&item, key, nullptr)) return true;
  }
  Item* chosen = nullptr;
  std::int32_t chosenEdge = 0;
  for (Item& item : items_) {
    if (QueryState(item, 2) == 0) continue;
    plat::RECT r{};
    if (!GetItemRect(item, 1, r)) continue;
    std::int32_t edge = 0;
    bool better = false;
    switch (key) {
      case kKeyRight: edge = r.left; better = !chosen || edge < chosenEdge; break;
      case kKeyLeft: edge = r.right; better = !chosen || edge >= chosenEdge; break;
      case kKeyDown: edge = r.top; better = !chosen || edge < chosenEdge; break;
      case kKeyUp: edge = r.bottom; better = !chosen || edge >= chosenEdge; break;
      default: break;
    }
    if (better) {
      chosen = &item;
      chosenEdge = edge;
    }
  }
  return chosen && Select(chosen, key, nullptr);
}

// ---------------------------------------------------------------------------
// Events and scrolling

bool CDialogContent::MayScroll() const {
  // An empty view never scrolls. Scroll mode 1 always scrolls, mode 2 only when the content is
  // taller than the view, any other mode never.
  if (view_.width <= 0 || view_.height <= 0) return false;
  const std::int32_t mode = layout_->GetScrollMode();
  if (mode == 1) return true;
  if (mode == 2) return extent_.bottom - extent_.top > view_.height;
  return false;
}

// The greatest scroll offset, never below the top: extent 0..500 in a 320-high view gives 180;
// shorter content gives the top.
std::int32_t CDialogContent::ScrollLimit() const {
  return std::max<std::int32_t>(extent_.top, extent_.bottom - view_.height);
}

void CDialogContent::Redraw(bool now) {
  if (site_) site_->Invalidate(now);
}

// The press is only peeked, not removed, so a glide can stop for it and the press is still
// delivered.
bool CDialogContent::PressWaiting() {
  plat::HWND window = nullptr;
  if (!site_ || site_->GetWindow(&window) != S_OK || !window) return false;
  plat::MSG msg{};
  return plat::PeekMessageW(&msg, window, plat::WM_LBUTTONDOWN, plat::WM_LBUTTONDOWN, plat::PM_NOREMOVE) != 0;
}

bool CDialogContent::DispatchEvent(std::int32_t code, std::intptr_t parameter, void* record) {
  // A handler may take this screen off the stack while the event runs.
  CRefPtr<CDialogContent> keep(this);
  // The handler, then each plug-in in list order, may take the event with S_OK; only untaken
  // drag-end and drag events reach the scrolling below.
  if (handler_ && handler_->OnEvent(DescribeContent(), code, parameter, record) == S_OK) return true;
  // A plug-in may rebuild the content while it handles the event: walk a copy.
  std::vector<CComRef<ILayoutPlugin>> plugins;
  plugins.reserve(items_.size());
  for (const Item& item : items_) plugins.push_back(item.plugin);
  for (const auto& plugin : plugins) {
    if (plugin && plugin->ReservedC(code, parameter, record) == S_OK) return true;
  }
  // Drag end snaps the offset into top..ScrollLimit without animation and still reports the event
  // as not taken.
  if (code == kContentEventDragEnd) {
    if (!MayScroll()) return false;
    const std::int32_t clamped = std::clamp<std::int32_t>(scroll_.y, extent_.top, ScrollLimit());
    if (clamped != scroll_.y) {
      scroll_.y = clamped;
      Redraw(false);
    }
    return false;
  }
  if (code == kContentEventDrag && record) return DragScroll(*static_cast<GestureRecord*>(record));
  return false;
}

// Only moves more vertical than horizontal scroll, opposite to the finger: previousY 300 to
// currentY 260 adds 40 to scroll_.y. While held, the content redraws only when the offset moved.
// On release, an offset past an edge eases back over 400 ms; otherwise a glide with deceleration
// 20 runs inside the range, and velocity left at an edge drives the overshoot.
bool CDialogContent::DragScroll(const GestureRecord& g) {
  if (!MayScroll()) return false;
  bool handled = false;
  const std::int32_t before = scroll_.y;
  if (std::abs(g.currentY - g.previousY) > std::abs(g.currentX - g.previousX)) {
    scroll_.y += g.previousY - g.currentY;
    handled = true;
  }
  if (!g.released) {
    if (scroll_.y != before) Redraw(false);
    return handled;
  }
  const std::int32_t top = extent_.top;
  const std::int32_t limit = ScrollLimit();
  if (scroll_.y < top) {
    AnimateTo(top, 400, &scroll_.y);
  } else if (scroll_.y > limit) {
    AnimateTo(limit, 400, &scroll_.y);
  } else {
    const std::int32_t left = Glide(g.velocityY, 20, top, limit, &scroll_.y);
    if (left != 0) {
      // The elastic edge: overshoot into a band beyond the edge, come back in
      // twice the time the overshoot took.
      const bool atTop = scroll_.y <= top;
      const std::int32_t edge = atTop ? top : limit;
      // A 320-high view allows up to 240 of overshoot. The return is capped at kGlideMaxMs and the
      // offset then lands exactly on the edge.
      const std::int32_t band = view_.height * 3 / 4;
      const plat::DWORD start = plat::GetTickCount();
      if (atTop) {
        Glide(left, 500, top - band, top, &scroll_.y);
      } else {
        Glide(left, 500, limit, limit + band, &scroll_.y);
      }
      const plat::DWORD took = plat::GetTickCount() - start;
      AnimateTo(edge, static_cast<std::int32_t>(std::min<plat::DWORD>(2 * took, kGlideMaxMs)), &scroll_.y);
      scroll_.y = edge;
    }
  }
  Redraw(false);
  return handled;
}

// Velocity is in position units per second, a positive one lowering the position; deceleration is
// velocity lost per 100 ms, so the motion lasts 100 |v| / decel ms, capped at kGlideMaxMs. v 1000
// with decel 20 would last 5000 ms and after 1000 ms have moved 1000 - 100 = 900, at velocity 800.
// Each frame redraws at once, then sleeps kGlideFrameMs. Throws without a position or a site.
std::int32_t CDialogContent::Glide(std::int32_t velocity, std::int32_t deceleration, std::int32_t lower,
                                   std::int32_t upper, std::int32_t* position) {
  if (!position || !site_) ThrowLayout(ORV_E_LAYOUT);
  if (lower > upper) std::swap(lower, upper);
  const std::int64_t v = std::clamp<std::int64_t>(velocity, -kGlideMaxVelocity, kGlideMaxVelocity);
  const std::int64_t decel = std::max<std::int64_t>(1, std::llabs(deceleration));
  if (v == 0) return 0;
  const std::int64_t duration = std::min<std::int64_t>(100 * std::llabs(v) / decel, kGlideMaxMs);
  const std::int64_t p0 = *position;
  // The clock starts 40 ms back so the first frame already moves; the unsigned difference stays
  // right across a wrap of the tick count.
  const plat::DWORD start = plat::GetTickCount() - 40;
  for (;;) {
    const std::int64_t t = std::min<std::int64_t>(static_cast<plat::DWORD>(plat::GetTickCount() - start), duration);
    const std::int64_t delta = t * (-Sign(v) * decel) / 100;
    // p0 - (delta + 2v) t / 2000, with delta's division left to the end so
    // that rounding never steps back against the motion.
    std::int64_t p = p0 - (t * (200 * v - Sign(v) * decel * t)) / 200000;
    // Moving down in value stops at the lower bound, up at the upper one.
    bool atBound = false;
    // The velocity left at that bound is returned for DragScroll's overshoot; at the other bound
    // the position is only held there.
    if (p <= lower) {
      p = lower;
      atBound = v > 0;
    } else if (p >= upper) {
      p = upper;
      atBound = v < 0;
    }
    *position = static_cast<std::int32_t>(p);
    Redraw(true);
    if (atBound) return static_cast<std::int32_t>(v + delta);
    if (t >= duration || PressWaiting()) return 0;
    plat::Sleep(kGlideFrameMs);
  }
}

// The deceleration makes a glide from the position stop exactly at the target after duration ms: a
// = 200000 (position - target) / duration², in integer steps. From 100 above the target over 400
// ms, a is 125 and the start velocity 500, covering 200 - 100 = 100. A zero a, or a duration of
// zero or less, jumps straight to the target.
void CDialogContent::AnimateTo(std::int32_t target, std::int32_t duration, std::int32_t* position) {
  if (!position) ThrowLayout(ORV_E_LAYOUT);
  if (duration > 0) {
    const std::int64_t d = duration;
    const std::int64_t a = ((static_cast<std::int64_t>(*position) - target) * 2000 / d) * 100 / d;
    if (a != 0) {
      Glide(static_cast<std::int32_t>(std::clamp<std::int64_t>(a * d / 100, -kGlideMaxVelocity, kGlideMaxVelocity)),
            static_cast<std::int32_t>(std::min<std::int64_t>(std::llabs(a), std::numeric_limits<std::int32_t>::max())),
            std::min(*position, target), std::max(*position, target), position);
    }
  }
  // The motion ends at the target, whatever the rounding of the steps left.
  *position = target;
}

// Scrolls as little as needed: with height 320 and offset 0, a rectangle 300..360 gives offset 40.
// One taller than the view aligns its top when that lies above the view, otherwise its bottom. No
// clamp, no redraw.
void CDialogContent::EnsureVisibleRect(const plat::RECT& rect) {
  if (rect.top < scroll_.y) {
    scroll_.y = rect.top;
  } else if (rect.bottom > scroll_.y + view_.height) {
    scroll_.y = rect.bottom - view_.height;
  }
  if (rect.left < scroll_.x) {
    scroll_.x = rect.left;
  } else if (rect.right > scroll_.x + view_.width) {
    scroll_.x = rect.right - view_.width;
  }
}

// Each axis is clamped only when the content is larger than the view on it; otherwise the point is
// kept as given.
void CDialogContent::SetScrollOriginPoint(plat::POINT point) {
  scroll_ = point;
  if (extent_.bottom - extent_.top > view_.height) {
    scroll_.y = std::clamp<std::int32_t>(scroll_.y, extent_.top, extent_.bottom - view_.height);
  }
  if (extent_.right - extent_.left > view_.width) {
    scroll_.x = std::clamp<std::int32_t>(scroll_.x, extent_.left, extent_.right - view_.width);
  }
}

// ---------------------------------------------------------------------------
// The outside view's side

HRESULT CDialogContent::QueryOwner(plat::REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  if (!owner_) return plat::E_NOINTERFACE;
  return owner_->QueryInterface(iid, object);
}

// Out of range answers false with outputs untouched; each output asked for gets its own added
// reference for the caller to release, and a null output pointer is skipped.
bool CDialogContent::FindPluginByIndex(std::int32_t index, ILayoutPlugin** plugin, ILayoutItem** item) {
  if (index < 0 || index >= static_cast<std::int32_t>(items_.size())) return false;
  const Item& found = items_[static_cast<std::size_t>(index)];
  if (plugin) {
    *plugin = found.plugin.Get();
    if (*plugin) (*plugin)->AddRef();
  }
  if (item) {
    *item = found.placed.Get();
    if (*item) (*item)->AddRef();
  }
  return true;
}

HRESULT CDialogContent::GetPluginByIndex(std::int32_t index, ILayoutPlugin** plugin, ILayoutItem** item) {
  return FindPluginByIndex(index, plugin, item) ? S_OK : E_INVALIDARG;
}

// The last item with that name wins, as in SelectByName.
bool CDialogContent::FindPluginByName(const char16_t* name, ILayoutPlugin** plugin, ILayoutItem** item) {
  if (!name) return false;
  for (std::size_t i = items_.size(); i-- > 0;) {
    if (items_[i].name == name) return FindPluginByIndex(static_cast<std::int32_t>(i), plugin, item);
  }
  return false;
}

HRESULT CDialogContent::GetPluginByName(const char16_t* name, ILayoutPlugin** plugin, ILayoutItem** item) {
  return FindPluginByName(name, plugin, item) ? S_OK : E_INVALIDARG;
}

HRESULT CDialogContent::Dispatch(std::int32_t event, std::intptr_t parameter, void* record) {
  return DispatchEvent(event, parameter, record) ? S_OK : S_FALSE;
}

// A null name clears the selection; a named item is focused as if reached by the Down key.
HRESULT CDialogContent::SelectByName(const char16_t* name) {
  if (!name) {
    selected_ = -1;
    Redraw(false);
    return S_OK;
  }
  for (std::size_t i = items_.size(); i-- > 0;) {
    if (items_[i].name != name) continue;
    if (!Select(&items_[i], kKeyDown, nullptr)) return E_FAIL;
    Redraw(false);
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CDialogContent::GetSelectedName(std::u16string* name) {
  const Item* item = Selected();
  if (!item) return S_FALSE;
  *name = item->name;
  return S_OK;
}

HRESULT CDialogContent::EnsureVisible(const plat::RECT* rect) {
  if (!rect) return E_INVALIDARG;
  EnsureVisibleRect(*rect);
  return S_OK;
}

}  // namespace XmlLayouts

// Any COrvException from the lookup counts as no layout; a missing provider, document or chosen
// definition also answers false. Otherwise a new content for the chosen definition is shown in
// holder, and the holder's answer is returned.
bool ShowNamedLayout(ContentHolder& holder, const std::u16string& name, std::int32_t mode, plat::IUnknown* owner,
                     IPluginSite* site) {
  CRefPtr<ILayoutProviderService> provider = GetLayoutProvider();
  if (!provider) return false;
  CRefPtr<LayoutDocument> document;
  try {
    document = provider->GetLayout(name);
  } catch (const COrvException&) {
    return false;  // no layout of that name
  }
  if (!document) return false;
  CRefPtr<LayoutDefinition> layout = SelectLayout(*document);
  if (!layout) return false;
  CRefPtr<XmlLayouts::CDialogContent> content(new XmlLayouts::CDialogContent(layout.Get(), site));
  return holder.Show(content.Get(), mode, owner);
}
