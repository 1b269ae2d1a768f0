/*
 * Provides the default behaviour of layout plug-ins and the shared machinery of list plug-ins.
 * LayoutPluginBase keeps counted references to the site and content given by Init and to the item
 * given by SetProperties. It answers most ILayoutPlugin calls with neutral results and forwards
 * painting and commands to overridable steps. Without an item, every rectangle query fails with
 * E_FAIL. LayoutListPluginBase adds row geometry measured lazily from GetItemHeight, painting of
 * only the visible rows through PaintItem, and hit testing. It also keeps the selection on
 * selectable rows through SetSelection, OnFocus and the arrow keys.
 */
#include "layout/LayoutPlugin.h"

#include <algorithm>

#include "layout/ScreenScale.h"

using plat::E_FAIL;
using plat::E_INVALIDARG;
using plat::E_POINTER;
using plat::HRESULT;
using plat::S_FALSE;
using plat::S_OK;

namespace {

// The new object is AddRef'd before the old one is released, so the new object stays alive even
// when the old one held its only reference. Equal pointers return early so no reference count
// changes.
template <class T>
void Replace(T*& held, T* next) {
  if (held == next) return;
  if (next) next->AddRef();
  T* old = held;
  held = next;
  if (old) old->Release();
}

}  // namespace

// ---------------------------------------------------------------------------
// LayoutPluginBase

LayoutPluginBase::LayoutPluginBase(std::int32_t kind) : CLayoutObject(IID_ILayoutPlugin), kind_(kind) {}

LayoutPluginBase::~LayoutPluginBase() {
  Replace<ILayoutItem>(item_, nullptr);
  Replace<IDialogContent>(content_, nullptr);
  Replace<IPluginSite>(site_, nullptr);
}

HRESULT LayoutPluginBase::QueryOwnInterface(plat::REFIID, void**) { return S_FALSE; }

// window_ changes only when the site's GetWindow answers S_OK; otherwise it keeps its earlier
// value, which is null at first.
HRESULT LayoutPluginBase::Init(IPluginSite* site, IDialogContent* content) {
  if (!site || !content) ThrowLayout(E_INVALIDARG);
  Replace(site_, site);
  Replace(content_, content);
  plat::HWND window = nullptr;
  if (site_->GetWindow(&window) == S_OK) window_ = window;
  return S_OK;
}

// A failed GetSkin counts as an empty skin. OnNameChanged runs only when the skin differs from the
// last one, and an error from it returns before LoadProperties. Setting the same skin twice
// therefore runs only LoadProperties.
HRESULT LayoutPluginBase::SetProperties(ILayoutItem* item) {
  if (!item) ThrowLayout(E_INVALIDARG);
  Replace(item_, item);
  std::u16string skin;
  if (item_->GetSkin(&skin) != S_OK) skin.clear();
  if (skin != name_) {
    name_ = std::move(skin);
    const HRESULT hr = OnNameChanged();
    if (hr != S_OK) return hr;
  }
  return LoadProperties();
}

// Only the DC, the clip and the focus state reach DoPaint; the scroll and origin fields are
// dropped.
HRESULT LayoutPluginBase::Paint(const LayoutPaintRecord& record) { return DoPaint(record.dc, record.clip, record.focus); }

HRESULT LayoutPluginBase::GetKind(std::int32_t, std::int32_t* kind) {
  if (!kind) ThrowLayout(E_INVALIDARG);
  *kind = kind_;
  return S_OK;
}

HRESULT LayoutPluginBase::GetOwnerPropertySource(CComRef<IPropertySource>& source) {
  // The reference is cleared first, so every failure leaves it empty.
  source = CComRef<IPropertySource>();
  if (!content_) return E_FAIL;
  IPropertySource* found = nullptr;
  const HRESULT hr = content_->QueryOwner(IID_IPropertySource, reinterpret_cast<void**>(&found));
  if (hr != S_OK) return hr;
  if (!found) return E_FAIL;
  // Attach adopts the pointer returned by QueryOwner.
  source.Attach(found);
  return S_OK;
}

HRESULT LayoutPluginBase::GetItemRect(plat::RECT& rect, std::uint32_t flags) {
  if (!item_) return E_FAIL;
  return item_->GetBoundRect(&rect, flags);
}

HRESULT LayoutPluginBase::GetRect(std::int32_t, std::uint32_t flags, plat::RECT* rect, std::intptr_t* out1,
                                  std::intptr_t* out2) {
  if (!rect) return E_POINTER;
  // On failure, out1 and out2 are left untouched.
  if (!item_ || item_->GetBoundRect(rect, flags) != S_OK) return E_FAIL;
  if (out1) *out1 = 0;
  if (out2) *out2 = 0;
  return S_OK;
}

// The neutral defaults: S_FALSE where the base has nothing to give, S_OK otherwise.
HRESULT LayoutPluginBase::GetContentSize(plat::HDC, plat::SIZE*) { return S_FALSE; }
HRESULT LayoutPluginBase::OnFocus(std::int32_t, const plat::POINT*, const plat::RECT*) { return S_OK; }

HRESULT LayoutPluginBase::OnKey(std::uint32_t, std::int32_t* handled) {
  if (!handled) ThrowLayout(E_INVALIDARG);
  *handled = 0;
  return S_OK;
}

HRESULT LayoutPluginBase::ReservedB(const plat::POINT*, std::int32_t) { return S_OK; }
HRESULT LayoutPluginBase::OnTap(const plat::POINT*) { return S_OK; }
HRESULT LayoutPluginBase::OnCommand(std::intptr_t a, std::intptr_t b) { return DoCommand(a, b); }
HRESULT LayoutPluginBase::ReservedC(std::int32_t, std::intptr_t, void*) { return S_FALSE; }
HRESULT LayoutPluginBase::DoPaint(plat::HDC, const plat::RECT*, std::int32_t) { return S_OK; }
HRESULT LayoutPluginBase::DoCommand(std::intptr_t, std::intptr_t) { return S_OK; }
HRESULT LayoutPluginBase::OnNameChanged() { return S_OK; }
HRESULT LayoutPluginBase::LoadProperties() { return S_OK; }

// ---------------------------------------------------------------------------
// LayoutListPluginBase

LayoutListPluginBase::LayoutListPluginBase() : LayoutPluginBase(2) {}
LayoutListPluginBase::LayoutListPluginBase(std::int32_t kind) : LayoutPluginBase(kind) {}

// The DPI is rounded to the nearest multiple of 96. For example, 96 dpi gives (144/96)*2 = 2, and
// 192 dpi gives (240/96)*2 = 4.
std::int32_t LayoutListPluginBase::SeparatorAllowance() { return 2 * ((GetScreenDpiY() + 48) / 96); }

void LayoutListPluginBase::SetItemCount(std::int32_t count) {
  // A negative count becomes 0. A selection past the end moves to the last row, or to -1 for an
  // empty list, without checking whether that row is selectable.
  count_ = count < 0 ? 0 : count;
  geometryDirty_ = true;
  if (selection_ >= count_) selection_ = count_ - 1;
}

HRESULT LayoutListPluginBase::LoadProperties() {
  std::int32_t value = 0;
  removeSeparator_ = GetItem() && GetItem()->GetInt(u"RemoveSeparator", &value) == S_OK && value != 0;
  value = 0;
  // A missing or zero Int turns each flag off. The geometry is marked dirty because FillWidth can
  // change the list's width.
  fillWidth_ = GetItem() && GetItem()->GetInt(u"FillWidth", &value) == S_OK && value != 0;
  geometryDirty_ = true;
  return S_OK;
}

HRESULT LayoutListPluginBase::ListRect(plat::RECT& rect, std::uint32_t flags) {
  const HRESULT hr = LayoutPluginBase::GetItemRect(rect, flags);
  if (hr != S_OK || !fillWidth_) return hr;
  // The layout names the list's left edge; its rows reach the right edge of
  // the window, whatever the screen's shape.
  plat::RECT client{};
  plat::HWND window = GetWindow();
  // The rectangle is only ever widened to the window's client right edge, never narrowed.
  if (window && plat::GetClientRect(window, &client) && client.right > rect.right) rect.right = client.right;
  return S_OK;
}

HRESULT LayoutListPluginBase::Measure() {
  plat::RECT rect{};
  const HRESULT hr = ListRect(rect);
  if (hr != S_OK) return hr;
  const std::int32_t width = rect.right - rect.left;
  // Rows are as tall as their text needs at the list's width.
  if (!geometryDirty_ && width == measuredWidth_) return S_OK;
  measuredWidth_ = width;
  geometry_.clear();
  totalHeight_ = 0;
  // Rows are laid out while the list stays within kMaxListHeight; the rows
  // after that have no place (and no rectangle) on the 32-bit screen.
  for (std::int32_t i = 0; i < count_; ++i) {
    // A negative height from GetItemHeight counts as 0.
    const std::int32_t h = std::max<std::int32_t>(GetItemHeight(i, width), 0);
    // Comparing h with the room left avoids overflowing totalHeight_. For example, at 2^30 - 10 a
    // row of 20 stops the loop, leaving geometry_ shorter than count_.
    if (h > kMaxListHeight - totalHeight_) break;
    geometry_.push_back(Geometry{totalHeight_, h});
    totalHeight_ += h;
  }
  geometryDirty_ = false;
  return S_OK;
}

HRESULT LayoutListPluginBase::Paint(const LayoutPaintRecord& record) {
  plat::RECT rect{};
  HRESULT hr = ListRect(rect);
  if (hr != S_OK) return hr;
  CBitmapBuffer target;
  // Without a DC the target stays unattached, and PaintFocus then draws nothing.
  if (record.dc) target.Attach(static_cast<plat::HBITMAP>(plat::GetCurrentObject(record.dc, plat::OBJ_BITMAP)), record.dc);
  if (emptyFocus_) PaintFocus(record, target);
  hr = Measure();
  if (hr != S_OK) return hr;
  // Rows are in list coordinates and sorted by top. For example, with scrollY 100 and
  // visibleHeight 200, a row at 280 with height 40 is painted, and a row at 300 ends the loop.
  const std::int32_t visibleTop = record.scrollY;
  const std::int32_t visibleBottom = record.scrollY + record.visibleHeight;
  const std::int32_t width = rect.right - rect.left;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(geometry_.size()); ++i) {
    const Geometry& g = geometry_[static_cast<std::size_t>(i)];
    if (g.top >= visibleBottom) break;
    if (g.top + g.height <= visibleTop) continue;
    plat::RECT item;
    item.left = rect.left + record.originX;
    item.top = rect.top + g.top - visibleTop + record.originY;
    item.right = item.left + width;
    item.bottom = item.top + g.height;
    // The selected state is used only while the plug-in has focus.
    const std::int32_t state = (record.focus && i == selection_) ? kListItemSelected : kListItemNormal;
    PaintItem(i, target, record.dc, state, item);
  }
  return S_OK;
}

HRESULT LayoutListPluginBase::GetContentSize(plat::HDC, plat::SIZE* size) {
  if (!size) return E_POINTER;
  const HRESULT hr = Measure();
  if (hr != S_OK) return hr;
  size->cx = 0;
  // With RemoveSeparator, the allowance comes off the reported height; the width is always 0.
  size->cy = totalHeight_ - (removeSeparator_ ? SeparatorAllowance() : 0);
  return S_OK;
}

HRESULT LayoutListPluginBase::GetItemRect(std::int32_t index, plat::RECT& rect) {
  if (index < 0 || index >= count_) return E_FAIL;
  HRESULT hr = Measure();
  if (hr != S_OK) return hr;
  // A row past kMaxListHeight is within count_ but has no geometry, so it fails here.
  if (static_cast<std::size_t>(index) >= geometry_.size()) return E_FAIL;
  hr = ListRect(rect);
  if (hr != S_OK) return hr;
  const Geometry& g = geometry_[static_cast<std::size_t>(index)];
  rect.top += g.top;
  rect.bottom = rect.top + g.height;
  return S_OK;
}

HRESULT LayoutListPluginBase::GetRect(std::int32_t, std::uint32_t flags, plat::RECT* rect, std::intptr_t* out1,
                                      std::intptr_t* out2) {
  if (!rect) return E_POINTER;
  if (out1) *out1 = 0;
  if (out2) *out2 = 0;
  // With flags 0 the selected row's rectangle is returned, which fails when nothing is selected.
  // Other flags, or an empty list that shows focus, give the list rectangle with its bottom
  // extended by the total height.
  if (flags == 0 && !IsEmptyWithFocus()) {
    const HRESULT hr = GetItemRect(selection_, *rect);
    if (hr != S_OK) return hr;
    if (removeSeparator_) rect->bottom -= SeparatorAllowance();
    return S_OK;
  }
  HRESULT hr = ListRect(*rect, flags);
  if (hr != S_OK) return hr;
  hr = Measure();
  if (hr != S_OK) return hr;
  rect->bottom += totalHeight_;
  return S_OK;
}

std::int32_t LayoutListPluginBase::HitTest(std::int32_t y) {
  if (count_ == 0) return -1;
  plat::RECT rect{};
  if (ListRect(rect) != S_OK || Measure() != S_OK) return -1;
  // The offset is computed in 64 bits so the subtraction cannot overflow. For example, rows at 0
  // (height 30) and 30 (height 20) map offset 35 to row 1, while 50 or more gives -1.
  const std::int64_t offset = static_cast<std::int64_t>(y) - rect.top;
  if (offset < 0) return -1;  // above the list: no row
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(geometry_.size()); ++i) {
    const Geometry& g = geometry_[static_cast<std::size_t>(i)];
    if (g.top + g.height > offset) return i;
  }
  return -1;
}

HRESULT LayoutListPluginBase::SetSelection(std::int32_t index) {
  if (index > count_ - 1) index = count_ - 1;
  if (index < -1) index = -1;  // anything below the list selects nothing
  // Rows are searched at growing distances, below before above, so the nearest selectable row wins
  // and ties go down. For example, with count 5 and rows 2 and 3 unselectable, index 2 becomes 1.
  // When no row qualifies, the index becomes -1.
  if (index >= 0 && !IsItemSelectable(index)) {
    std::int32_t found = -1;
    for (std::int32_t d = 1;; ++d) {
      const bool below = index + d < count_;
      const bool above = index - d >= 0;
      if (!below && !above) break;
      if (below && IsItemSelectable(index + d)) {
        found = index + d;
        break;
      }
      if (above && IsItemSelectable(index - d)) {
        found = index - d;
        break;
      }
    }
    index = found;
  }
  selection_ = index;
  focusShown_ = selection_ != -1;
  return S_OK;
}

HRESULT LayoutListPluginBase::OnFocus(std::int32_t, const plat::POINT* point, const plat::RECT*) {
  std::int32_t index;
  // A key focus keeps the current selection or starts at row 0, clamped so that an empty list gets
  // -1.
  if (!point) {
    index = selection_ >= 0 ? selection_ : 0;
    if (index > count_ - 1) index = count_ - 1;
  } else {
    index = HitTest(point->y);
  }
  SetSelection(index);
  if (IsEmptyWithFocus()) {
    focusShown_ = true;
    return 0;
  }
  // 0 (S_OK) accepts the focus; 1 (S_FALSE) declines it because nothing could be selected.
  return selection_ == -1 ? 1 : 0;
}

std::int32_t LayoutListPluginBase::FindSelectable(std::int32_t from, std::int32_t step) {
  // A start outside 0 to count_ - 1 returns -1 at once.
  for (std::int32_t i = from; i >= 0 && i < count_; i += step) {
    if (IsItemSelectable(i)) return i;
  }
  return -1;
}

HRESULT LayoutListPluginBase::OnKey(std::uint32_t key, std::int32_t* handled) {
  if (!handled) return E_INVALIDARG;
  *handled = 1;
  // An empty list that shows focus gives up the arrows, with handled set to 0, so the host can
  // move focus on.
  if (IsEmptyWithFocus()) {
    if (key == kVkUp || key == kVkDown) {
      focusShown_ = false;
      *handled = 0;
    }
    return S_OK;
  }
  if (key == kVkUp) {
    const std::int32_t found = selection_ > 0 ? FindSelectable(selection_ - 1, -1) : -1;
    if (found >= 0) {
      SetSelection(found);
    } else {
      focusShown_ = false;
      *handled = 0;
      // With nothing selected, the first selectable row is stored directly, bypassing
      // SetSelection, so focusShown_ stays false.
      if (selection_ < 0) {
        const std::int32_t first = FindSelectable(0, 1);
        if (first >= 0) selection_ = first;
      }
    }
    return S_OK;
  }
  if (key == kVkDown) {
    // With selection -1, the search starts at row 0.
    const std::int32_t found = FindSelectable(selection_ + 1, 1);
    if (found >= 0) {
      SetSelection(found);
    } else {
      focusShown_ = false;
      *handled = 0;
    }
    return S_OK;
  }
  // Other keys stay handled. They select the first selectable row only when nothing is selected
  // yet.
  if (selection_ >= 0) return S_OK;
  const std::int32_t first = FindSelectable(0, 1);
  if (first >= 0) SetSelection(first);
  return S_OK;
}

HRESULT LayoutListPluginBase::OnTap(const plat::POINT* point) {
  if (point) {
    const std::int32_t index = HitTest(point->y);
    // A tap outside every row fails and leaves the selection unchanged. Without a point, the
    // current selection is activated.
    if (index < 0) return E_FAIL;
    SetSelection(index);
  }
  if (selection_ >= 0 && selection_ < count_) return ActivateItem(point, 0);
  return E_FAIL;
}

HRESULT LayoutListPluginBase::PaintFocus(const LayoutPaintRecord& record, CBitmapBuffer& target) {
  plat::RECT rect{};
  const HRESULT hr = ListRect(rect);
  // The fill happens only for an empty list that is focused, shows focus and has a target with
  // bits. ListRect's result is returned even when nothing is drawn.
  if (hr == S_OK && record.focus && focusShown_ && count_ == 0 && target.GetBits()) {
    target.FillRectAlpha(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0xFFFFFF, 100);
  }
  return hr;
}

HRESULT LayoutListPluginBase::OnItemActivated(const plat::POINT*, std::intptr_t) { return S_OK; }
HRESULT LayoutListPluginBase::ActivateItem(const plat::POINT* point, std::intptr_t b) {
  return OnItemActivated(point, b);
}
