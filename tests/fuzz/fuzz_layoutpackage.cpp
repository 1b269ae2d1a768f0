// Fuzzes layout packages: any file given as the package must open or fail
// with the layout exception, and every member must read, decode or be
// refused, within bounded time and memory. The layout "Main" is then shown
// as the program shows a screen (its plug-ins made, fed by a progress-form
// source with a long list, laid out and painted) and the arrow keys are
// pressed on it: that too must end in bounded time and memory, or fail with
// an exception.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "core/OrvException.h"
#include "layout/DataSources.h"
#include "layout/DialogManager.h"
#include "layout/LayoutCom.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutPackage.h"
#include "layout/PluginFactory.h"
#include "layout/VirtualListPlugin.h"
#include "platform/base/Device.h"

namespace {

std::string g_folder;
std::string g_package;

void RemoveFolder() {
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
}

bool ExpectedCode(plat::HRESULT code) {
  return code == ORV_E_LAYOUT || code == plat::E_OUTOFMEMORY || (static_cast<std::uint32_t>(code) >> 16) == 0x8007u;
}

// The rows of a long article list, and the progress of an update.
class Rows : public CLayoutObject<IVirtualList> {
 public:
  Rows() : CLayoutObject(IID_IVirtualList) {}
  plat::HRESULT LoadProperties(ILayoutPlugin*, IPropertySource*, PackageResources*) override { return plat::S_OK; }
  std::int32_t GetRowCount() override { return 200000; }
  std::int32_t GetInitialSelection() override { return 0; }
  std::int32_t GetRowHeight(std::int32_t, std::int32_t) override { return 44; }
  std::int32_t PaintRow(std::int32_t, CBitmapBuffer&, std::int32_t, const plat::RECT&) override { return 1; }
  plat::HRESULT OnSelectionChanged(std::int32_t) override { return plat::S_OK; }
  plat::HRESULT Activate(std::int32_t, const plat::POINT*) override { return plat::S_OK; }
  plat::HRESULT OnContextGesture(std::int32_t, std::int32_t, std::int32_t) override { return plat::S_OK; }
  plat::HRESULT Forward(std::intptr_t, std::intptr_t) override { return plat::S_OK; }
};

class Progress : public CLayoutObject<IListSource> {
 public:
  Progress() : CLayoutObject(IID_IListSource) {}
  std::int32_t GetRowCount() override { return 200000; }
  std::int32_t GetUpdateProgress() override { return 40; }
  std::u16string GetEmptyText() override { return u"No articles"; }
};

class Source : public CProgressFormDataSource {
 public:
  Source(IListSource* progress, IVirtualList* rows) : CProgressFormDataSource(progress), rows_(rows) {}
  plat::HRESULT QueryService(plat::REFIID iid, void** object) override {
    if (!SameIid(iid, IID_IVirtualList)) return CProgressFormDataSource::QueryService(iid, object);
    rows_->AddRef();
    *object = rows_;
    return plat::S_OK;
  }

 private:
  IVirtualList* rows_;
};

// Shows "Main" as a screen, paints it and presses the arrow keys from its
// first items.
void ShowMainScreen() {
  CComRef<Rows> rows(new Rows());
  CComRef<Progress> progress(new Progress());
  CComRef<Source> source(new Source(progress.Get(), rows.Get()));
  CRefPtr<CDialogManager> manager = CDialogManager::Create();
  manager->SetViewSize(480, 640);
  if (!manager->ShowLayout(u"Main", kShowReplace, static_cast<IDataSource*>(source.Get()))) return;
  manager->ProcessPaint();
  CRefPtr<XmlLayouts::CDialogContent> content = manager->GetContent();
  if (!content) return;
  constexpr std::int32_t kArrows[] = {kKeyLeft, kKeyUp, kKeyRight, kKeyDown};
  // The direction search from each of the first items.
  const std::size_t items = std::min<std::size_t>(content->GetItems().size(), 16);
  for (std::size_t i = 0; i < items && i < content->GetItems().size(); ++i) {
    for (std::int32_t key : kArrows) {
      auto& item = const_cast<XmlLayouts::CDialogContent::Item&>(content->GetItems()[i]);
      if (!content->Select(&item, key, nullptr)) break;
      bool handled = false;
      content->HandleKey(key, &handled, false);
    }
  }
  // The keys as the window passes them on.
  for (std::int32_t key : kArrows) manager->OnKeyDown(key, 0);
  manager->ProcessPaint();
}

}  // namespace

// Fonts of layout documents go through fontconfig, which keeps a cache of
// its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz_layoutpackage.XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) std::abort();
  g_folder = dir;
  std::atexit(RemoveFolder);
  plat::SetDeviceRoot(g_folder + "/device");
  const std::string layouts = plat::DeviceFsRoot() + "/Layouts";
  std::error_code ec;
  std::filesystem::create_directories(layouts, ec);
  if (ec) std::abort();
  g_package = layouts + "/480_news_layouts.dat";
  SetLayoutFolder(u"\\Layouts");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(g_package.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  CRefPtr<ResourcePackageProvider> packages(new ResourcePackageProvider());
  SetResourcePackageProvider(packages.Get());
  try {
    CRefPtr<PackageResources> package = packages->GetPackage(kLayoutPackageName);
    ResourceLock use(package.Get(), true, true);
    std::shared_ptr<CBitmapBuffer> bitmap;
    for (const char16_t* name : {u"a.bmp", u"Background_m.bmp", u"icon.bmp"}) package->GetImage(name, bitmap, true);
    MaskedImage image;
    package->GetMaskedImage(u"Icon", image, true, 3);
    CRefPtr<LayoutProvider> layouts(new LayoutProvider());
    CRefPtr<LayoutDocument> main = layouts->GetLayout(u"Main");
    if (main) SelectLayout(*main);
  } catch (const COrvException& e) {
    if (!ExpectedCode(e.GetCode())) std::abort();
  }
  // The screen: a plug-in that fails to start raises its own code.
  CRefPtr<IPluginFactoryService> factory(new PluginFactoryService());
  SetPluginFactory(factory.Get());
  CRefPtr<LayoutProvider> layouts(new LayoutProvider());
  SetLayoutProvider(layouts.Get());
  try {
    ShowMainScreen();
  } catch (const COrvException&) {
  }
  ResetLayoutProvider();
  ResetPluginFactory();
  ResetResourcePackageProvider();
  return 0;
}
