/*
 * Hosts a whole nested screen stack (holder_) inside one plug-in's rectangle and passes painting,
 * layout, focus, keys, taps, activation and events to the content on top of it, translating points
 * and rectangles between the form's bound, its view record and the nested content's scroll. Data
 * sources reach it through FormPart, which shares the plug-in's reference count, to show a content
 * or a named layout. Each successful show runs AfterShow, which rebuilds the nested content for
 * the view that OnCommand last stored. A thread-local list of the screens being built keeps
 * nesting bounded and refuses a layout shown inside itself.
 */
#include "layout/FormPlugin.h"

#include <new>
#include <string>
#include <vector>

#include "platform/base/Text.h"

using plat::E_FAIL;
using plat::HRESULT;
using plat::S_FALSE;
using plat::S_OK;
using XmlLayouts::CDialogContent;

namespace {

// ReservedC handles these three codes itself: 10 pops the nested stack to its root, 8 is passed on
// only when its point lies in the form, and 19 goes to SelectByKey.
constexpr std::int32_t kEventDrag = 8;
constexpr std::int32_t kEventEmpty = 10;
constexpr std::int32_t kEventCharacter = 19;

// Holds a counted object in a raw member: the new one counted, the old one
// released, nothing done when it is the one already held.
template <class T>
void Hold(T*& member, T* object) {
  // The new object is counted before the old one is released, so releasing the old one cannot free
  // the new one first. object must not be null; Init and SetProperties throw on null before
  // calling this.
  if (member == object) return;
  object->AddRef();
  T* old = member;
  member = object;
  if (old) old->Release();
}

template <class T>
void Drop(T*& member) {
  // The member is emptied before Release, so code run by the release sees no pointer to the object
  // being freed.
  T* old = member;
  member = nullptr;
  if (old) old->Release();
}

// Building a screen lets its data source fill the forms it holds, and
// building a screen builds the screens in its forms: a layout holding a form
// that its source fills with the same layout would nest without end. The
// screens in forms being built on this thread are kept here, outermost
// first, each by the name of the layout shown (empty for a content given
// whole); a show of a named layout already among them, or one that would
// nest deeper than FormPlugin::kMaxNesting, is refused.
thread_local std::vector<std::u16string> t_building;

// Scope guard: pushes a name for the length of a nested build and pops it in the destructor, so
// the list stays matched even when the build throws.
class BuildingInForm {
 public:
  explicit BuildingInForm(std::u16string name) { t_building.push_back(std::move(name)); }
  ~BuildingInForm() { t_building.pop_back(); }
  BuildingInForm(const BuildingInForm&) = delete;
  BuildingInForm& operator=(const BuildingInForm&) = delete;

  // Example with kMaxNesting 8: with 8 entries already listed, every show is refused. An empty
  // name passes the depth check only, while a non-empty name is compared without case against
  // every listed layout, the outer ones included.
  static bool MayShow(std::u16string_view name) {
    if (t_building.size() >= FormPlugin::kMaxNesting) return false;
    if (name.empty()) return true;
    for (const std::u16string& building : t_building)
      if (plat::EqualsNoCase(building, name)) return false;
    return true;
  }
};

}  // namespace

// nothrow new gives null on out-of-memory instead of throwing.
ILayoutPlugin* MakeFormPlugin() { return new (std::nothrow) FormPlugin(); }

FormPlugin::FormPlugin() : CLayoutObject(IID_ILayoutPlugin), form_(*this) {}

FormPlugin::~FormPlugin() {
  // The nested screens go first, while the stack and its lock still exist:
  // a content that goes away may still ask the form for its stack.
  holder_.ReleaseAll();
  Drop(item_);
  Drop(content_);
  Drop(site_);
}

HRESULT FormPlugin::QueryInterface(plat::REFIID iid, void** object) {
  // Every interface except IFormPlugin is answered by the base, and so is a null out pointer.
  // IFormPlugin is answered with form_, counted on the plug-in itself.
  if (!object || !SameIid(iid, IID_IFormPlugin)) return CLayoutObject::QueryInterface(iid, object);
  *object = static_cast<IFormPlugin*>(&form_);
  AddRef();
  return S_OK;
}

HRESULT FormPlugin::QueryOwnInterface(plat::REFIID iid, void** object) { return QueryInterface(iid, object); }

HRESULT FormPlugin::Init(IPluginSite* site, IDialogContent* content) {
  if (!site || !content) ThrowLayout(plat::E_INVALIDARG);
  Hold(site_, site);
  Hold(content_, content);
  return S_OK;
}

HRESULT FormPlugin::SetProperties(ILayoutItem* item) {
  if (!item) ThrowLayout(plat::E_INVALIDARG);
  Hold(item_, item);
  return S_OK;
}

CRefPtr<CDialogContent> FormPlugin::GetNested() {
  CRefPtr<IScreenContent> top = holder_.GetContent();
  // The result is empty when the top content is not a CDialogContent, and every forwarding method
  // then acts as if no screen were shown.
  return CRefPtr<CDialogContent>(dynamic_cast<CDialogContent*>(top.Get()));
}

HRESULT FormPlugin::BoundRect(plat::RECT& rect) {
  // Until SetProperties has supplied an item, there is no bound to report.
  if (!item_) return E_FAIL;
  return item_->GetBoundRect(&rect, 0);
}

HRESULT FormPlugin::OnCommand(std::intptr_t a, std::intptr_t) {
  // The view is narrowed to the part of the item's bound, moved by the view origin, that lies
  // within it. Example: view (10,20) 100x50 and bound {0,0,200,30} give {10,20,210,50}, shown
  // {10,20,110,50}, so the view becomes 100x30. With no overlap, width and height become 0.
  if (a) view_ = *reinterpret_cast<const LayoutViewRecord*>(a);
  plat::RECT bound{};
  if (BoundRect(bound) == S_OK) {
    const plat::RECT visible{view_.x, view_.y, view_.x + view_.width, view_.y + view_.height};
    plat::OffsetRect(&bound, view_.x, view_.y);
    plat::RECT shown{};
    plat::IntersectRect(&shown, &bound, &visible);
    view_.width = shown.right - shown.left;
    view_.height = shown.bottom - shown.top;
    view_.x = shown.left;
    view_.y = shown.top;
  }
  if (CRefPtr<CDialogContent> nested = GetNested()) {
    // The form's own layout name is listed while the nested content builds, so any show the build
    // causes inside it is checked against that name.
    BuildingInForm building(shownName_);
    nested->Build(view_);
  }
  return S_OK;
}

HRESULT FormPlugin::Paint(const LayoutPaintRecord& record) {
  CRefPtr<CDialogContent> nested = GetNested();
  if (!nested) return S_OK;
  // The nested content paints from its own view (the form's view record,
  // given at its layout pass) and its own scroll.
  ContentPaintRequest request;
  request.dc = record.dc;
  request.clip = record.clip;
  // Only the device context, the clip and the focus (as the mode) are passed on.
  request.mode = record.focus;
  nested->Paint(request);
  return S_OK;
}

HRESULT FormPlugin::GetKind(std::int32_t code, std::int32_t* kind) {
  std::int32_t answer = 0;
  if (CRefPtr<CDialogContent> nested = GetNested()) {
    const auto& items = nested->GetItems();
    // Items are scanned from the last one back, and the scan stops at the first that reports a
    // non-zero state for code. The answer is 2 in that case and 0 otherwise, including when
    // nothing is shown.
    for (std::size_t i = items.size(); i-- > 0;) {
      if (nested->QueryState(items[i], code) != 0) {
        answer = 2;
        break;
      }
    }
  }
  if (kind) *kind = answer;
  return S_OK;
}

HRESULT FormPlugin::GetRect(std::int32_t part, std::uint32_t flags, plat::RECT* rect, std::intptr_t* out1,
                            std::intptr_t* out2) {
  if (!rect) return plat::E_POINTER;
  plat::RECT bound{};
  if (BoundRect(bound) != S_OK) return E_FAIL;
  // A non-zero flags asks for the form's own bound. Zero asks for the selected nested item's
  // rectangle, shifted back by the scroll: a top of 100 with scroll y 40 becomes 60.
  if (flags != 0) {
    *rect = bound;
    return S_OK;
  }
  CRefPtr<CDialogContent> nested = GetNested();
  if (!nested) return E_FAIL;
  const std::int32_t selected = nested->GetSelectedIndex();
  if (selected < 0) return E_FAIL;
  ILayoutPlugin* plugin = nested->GetItems()[static_cast<std::size_t>(selected)].plugin.Get();
  if (!plugin) return E_FAIL;
  const HRESULT hr = plugin->GetRect(part, 0, rect, out1, out2);
  if (hr != S_OK) return hr;
  const plat::POINT scroll = nested->GetScroll();
  plat::OffsetRect(rect, -scroll.x, -scroll.y);
  return S_OK;
}

HRESULT FormPlugin::GetContentSize(plat::HDC, plat::SIZE*) { return S_FALSE; }

HRESULT FormPlugin::OnFocus(std::int32_t key, const plat::POINT* point, const plat::RECT* from) {
  CRefPtr<CDialogContent> nested = GetNested();
  if (!nested) return E_FAIL;
  // A point is made relative to the form's bound. A rectangle is moved into the nested content by
  // adding its scroll, the reverse of GetRect. When neither gives a selection, the key picks an
  // item at an edge.
  if (point) {
    plat::RECT bound{};
    const HRESULT hr = BoundRect(bound);
    if (hr != S_OK) return hr;
    return nested->PointerDown(point->x - bound.left, point->y - bound.top) ? S_OK : E_FAIL;
  }
  if (from) {
    plat::RECT moved = *from;
    const plat::POINT scroll = nested->GetScroll();
    plat::OffsetRect(&moved, scroll.x, scroll.y);
    if (nested->SelectPluginInDirection(moved, key, false)) return S_OK;
  }
  return nested->SelectEdgePlugin(key) ? S_OK : E_FAIL;
}

HRESULT FormPlugin::OnKey(std::uint32_t key, std::int32_t* handled) {
  CRefPtr<CDialogContent> nested = GetNested();
  if (!nested) return E_FAIL;
  bool done = false;
  nested->HandleKey(static_cast<std::int32_t>(key), &done, true);
  // handled is set to 1 or 0 only when the caller passes it.
  if (handled) *handled = done ? 1 : 0;
  return S_OK;
}

HRESULT FormPlugin::ReservedB(const plat::POINT* point, std::int32_t flag) {
  CRefPtr<CDialogContent> nested = GetNested();
  if (!nested || nested->GetSelectedIndex() < 0) return E_FAIL;
  plat::POINT relative{};
  // The point is made relative to the bound only; unlike OnTap, the scroll is not added.
  if (point) {
    plat::RECT bound{};
    const HRESULT hr = BoundRect(bound);
    if (hr != S_OK) return hr;
    relative = plat::POINT{point->x - bound.left, point->y - bound.top};
  }
  bool handled = false;
  nested->Activate(point ? &relative : nullptr, flag, &handled);
  return handled ? S_OK : S_FALSE;
}

HRESULT FormPlugin::OnTap(const plat::POINT* point) {
  CRefPtr<CDialogContent> nested = GetNested();
  if (!nested || nested->GetSelectedIndex() < 0) return E_FAIL;
  // A null point releases the selected item at once. Otherwise the point, moved into content
  // coordinates including the scroll, must hit the selected item, or the call fails with no
  // release.
  if (!point) {
    nested->ReleaseSelected(nullptr);
    return S_OK;
  }
  plat::RECT bound{};
  const HRESULT hr = BoundRect(bound);
  if (hr != S_OK) return hr;
  const plat::POINT scroll = nested->GetScroll();
  const plat::POINT p{point->x - bound.left + scroll.x, point->y - bound.top + scroll.y};
  const auto& selected = nested->GetItems()[static_cast<std::size_t>(nested->GetSelectedIndex())];
  if (!nested->HitTest(selected, true, p.x, p.y)) return E_FAIL;
  nested->ReleaseSelected(&p);
  return S_OK;
}

bool FormPlugin::SelectByKey(CDialogContent& content, IPluginSite* site, char16_t c) {
  // The content gets the character event first. When it does not take it, the first item in order
  // whose "Key" string holds c and whose state 2 is non-zero is selected, redrawn, activated and,
  // when the activation was handled, released. The result is true once such an item is found, even
  // when nothing handled the activation.
  if (content.DispatchEvent(kEventCharacter, c, nullptr)) return true;
  const auto& items = content.GetItems();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    const std::u16string keys = GetPropertyString(item.placed.Get(), u"Key", u"");
    if (keys.find(c) == std::u16string::npos) continue;
    if (content.QueryState(item, 2) == 0) continue;
    // Select takes the item by pointer; it changes the selection only.
    auto* chosen = const_cast<CDialogContent::Item*>(&item);
    content.Select(chosen, 0, nullptr);
    if (site) site->Invalidate(true);
    bool handled = false;
    content.Activate(nullptr, 0, &handled);
    if (handled) content.ReleaseSelected(nullptr);
    return true;
  }
  return false;
}

HRESULT FormPlugin::ReservedC(std::int32_t event, std::intptr_t parameter, void* record) {
  // The empty event resets the stack even when no dialog content is on top.
  if (event == kEventEmpty) {
    holder_.PopToRoot(true);
    return S_FALSE;
  }
  CRefPtr<CDialogContent> nested = GetNested();
  if (!nested) return S_FALSE;
  if (event == kEventDrag) {
    if (!record) return S_FALSE;
    // The record begins with the point as two 32-bit words; a point outside the form's bound is
    // not passed on.
    const auto* words = static_cast<const std::int32_t*>(record);
    plat::RECT bound{};
    if (BoundRect(bound) != S_OK) return S_FALSE;
    if (!plat::PtInRect(&bound, plat::POINT{words[0], words[1]})) return S_FALSE;
    return nested->DispatchEvent(event, parameter, record) ? S_OK : S_FALSE;
  }
  if (event == kEventCharacter) {
    // Only the low 16 bits of parameter carry the character.
    return SelectByKey(*nested, site_, static_cast<char16_t>(parameter & 0xFFFF)) ? S_OK : S_FALSE;
  }
  return nested->DispatchEvent(event, parameter, record) ? S_OK : S_FALSE;
}

HRESULT FormPlugin::AfterShow() {
  CRefPtr<CDialogContent> nested = GetNested();
  // A show that did not leave a dialog content on top throws, and the show's caller passes the
  // error on.
  if (!nested) ThrowLayout(ORV_E_LAYOUT);
  nested->ClearSelection();
  if (site_) site_->Invalidate(false);
  // The site is invalidated both before and after the build, so the cleared selection and the
  // rebuilt screen are each redrawn.
  nested->Build(view_);
  if (site_) site_->Invalidate(false);
  return S_OK;
}

HRESULT FormPlugin::FormPart::GetRootContent(IScreenContent** content) {
  if (!content) return plat::E_POINTER;
  // The root is counted for the caller. An empty stack gives S_OK with a null result.
  CRefPtr<IScreenContent> root = owner_.holder_.GetRoot();
  *content = root.Get();
  if (*content) (*content)->AddRef();
  return S_OK;
}

HRESULT FormPlugin::FormPart::ShowContent(IScreenContent* content, plat::IUnknown* owner) {
  // A content given whole passes the depth check only. holdOwner keeps owner counted while the
  // show runs.
  if (!content || !BuildingInForm::MayShow({})) return E_FAIL;
  CComRef<plat::IUnknown> holdOwner(owner);
  if (!owner_.holder_.Show(content, kShowReset, owner)) return E_FAIL;
  // The name is cleared, so this form stops refusing the layout it showed before.
  owner_.shownName_.clear();
  BuildingInForm building({});
  return owner_.AfterShow();
}

HRESULT FormPlugin::FormPart::ShowLayoutByName(const char16_t* name, plat::IUnknown* owner) {
  // A site is needed here because ShowNamedLayout takes it; ShowContent does not need one.
  if (!name || !owner_.site_) return E_FAIL;
  // A layout asked for inside itself stays out: this form is left as it was.
  if (!BuildingInForm::MayShow(name)) return E_FAIL;
  CComRef<plat::IUnknown> holdOwner(owner);
  if (!ShowNamedLayout(owner_.holder_, name, kShowReset, owner, owner_.site_)) return E_FAIL;
  owner_.shownName_ = name;
  BuildingInForm building(name);
  return owner_.AfterShow();
}
