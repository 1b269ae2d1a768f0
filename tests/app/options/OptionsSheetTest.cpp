// The options sheet and the channel-properties sheet, driven through their
// controls: the schedule as "AutoUpdate" stores it, the use-defaults
// switches, the validation of the limits (nothing written when refused), the
// General page's rename and address rules, a channel removed while its sheet
// is open, a rename and option edits applied together, the main window's
// commands, and pictures of every page at both screen sizes.
#include <climits>
#include <filesystem>
#include <functional>
#include <string>

#include "app/options/ChannelPropertiesSheet.h"
#include "app/options/OptionsSheet.h"
#include "core/Localizer.h"
#include "database/ChannelDefaultOptions.h"
#include "database/TodayChannelFilter.h"
#include "platform/base/Locale.h"
#include "platform/controls/ComboBox.h"
#include "platform/controls/ShellExecute.h"
#include "platform/controls/StandardControls.h"
#include "platform/inet/ConnMgr.h"
#include "resources/app/resource.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/database/HeldMutex.h"
#include "tests/support/HelpRequests.h"

namespace apptest {
namespace {

// A private message from the WM_APP range that only DriverProc acts on; it is posted to the owner
// window so that it waits in the queue until a sheet's modal loop dispatches it.
constexpr plat::UINT kDriveMessage = plat::WM_APP + 77;

// Work to do once a modal sheet's loop runs: a message posted to a window of
// the test before the sheet starts.
std::function<void(plat::HWND)>* g_driverWork = nullptr;

// Window procedure of the owner window. On the drive message it hands the pending work the window
// of the sheet that is running, so the work executes inside that sheet's modal loop, as a user
// would act. Every other message goes to the default handling.
plat::LRESULT DriverProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg == kDriveMessage && g_driverWork) {
    // GetRunning can be null when no sheet is up. The work then receives a null window and can
    // tell that nothing was opened; OptionsCommandWhileUpdatingAsksToStopFirst relies on this.
    PropertySheet* sheet = PropertySheet::GetRunning();
    (*g_driverWork)(sheet ? sheet->GetHwnd() : nullptr);
    // Returning 0 marks the drive message as handled, so it never reaches DefWindowProcW.
    return 0;
  }
  return plat::DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Fixture that gives the pages and sheets a visible owner window whose procedure is DriverProc,
// with helpers that work the controls through the same messages a tap or a keystroke would
// produce.
class OptionsSheetTest : public MainWindowTest {
 protected:
  // Base setup runs first, then the owner window's class is registered and the window is created;
  // later helpers depend on owner_.
  void SetUp() override {
    MainWindowTest::SetUp();
    // Zero-initialised, so only the procedure and the class name are set; every other class field
    // stays at its default.
    plat::WNDCLASSW wc{};
    wc.lpfnWndProc = &DriverProc;
    wc.lpszClassName = u"OptionsSheetTestWindow";
    plat::RegisterClassW(&wc);
    owner_ = plat::CreateWindowExW(0, wc.lpszClassName, u"", plat::WS_VISIBLE, 0, 0, 480, 640, nullptr, nullptr,
                                   nullptr, nullptr);
    // Every page and sheet in this suite is created over owner_, so a failure here ends the test
    // before any page exists.
    ASSERT_NE(owner_, nullptr);
  }
  // The order here matters. Updates are stopped and drained before the connection provider is
  // removed, the window is destroyed, and only then is the global work pointer cleared.
  void TearDown() override {
    // A run the test started ends before the next test starts its own.
    CUpdateManager::GetInstance()->StopUpdatingAllChannels();
    // Pumps messages until the update manager reports it is idle, so no update run from this test
    // leaks into the next one.
    EXPECT_TRUE(Pump([] { return !CUpdateManager::GetInstance()->IsUpdating(); }));
    plat::SetConnectionProvider(nullptr);
    plat::DestroyWindow(owner_);
    // g_driverWork points into this fixture's work_. Clearing it keeps a drive message that
    // arrives late from calling a function object that has already been destroyed.
    g_driverWork = nullptr;
    // TimeFormatFollowsTheLocalesClock swaps the locale, and resetting it here keeps later tests
    // on the default locale.
    plat::ResetLocaleForTesting();
    MainWindowTest::TearDown();
  }

  // Runs fn inside the modal loop of the sheet that starts next.
  void WhenSheetRuns(std::function<void(plat::HWND)> fn) {
    // The work is kept in a member so the global pointer stays valid until TearDown. A second call
    // replaces the first, so only one piece of work can be pending at a time.
    work_ = std::move(fn);
    g_driverWork = &work_;
    // The message is posted rather than sent so that it runs later, when the next message loop
    // dispatches it. Normally that is the modal loop of the sheet started right after this call.
    plat::PostMessageW(owner_, kDriveMessage, 0, 0);
  }

  // The user's tap on a check box.
  static void Tap(plat::HWND page, int id) {
    // Flips the box's state and then reports BN_CLICKED through WM_COMMAND, because setting the
    // check alone sends the page no notification. The page's handler therefore sees the state
    // after the tap.
    plat::HWND box = plat::GetDlgItem(page, id);
    const bool checked = plat::SendMessageW(box, plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED;
    plat::SendMessageW(box, plat::BM_SETCHECK, checked ? plat::BST_UNCHECKED : plat::BST_CHECKED, 0);
    plat::SendMessageW(page, plat::WM_COMMAND, plat::MAKEWPARAM(static_cast<plat::WORD>(id), plat::BN_CLICKED),
                       reinterpret_cast<plat::LPARAM>(box));
  }
  // Only BST_CHECKED counts as checked; an indeterminate box reads as unchecked.
  static bool Checked(plat::HWND page, int id) {
    return plat::SendMessageW(plat::GetDlgItem(page, id), plat::BM_GETCHECK, 0, 0) == plat::BST_CHECKED;
  }
  // Uses the same GetDlgItem lookup as the other helpers. A control the page lacks yields a null
  // handle, which is never enabled.
  static bool Enabled(plat::HWND page, int id) { return plat::IsWindowEnabled(plat::GetDlgItem(page, id)) != 0; }
  // Reads at most 255 characters plus the terminator; longer control text comes back cut short.
  static std::u16string TextOf(plat::HWND page, int id) {
    char16_t text[256] = {};
    plat::GetWindowTextW(plat::GetDlgItem(page, id), text, 256);
    return text;
  }
  // Only sets the text. The page reads the field when it applies or validates, not at the moment
  // the text is typed.
  static void Type(plat::HWND page, int id, const std::u16string& text) {
    plat::SetWindowTextW(plat::GetDlgItem(page, id), text.c_str());
  }
  // Selecting a row by message sends no CBN_SELCHANGE, so the notification is sent by hand;
  // without it the page would not enable or disable the controls that depend on the row.
  static void Choose(plat::HWND page, int id, int row) {
    plat::SendDlgItemMessageW(page, id, plat::CB_SETCURSEL, static_cast<plat::WPARAM>(row), 0);
    plat::SendMessageW(page, plat::WM_COMMAND, plat::MAKEWPARAM(static_cast<plat::WORD>(id), plat::CBN_SELCHANGE),
                       reinterpret_cast<plat::LPARAM>(plat::GetDlgItem(page, id)));
  }
  // CB_GETCURSEL returns -1 when no row is selected; the schedule table expects -1 for a stored
  // value of 0.
  static int Selection(plat::HWND page, int id) {
    return static_cast<int>(plat::SendDlgItemMessageW(page, id, plat::CB_GETCURSEL, 0, 0));
  }

  // Reads the stored DWORD directly from the settings key. missing comes back when the value is
  // absent, so a write that was expected but never made fails the comparison.
  static std::uint32_t Setting(const char16_t* name, std::uint32_t missing = 0xDEAD) {
    return OpenSettingsKey().GetDWORD(name, missing);
  }
  // Copies the channel's own options record under the set's lock. A default-constructed record
  // comes back when no channel has that name.
  static ChannelOptionsRecord OwnOptions(const std::u16string& name) {
    CSyncLock lock(GetChannelSet());
    ChannelOptionsRecord record;
    if (IChannel* channel = GetChannelSet()->FindByName(name)) channel->GetOptions()->GetAll(record);
    return record;
  }
  // Returns the first value for the download defaults switch and the second for the limits switch.
  // A missing channel reads as both cleared, so callers make sure the channel exists first.
  static std::pair<bool, bool> Switches(const std::u16string& name) {
    CSyncLock lock(GetChannelSet());
    IChannel* channel = GetChannelSet()->FindByName(name);
    if (!channel) return {false, false};
    return {channel->GetOptions()->GetUseDefaultDownloadOptions() != 0,
            channel->GetOptions()->GetUseDefaultLimits() != 0};
  }
  // A channel with options of its own (not following the defaults).
  void GiveOwnOptions(const std::u16string& name, const ChannelOptionsRecord& record) {
    // The channel must exist, because the FindByName result is dereferenced without a check. Both
    // switches are cleared before the record is written, so the record becomes what the channel
    // actually uses.
    CSyncLock lock(GetChannelSet());
    IChannelOptions* options = GetChannelSet()->FindByName(name)->GetOptions();
    options->SetUseDefaultDownloadOptions(0);
    options->SetUseDefaultLimits(0);
    options->SetAll(record);
  }

  plat::HWND owner_ = nullptr;
  std::function<void(plat::HWND)> work_;
};

// ---- Updating page, default mode: the schedule --------------------------------------

TEST_F(OptionsSheetTest, ScheduleShowsAndWritesAutoUpdate) {
  // One stored AutoUpdate value, what the page should show for it, and what an apply with no edits
  // writes back.
  struct Case {
    std::uint32_t stored;
    bool boxChecked;
    int selection;
    bool timeEnabled;
    std::uint32_t appliedUnchanged;
  };
  // The combo rows map to 1, 3, 6, 12 and 24 hours, and only 24 (daily) enables the time picker.
  // For example, a stored 5 matches no row, so row 0 shows and the apply writes 1.
  const Case cases[] = {
      {0, false, -1, false, 0},  // no schedule: nothing selected, combo and time off
      {1, true, 0, false, 1},   {3, true, 1, false, 3},  {6, true, 2, false, 6}, {12, true, 3, false, 12},
      {24, true, 4, true, 24},  // daily at a time
      {5, true, 0, false, 1},   // a value not in the list shows (and becomes) "1 hour"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    GetGlobalOptions().SetAutoUpdate(c.stored);
    // An empty channel name makes the page edit the defaults, which is the mode that owns the
    // schedule.
    ChannelUpdatingPage page(u"");
    plat::HWND hwnd = page.Create(owner_);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_FALSE(plat::GetDlgItem(hwnd, ChannelUpdatingPage::kIdUseDefaults)) << "default mode has no switch";
    EXPECT_EQ(Checked(hwnd, ChannelUpdatingPage::kIdSchedule), c.boxChecked);
    EXPECT_EQ(Selection(hwnd, ChannelUpdatingPage::kIdScheduleCombo), c.selection);
    EXPECT_EQ(Enabled(hwnd, ChannelUpdatingPage::kIdScheduleCombo), c.boxChecked);
    EXPECT_EQ(Enabled(hwnd, ChannelUpdatingPage::kIdTime), c.timeEnabled);
    // The controls are not touched, so the apply writes whatever the page read. This shows how a
    // stored value round-trips through the page.
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(GetGlobalOptions().GetAutoUpdate(), c.appliedUnchanged);
  }
}

// Ticking the schedule box enables only the combo. Choosing row 4 (daily) also enables the time
// picker, and the apply stores 24 together with the picker's time.
TEST_F(OptionsSheetTest, ScheduleControlsFollowTheUserAndDailyTimeIsWritten) {
  GetGlobalOptions().SetAutoUpdate(0);
  ChannelUpdatingPage page(u"");
  plat::HWND hwnd = page.Create(owner_);
  ASSERT_NE(hwnd, nullptr);
  Tap(hwnd, ChannelUpdatingPage::kIdSchedule);
  EXPECT_TRUE(Enabled(hwnd, ChannelUpdatingPage::kIdScheduleCombo));
  EXPECT_FALSE(Enabled(hwnd, ChannelUpdatingPage::kIdTime));
  Choose(hwnd, ChannelUpdatingPage::kIdScheduleCombo, 4);
  EXPECT_TRUE(Enabled(hwnd, ChannelUpdatingPage::kIdTime)) << "everyday at selected time";
  // Fields follow SYSTEMTIME order. The hour 7 and minute 30 are checked below, and the day field
  // shows that the picker's date is stored as well.
  plat::SYSTEMTIME time{2026, 3, 0, 14, 7, 30, 0, 0};
  // GDT_VALID marks the time as set; the message returns nonzero when the picker accepts it.
  ASSERT_TRUE(plat::SendDlgItemMessageW(hwnd, ChannelUpdatingPage::kIdTime, plat::DTM_SETSYSTEMTIME, plat::GDT_VALID,
                                        reinterpret_cast<plat::LPARAM>(&time)));
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(Setting(u"AutoUpdate"), 24u);
  plat::FILETIME stored = GetGlobalOptions().GetAutoUpdateTime();
  plat::SYSTEMTIME read{};
  ASSERT_TRUE(plat::FileTimeToSystemTime(&stored, &read));
  EXPECT_EQ(read.wHour, 7);
  EXPECT_EQ(read.wMinute, 30);
  EXPECT_EQ(read.wDay, 14) << "the picker's date";

  // Another item disables the time; clearing the box writes 0.
  Choose(hwnd, ChannelUpdatingPage::kIdScheduleCombo, 1);
  EXPECT_FALSE(Enabled(hwnd, ChannelUpdatingPage::kIdTime));
  Tap(hwnd, ChannelUpdatingPage::kIdSchedule);
  EXPECT_FALSE(Enabled(hwnd, ChannelUpdatingPage::kIdScheduleCombo));
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(Setting(u"AutoUpdate"), 0u);
}

// timeMode "0" gives a 12-hour pattern with the tt marker and "1" a 24-hour HH pattern. The
// separators are quoted as literals in both.
TEST_F(OptionsSheetTest, TimeFormatFollowsTheLocalesClock) {
  plat::LocaleSettings twelve;
  twelve.timeMode = u"0";
  plat::SetLocaleForTesting(twelve);
  EXPECT_EQ(ChannelUpdatingPage::TimeFormat(), u"hh':'mm' 'tt");
  plat::LocaleSettings twentyFour;
  twentyFour.timeMode = u"1";
  plat::SetLocaleForTesting(twentyFour);
  EXPECT_EQ(ChannelUpdatingPage::TimeFormat(), u"HH':'mm");
}

// ---- Channel mode: the use-defaults switches --------------------------------------------

TEST_F(OptionsSheetTest, UseDefaultsShowsTheDefaultsDisabledAndTheChannelsOwnWhenCleared) {
  // The channel's own values and the defaults are chosen to differ in every field, so the display
  // shows which set is active.
  AddChannel(u"news");
  ChannelOptionsRecord own;
  own.manualArticlesUpdate = 1;
  own.disableImagesInArticles = 0;
  own.articlesAgeLimitEnabled = 1;
  own.articlesAgeLimit = 3;
  own.articlesCountLimitEnabled = 0;
  own.articlesCountLimit = 400;
  GiveOwnOptions(u"news", own);
  {
    // GiveOwnOptions clears both switches, so they are set again here. The own record stays stored
    // underneath while the defaults are followed.
    CSyncLock lock(GetChannelSet());
    IChannelOptions* options = GetChannelSet()->FindByName(u"news")->GetOptions();
    options->SetUseDefaultDownloadOptions(1);
    options->SetUseDefaultLimits(1);
  }
  // Defaults deliberately opposite to the own values: manual 0 against 1, no-images 1 against 0,
  // age off 7 against on 3, count on 50 against off 400.
  CChannelDefaultOptions& defaults = GetChannelDefaultOptions();
  defaults.SetManualArticlesUpdate(0);
  defaults.SetDisableImagesInArticles(1);
  defaults.SetArticlesAgeLimitEnabled(0);
  defaults.SetArticlesAgeLimit(7);
  defaults.SetArticlesCountLimitEnabled(1);
  defaults.SetArticlesCountLimit(50);

  ChannelUpdatingPage updating(u"news");
  plat::HWND up = updating.Create(owner_);
  ASSERT_NE(up, nullptr);
  EXPECT_TRUE(Checked(up, ChannelUpdatingPage::kIdUseDefaults));
  EXPECT_FALSE(Checked(up, ChannelUpdatingPage::kIdManualUpdate));
  EXPECT_TRUE(Checked(up, ChannelUpdatingPage::kIdNoImages));
  // While the switch is on, the page shows the defaults with the controls greyed.
  EXPECT_FALSE(Enabled(up, ChannelUpdatingPage::kIdManualUpdate));
  EXPECT_FALSE(plat::GetDlgItem(up, ChannelUpdatingPage::kIdSchedule)) << "no schedule in channel mode";
  // Clearing the switch swaps the controls to the channel's own values and enables them; the
  // no-images tap then sets that flag to 1.
  Tap(up, ChannelUpdatingPage::kIdUseDefaults);
  EXPECT_TRUE(Checked(up, ChannelUpdatingPage::kIdManualUpdate));
  EXPECT_FALSE(Checked(up, ChannelUpdatingPage::kIdNoImages));
  EXPECT_TRUE(Enabled(up, ChannelUpdatingPage::kIdNoImages));
  Tap(up, ChannelUpdatingPage::kIdNoImages);

  ChannelCleaningPage cleaning(u"news");
  plat::HWND clean = cleaning.Create(owner_);
  ASSERT_NE(clean, nullptr);
  EXPECT_TRUE(Checked(clean, ChannelCleaningPage::kIdUseDefaults));
  EXPECT_EQ(TextOf(clean, ChannelCleaningPage::kIdAgeLimit), u"7");
  EXPECT_EQ(TextOf(clean, ChannelCleaningPage::kIdCountLimit), u"50");
  // The count field stays disabled even though the defaults enable it, because the whole group is
  // greyed while the defaults are followed.
  EXPECT_FALSE(Enabled(clean, ChannelCleaningPage::kIdCountLimit));
  Tap(clean, ChannelCleaningPage::kIdUseDefaults);
  EXPECT_EQ(TextOf(clean, ChannelCleaningPage::kIdAgeLimit), u"3");
  EXPECT_TRUE(Enabled(clean, ChannelCleaningPage::kIdAgeLimit));
  // After the switch is cleared, each field follows its own box: age is enabled (own on), count is
  // not (own off).
  EXPECT_FALSE(Enabled(clean, ChannelCleaningPage::kIdCountLimit)) << "its own box is clear";
  Type(clean, ChannelCleaningPage::kIdAgeLimit, u"9");

  // Both pages apply. Both switches end cleared, the edited values are written, the untouched own
  // count of 400 survives, and the stored defaults keep 7.
  ASSERT_TRUE(updating.OnApply());
  ASSERT_TRUE(cleaning.OnApply());
  EXPECT_EQ(Switches(u"news"), (std::pair<bool, bool>{false, false}));
  const ChannelOptionsRecord written = OwnOptions(u"news");
  EXPECT_EQ(written.manualArticlesUpdate, 1);
  EXPECT_EQ(written.disableImagesInArticles, 1);
  EXPECT_EQ(written.articlesAgeLimit, 9u);
  EXPECT_EQ(written.articlesCountLimit, 400u);
  EXPECT_EQ(Setting(u"DefaultArticlesAgeLimit"), 7u) << "the defaults are written back unchanged";
}

// Turning on use-defaults only flips the switch. The own limits of 30 and 12 stay in the channel's
// record, ready for when the switch is cleared again.
TEST_F(OptionsSheetTest, FollowingTheDefaultsKeepsTheChannelsOwnLimits) {
  AddChannel(u"news");
  ChannelOptionsRecord own;
  own.articlesAgeLimitEnabled = 1;
  own.articlesAgeLimit = 30;
  own.articlesCountLimitEnabled = 1;
  own.articlesCountLimit = 12;
  GiveOwnOptions(u"news", own);
  ChannelCleaningPage cleaning(u"news");
  plat::HWND clean = cleaning.Create(owner_);
  ASSERT_NE(clean, nullptr);
  EXPECT_FALSE(Checked(clean, ChannelCleaningPage::kIdUseDefaults));
  Tap(clean, ChannelCleaningPage::kIdUseDefaults);
  ASSERT_TRUE(cleaning.OnApply());
  EXPECT_TRUE(Switches(u"news").second);
  EXPECT_EQ(OwnOptions(u"news").articlesAgeLimit, 30u);
  EXPECT_EQ(OwnOptions(u"news").articlesCountLimit, 12u);
}

// ---- Cleaning page: validation ----------------------------------------------------------------

TEST_F(OptionsSheetTest, LimitsOutsideTheirRangesAreRefusedAndNothingIsWritten) {
  // message is the expected error text, or null when the pair must be accepted.
  struct Case {
    const char16_t* age;
    const char16_t* count;
    const char16_t* message;  // null: accepted
  };
  const char16_t* age = u"Please enter an integer between 1 and 999.";
  const char16_t* count = u"Please enter an integer between 1 and 2500.";
  // Age must be 1..999 and count 1..2500. Surrounding spaces and a leading plus are accepted. When
  // both fields are bad, only the age message appears, as a single box.
  const Case cases[] = {
      {u"0", u"50", age},       {u"1000", u"50", age},     {u"", u"50", age},  // no number says so too
      {u"12abc", u"50", age},   {u"-3", u"50", age},       {u"99999999999", u"50", age},
      {u"7", u"2501", count},   {u"7", u"0", count},       {u"7", u" ", count},
      {u"0", u"2501", age},  // the first invalid field speaks
      {u" 30 ", u"2500", nullptr}, {u"1", u"1", nullptr}, {u"999", u"+5", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(std::u16string(c.age) + u" / " + c.count));
    // Known defaults, to see that a refused apply leaves them.
    CChannelDefaultOptions& defaults = GetChannelDefaultOptions();
    defaults.SetArticlesAgeLimit(33);
    defaults.SetArticlesCountLimit(44);
    defaults.SetArticlesAgeLimitEnabled(0);
    boxes.clear();
    ChannelCleaningPage page(u"");
    plat::HWND hwnd = page.Create(owner_);
    ASSERT_NE(hwnd, nullptr);
    Type(hwnd, ChannelCleaningPage::kIdAgeLimit, c.age);
    Type(hwnd, ChannelCleaningPage::kIdCountLimit, c.count);
    // The age box starts off (0 above), so this tap turns it on. An accepted apply must write 1; a
    // refused one leaves 0.
    Tap(hwnd, ChannelCleaningPage::kIdAgeEnabled);
    const bool applied = page.OnApply();
    EXPECT_EQ(applied, c.message == nullptr);
    if (c.message) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.message);
      EXPECT_EQ(boxes[0].caption, u"Orv News");
      // 0xF0 keeps only the icon bits of the message box type.
      EXPECT_EQ(boxes[0].type & 0xF0, static_cast<plat::UINT>(plat::MB_ICONEXCLAMATION));
      EXPECT_EQ(Setting(u"DefaultArticlesAgeLimit"), 33u) << "nothing written";
      EXPECT_EQ(Setting(u"DefaultArticlesCountLimit"), 44u);
      EXPECT_EQ(Setting(u"ArticlesAgeLimitEnabled"), 0u);
    } else {
      EXPECT_TRUE(boxes.empty());
      int ageValue = 0, countValue = 0;
      // The accepted texts are parsed again to get the numbers that must be stored, for example "
      // 30 " becomes 30 and "+5" becomes 5.
      ASSERT_TRUE(ChannelCleaningPage::ParseNumber(c.age, ageValue));
      ASSERT_TRUE(ChannelCleaningPage::ParseNumber(c.count, countValue));
      EXPECT_EQ(Setting(u"DefaultArticlesAgeLimit"), static_cast<std::uint32_t>(ageValue));
      EXPECT_EQ(Setting(u"DefaultArticlesCountLimit"), static_cast<std::uint32_t>(countValue));
      EXPECT_EQ(Setting(u"ArticlesAgeLimitEnabled"), 1u);
    }
  }
}

// Leading and trailing spaces are trimmed and a sign is allowed, but inner spaces or other
// characters reject the text. Values beyond int range clamp: "99999999999" parses to INT_MAX, so
// the page's range check, not the parser, refuses it.
TEST_F(OptionsSheetTest, NumberFieldsReadOnlyWholeNumbers) {
  struct Case {
    const char16_t* text;
    bool number;
    int value;
  };
  const Case cases[] = {{u"12", true, 12},      {u" 12 ", true, 12},  {u"-4", true, -4},   {u"+4", true, 4},
                        {u"12abc", false, 0},   {u"1 2", false, 0},   {u"", false, 0},     {u"-", false, 0},
                        {u"abc", false, 0},     {u"99999999999", true, INT_MAX},
                        {u"-99999999999", true, INT_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.text));
    int value = 0;
    EXPECT_EQ(ChannelCleaningPage::ParseNumber(c.text, value), c.number);
    if (c.number) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST_F(OptionsSheetTest, InvalidLimitKeepsUseDefaultsAsItWas) {
  AddChannel(u"news");
  ChannelOptionsRecord own;
  own.articlesAgeLimit = 10;
  own.articlesCountLimit = 10;
  GiveOwnOptions(u"news", own);
  ChannelCleaningPage page(u"news");
  plat::HWND hwnd = page.Create(owner_);
  ASSERT_NE(hwnd, nullptr);
  // An invalid count is typed before the switch is tapped, so the switch change has to pass
  // validation first.
  Type(hwnd, ChannelCleaningPage::kIdCountLimit, u"2501");
  Tap(hwnd, ChannelCleaningPage::kIdUseDefaults);
  // Tap checked the box, and the page put it back after refusing; the refusal produced the single
  // message counted below.
  EXPECT_FALSE(Checked(hwnd, ChannelCleaningPage::kIdUseDefaults)) << "set back";
  EXPECT_EQ(TextOf(hwnd, ChannelCleaningPage::kIdCountLimit), u"2501") << "nothing else changed";
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(page.OnKillActive()) << "the page cannot be left either";
}

// ---- General page ----------------------------------------------------------------------------

TEST_F(OptionsSheetTest, GeneralPageRenameRules) {
  // The checks cover a letter-case-only rename (kept as "news", nothing renamed), a clash with
  // "Other" in any case, blank names, and a trimmed new name. The set always ends with two
  // channels.
  AddChannel(u"news", 0, u"http://127.0.0.1:9/news.xml");
  AddChannel(u"Other");
  struct Case {
    const char16_t* typed;
    const char16_t* message;   // null: accepted
    const char16_t* nameAfter;
  };
  const Case cases[] = {
      {u"News", nullptr, u"news"},                                     // letter case only: nothing renamed
      {u"other", u"Channel with this name already exists.", u"news"},  // another channel's name
      {u"   ", u"Please enter channel name.", u"news"},
      {u"", u"Please enter channel name.", u"news"},
      {u"  Daily news ", nullptr, u"Daily news"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.typed));
    boxes.clear();
    // The page opens on whatever name the channel has at that moment, since an accepted case may
    // already have renamed it.
    const std::u16string current = GetChannelSet()->FindByName(u"news") ? u"news" : u"Daily news";
    ChannelGeneralPage page(current);
    plat::HWND hwnd = page.Create(owner_);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(TextOf(hwnd, ChannelGeneralPage::kIdName), current);
    EXPECT_EQ(TextOf(hwnd, ChannelGeneralPage::kIdUrl), u"http://127.0.0.1:9/news.xml");
    Type(hwnd, ChannelGeneralPage::kIdName, c.typed);
    EXPECT_EQ(page.OnApply(), c.message == nullptr);
    if (c.message) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, c.message);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    CSyncLock lock(GetChannelSet());
    EXPECT_NE(GetChannelSet()->FindByName(c.nameAfter), nullptr);
    EXPECT_NE(GetChannelSet()->FindByName(u"Other"), nullptr);
    EXPECT_EQ(GetChannelSet()->GetCount(), 2);
  }
}

// A rename that the Today item's selection cannot follow (another program
// holds the selection past the wait): the rename stands and the user is told;
// the stored selection stays whole under the old name.
TEST_F(OptionsSheetTest, ARenameTheTodaySelectionCannotFollowIsToldOf) {
  AddChannel(u"news", 0, u"http://127.0.0.1:9/news.xml");
  // The Today selection starts with an entry keyed by the current name.
  ASSERT_TRUE(CTodayChannelFilter::GetInstance()->SetEntries({{u"news", u"0"}}));
  boxes.clear();
  ChannelGeneralPage page(u"news");
  plat::HWND hwnd = page.Create(owner_);
  ASSERT_NE(hwnd, nullptr);
  Type(hwnd, ChannelGeneralPage::kIdName, u"Daily news");
  {
    // The selection's mutex is held only inside this block, so the second apply further down finds
    // it free.
    orvtest::HeldMutex held(kChannelsFilterMutex);
    ASSERT_TRUE(held.Held());
    EXPECT_TRUE(page.OnApply());
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            u"The channel was renamed, but whether the Today screen shows it could not be saved. Please check it in "
            u"the Today options.");
  // A warning box, not an error, because the rename still went through.
  EXPECT_EQ(boxes[0].type, static_cast<plat::UINT>(plat::MB_OK | plat::MB_ICONEXCLAMATION));
  {
    CSyncLock lock(GetChannelSet());
    EXPECT_NE(GetChannelSet()->FindByName(u"Daily news"), nullptr);
  }
  CTodayChannelFilter reader;
  CStringToStringMap entries;
  reader.GetEntries(entries);
  // The stored selection is not rewritten under the new name; the entry stays under "news".
  EXPECT_EQ(entries.count(u"Daily news"), 0u);
  EXPECT_EQ(entries[u"news"], u"0");

  // Renamed again with the selection free: it follows, and nothing is said.
  boxes.clear();
  Type(hwnd, ChannelGeneralPage::kIdName, u"News");
  EXPECT_TRUE(page.OnApply());
  EXPECT_TRUE(boxes.empty());
}

// A channel whose @type marks it as something other than a feed. The page shows its url property
// read-only, and any typing in that field is ignored on apply.
TEST_F(OptionsSheetTest, ScriptChannelsAddressIsReadOnlyAndNeverChanged) {
  AddChannel(u"script");
  {
    CSyncLock lock(GetChannelSet());
    IChannel* channel = GetChannelSet()->FindByName(u"script");
    // The url and @url properties are given different values, so the checks can show which one the
    // page displays and that neither is changed.
    channel->SetProperties({{u"@type", u"@Ridudo"}, {u"url", u"http://127.0.0.1:9/plugin.js"}, {u"@url", u"x"}});
  }
  ChannelGeneralPage page(u"script");
  plat::HWND hwnd = page.Create(owner_);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_FALSE(page.IsFeed());
  EXPECT_EQ(TextOf(hwnd, ChannelGeneralPage::kIdUrl), u"http://127.0.0.1:9/plugin.js");
  const auto style = static_cast<plat::DWORD>(
      plat::GetWindowLongW(plat::GetDlgItem(hwnd, ChannelGeneralPage::kIdUrl), plat::GWL_STYLE));
  EXPECT_NE(style & plat::ES_READONLY, 0u);
  Type(hwnd, ChannelGeneralPage::kIdUrl, u"http://127.0.0.1:9/elsewhere");
  ASSERT_TRUE(page.OnApply());
  CSyncLock lock(GetChannelSet());
  const CStringToStringMap& properties = GetChannelSet()->FindByName(u"script")->GetProperties();
  EXPECT_EQ(properties.at(u"url"), u"http://127.0.0.1:9/plugin.js");
  // Both properties keep the values set above, even though the apply ran with other text in the
  // field.
  EXPECT_EQ(properties.at(u"@url"), u"x");
}

TEST_F(OptionsSheetTest, NewAddressOfAFeedBeingUpdatedCancelsThatUpdate) {
  // Updates wait for a connection the test never gives: the channel's update stays queued.
  plat::ScriptedConnectionProvider::Script waiting;
  // A manual connection script never connects by itself, so the queued update stays waiting or
  // updating until something cancels it.
  waiting.manual = true;
  plat::SetConnectionProvider(std::make_shared<plat::ScriptedConnectionProvider>(waiting));
  IChannel* channel = AddChannel(u"news", 0, u"http://127.0.0.1:9/old.xml");
  ChannelGeneralPage page(u"news");
  plat::HWND hwnd = page.Create(owner_);
  ASSERT_NE(hwnd, nullptr);
  {
    CSyncLock lock(GetChannelSet());
    // The channel is queued while the page is already open; the apply below has to act on an
    // update that is already in progress.
    CUpdateManager::GetInstance()->UpdateChannel(channel);
  }
  const int before = CUpdateManager::GetInstance()->GetChannelStatus(u"news");
  EXPECT_TRUE(before == UQS_WAITING || before == UQS_UPDATING) << before;
  Type(hwnd, ChannelGeneralPage::kIdUrl, u"http://127.0.0.1:9/new.xml");
  ASSERT_TRUE(page.OnApply());
  const int after = CUpdateManager::GetInstance()->GetChannelStatus(u"news");
  // Applying a new address takes the channel out of the queue, and the new address is stored in
  // @url.
  EXPECT_NE(after, UQS_WAITING);
  EXPECT_NE(after, UQS_UPDATING);
  {
    CSyncLock lock(GetChannelSet());
    EXPECT_EQ(channel->GetProperties().at(u"@url"), u"http://127.0.0.1:9/new.xml");
  }
}

// Pages are created for a channel that is then removed before they apply. General refuses without
// a message; Cleaning still applies and writes only the defaults.
TEST_F(OptionsSheetTest, ChannelRemovedWhileOpenWritesOnlyTheDefaults) {
  AddChannel(u"gone");
  ChannelOptionsRecord own;
  own.articlesAgeLimit = 10;
  own.articlesCountLimit = 10;
  GiveOwnOptions(u"gone", own);
  ChannelGeneralPage general(u"gone");
  ChannelCleaningPage cleaning(u"gone");
  ASSERT_NE(general.Create(owner_), nullptr);
  plat::HWND clean = cleaning.Create(owner_);
  ASSERT_NE(clean, nullptr);
  Type(clean, ChannelCleaningPage::kIdAgeLimit, u"20");
  {
    CSyncLock lock(GetChannelSet());
    IChannel* channel = GetChannelSet()->FindByName(u"gone");
    // Taken out of used_ before being released, so the fixture's own list no longer holds the
    // removed channel.
    used_.erase(std::find(used_.begin(), used_.end(), channel));
    channel->Release(this, true);
    GetChannelSet()->RemoveChannel(u"gone");
  }
  boxes.clear();
  EXPECT_FALSE(general.OnApply()) << "refused";
  EXPECT_TRUE(boxes.empty()) << "silently";
  EXPECT_TRUE(cleaning.OnApply());
  // The stored default matches the in-memory default, which shows that the Cleaning page's apply
  // reached the defaults.
  EXPECT_EQ(Setting(u"DefaultArticlesAgeLimit"), static_cast<std::uint32_t>(GetChannelDefaultOptions().GetArticlesAgeLimit()));
  CSyncLock lock(GetChannelSet());
  EXPECT_EQ(GetChannelSet()->FindByName(u"gone"), nullptr);
}

// ---- Whole sheets -------------------------------------------------------------------------------

TEST_F(OptionsSheetTest, RenameAndCountLimitInOneApplyBothTakeEffect) {
  AddChannel(u"news");
  bool driven = false;
  // Runs inside the channel sheet's modal loop: it edits the General page, moves to page 2
  // (Cleaning), sets an own count limit of 5, and presses OK.
  WhenSheetRuns([&](plat::HWND sheet) {
    ASSERT_NE(sheet, nullptr);
    auto page = [&] {
      return reinterpret_cast<plat::HWND>(plat::SendMessageW(sheet, plat::PSM_GETCURRENTPAGEHWND, 0, 0));
    };
    Type(page(), ChannelGeneralPage::kIdName, u"Renamed");
    ASSERT_TRUE(plat::SendMessageW(sheet, plat::PSM_SETCURSEL, 2, 0));
    plat::HWND cleaning = page();
    // Each tap depends on the box's current state, so the end state holds whatever the page
    // started with.
    if (Checked(cleaning, ChannelCleaningPage::kIdUseDefaults)) Tap(cleaning, ChannelCleaningPage::kIdUseDefaults);
    if (!Checked(cleaning, ChannelCleaningPage::kIdCountEnabled)) Tap(cleaning, ChannelCleaningPage::kIdCountEnabled);
    Type(cleaning, ChannelCleaningPage::kIdCountLimit, u"5");
    driven = true;
    plat::SendMessageW(sheet, plat::PSM_PRESSBUTTON, plat::PSBTN_OK, 0);
  });
  // Run returns 1 when the sheet closes with OK. Both the rename and the limit must then be in
  // effect.
  EXPECT_EQ(ChannelPropertiesSheet::Run(owner_, u"news"), 1);
  EXPECT_TRUE(driven);
  CSyncLock lock(GetChannelSet());
  EXPECT_EQ(GetChannelSet()->FindByName(u"news"), nullptr);
  IChannel* renamed = GetChannelSet()->FindByName(u"Renamed");
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->GetOptions()->GetUseDefaultLimits(), 0);
  EXPECT_EQ(renamed->GetOptions()->GetArticlesCountLimitEnabled(), 1);
  EXPECT_EQ(renamed->GetOptions()->GetArticlesCountLimit(), 5);
}

// OK is pressed with an age of 1000. The sheet stays open on Cleaning, the rename typed on General
// is not applied, and Cancel then closes the sheet with 0.
TEST_F(OptionsSheetTest, RefusedPageKeepsTheSheetOpenAndNothingIsRenamed) {
  AddChannel(u"news");
  int attempts = 0;
  WhenSheetRuns([&](plat::HWND sheet) {
    auto page = [&] {
      return reinterpret_cast<plat::HWND>(plat::SendMessageW(sheet, plat::PSM_GETCURRENTPAGEHWND, 0, 0));
    };
    Type(page(), ChannelGeneralPage::kIdName, u"Renamed");
    plat::SendMessageW(sheet, plat::PSM_SETCURSEL, 2, 0);
    plat::HWND cleaning = page();
    if (Checked(cleaning, ChannelCleaningPage::kIdUseDefaults)) Tap(cleaning, ChannelCleaningPage::kIdUseDefaults);
    Type(cleaning, ChannelCleaningPage::kIdAgeLimit, u"1000");
    plat::SendMessageW(sheet, plat::PSM_PRESSBUTTON, plat::PSBTN_OK, 0);
    ++attempts;
    EXPECT_TRUE(plat::IsWindow(sheet)) << "still open";
    // The refusing page stays current, so the user sees the field that failed.
    EXPECT_EQ(page(), cleaning) << "on the refusing page";
    {
      CSyncLock lock(GetChannelSet());
      EXPECT_NE(GetChannelSet()->FindByName(u"news"), nullptr) << "nothing renamed yet";
    }
    plat::SendMessageW(sheet, plat::PSM_PRESSBUTTON, plat::PSBTN_CANCEL, 0);
  });
  // Cancel makes Run return 0, and the channel keeps its old name.
  EXPECT_EQ(ChannelPropertiesSheet::Run(owner_, u"news"), 0);
  EXPECT_EQ(attempts, 1);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes[0].text, u"Please enter an integer between 1 and 999.");
  CSyncLock lock(GetChannelSet());
  EXPECT_NE(GetChannelSet()->FindByName(u"news"), nullptr);
}

// The options sheet lists Network, an optional Content page, Updating and Cleaning. Content is
// expected only when GetContentPage returns a page.
TEST_F(OptionsSheetTest, OptionsSheetPagesInOrderWithCaptionTitlesAndHelp) {
  OptionsSheet sheet;
  std::vector<std::u16string> titles;
  for (SheetPage* page : sheet.GetPages()) titles.push_back(page->GetTitle());
  std::vector<std::u16string> expected{u"Network"};
  if (sheet.GetContentPage()) expected.push_back(u"Content");
  expected.insert(expected.end(), {u"Updating", u"Cleaning"});
  EXPECT_EQ(titles, expected);
  EXPECT_EQ(sheet.GetCaption(), u"Orv News Options");
  EXPECT_EQ(std::u16string(sheet.GetUpdatingPage().GetHelpTopic()), u"options_default_channel_update");
  ChannelPropertiesSheet channel(u"news");
  EXPECT_EQ(channel.GetCaption(), u"Channel Properties");
  EXPECT_EQ(std::u16string(channel.GetCleaningPage().GetHelpTopic()), u"channel_properties_cleaning");
  EXPECT_EQ(channel.GetGeneralPage().GetTitle(), u"General");
}

// Help asked on any page (the key's WM_HELP, its form reflected from one of
// the page's controls, and the sheet's help button) opens the help file at
// that page's own topic.
TEST_F(OptionsSheetTest, HelpOnEveryPageOpensThatPagesTopic) {
  AddChannel(u"news");
  orvtest::HelpRequests help;
  // On each page, help is asked three ways: WM_HELP, that message plus 0x2000 (the reflected form
  // from the header comment), and the sheet's help button. Each way should produce one reference.
  auto askOnEveryPage = [](plat::HWND sheet) {
    const int count = static_cast<int>(PropertySheet::GetRunning()->GetPages().size());
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(plat::SendMessageW(sheet, plat::PSM_SETCURSEL, static_cast<plat::WPARAM>(i), 0));
      auto page = reinterpret_cast<plat::HWND>(plat::SendMessageW(sheet, plat::PSM_GETCURRENTPAGEHWND, 0, 0));
      ASSERT_NE(page, nullptr);
      // Sent straight to the page; both forms must resolve to the page's own topic.
      for (plat::UINT message : {plat::WM_HELP, plat::UINT{0x2000 + plat::WM_HELP}})
        plat::SendMessageW(page, message, 0, 0);
      plat::SendMessageW(sheet, plat::PSM_PRESSBUTTON, plat::PSBTN_HELP, 0);
    }
    // Cancel ends the loop, so DoModal and Run return 0.
    plat::SendMessageW(sheet, plat::PSM_PRESSBUTTON, plat::PSBTN_CANCEL, 0);
  };
  std::vector<std::string> topics{"options_general"};
  {
    // A probe sheet is built only to learn whether a Content page exists; it is destroyed before
    // the real sheet opens.
    OptionsSheet probe;
    if (probe.GetContentPage()) topics.push_back("options_content");
  }
  topics.insert(topics.end(), {"options_default_channel_update", "options_default_channel_cleaning",
                               "channel_properties_general", "channel_properties_update",
                               "channel_properties_cleaning"});
  WhenSheetRuns(askOnEveryPage);
  OptionsSheet options;
  EXPECT_EQ(options.DoModal(owner_), 0);
  WhenSheetRuns(askOnEveryPage);
  EXPECT_EQ(ChannelPropertiesSheet::Run(owner_, u"news"), 0);
  std::vector<std::string> expected;
  // Three references per topic, in page order. For example, options_general expands to three
  // identical file:OrvNews.htm#options_general entries.
  for (const std::string& topic : topics) expected.insert(expected.end(), 3, "file:OrvNews.htm#" + topic);
  EXPECT_EQ(help.References(), expected);
}

TEST_F(OptionsSheetTest, NetworkPageWritesItsSwitches) {
  // Starting values of 0, 1 and 0, so one tap on each box must store the flipped 1, 0 and 1.
  GetGlobalOptions().SetUseFreeConnectionsOnly(0);
  GetGlobalOptions().SetRSSReportingAllowed(1);
  GetGlobalOptions().SetAutoUpdateWhenCradled(0);
  NetworkOptionsPage page;
  plat::HWND hwnd = page.Create(owner_);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(TextOf(hwnd, NetworkOptionsPage::kIdReporting), u"Anonymous Orv News channel rating (recommended)");
  Tap(hwnd, NetworkOptionsPage::kIdFreeConnectionsOnly);
  Tap(hwnd, NetworkOptionsPage::kIdReporting);
  Tap(hwnd, NetworkOptionsPage::kIdUpdateWhenCradled);
  ASSERT_TRUE(page.OnApply());
  EXPECT_EQ(Setting(u"UseFreeConnectionsOnly"), 1u);
  EXPECT_EQ(Setting(u"RSSReportingAllowed"), 0u);
  EXPECT_EQ(Setting(u"AutoUpdateWhenCradled"), 1u);
}

// ---- The main window's commands ------------------------------------------------------------

TEST_F(OptionsSheetTest, OptionsCommandWhileUpdatingAsksToStopFirst) {
  // The update never connects, so the manager stays busy when the command arrives.
  plat::ScriptedConnectionProvider::Script waiting;
  waiting.manual = true;
  plat::SetConnectionProvider(std::make_shared<plat::ScriptedConnectionProvider>(waiting));
  IChannel* channel = AddChannel(u"news");
  Open();
  {
    CSyncLock lock(GetChannelSet());
    CUpdateManager::GetInstance()->UpdateChannel(channel);
  }
  ASSERT_TRUE(Pump([] { return CUpdateManager::GetInstance()->IsUpdating(); }));
  boxes.clear();
  bool sheetShown = false;
  // sheetShown stays false whether the work never runs or runs with no sheet, so both outcomes
  // count as no sheet opened.
  WhenSheetRuns([&](plat::HWND sheet) {
    sheetShown = sheet != nullptr;
    if (sheet) plat::SendMessageW(sheet, plat::PSM_PRESSBUTTON, plat::PSBTN_CANCEL, 0);
  });
  Command(ID_OPTIONS);
  EXPECT_FALSE(sheetShown);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Please stop updating first.");
  // The icon bits must be the error icon, not the exclamation used for validation.
  EXPECT_EQ(boxes[0].type & 0xF0, static_cast<plat::UINT>(plat::MB_ICONERROR));
}

TEST_F(OptionsSheetTest, CommandsOpenTheSheetsOverTheMainWindow) {
  AddChannel(u"news");
  Open();
  // The caption of the sheet a command opens (empty: none opened); the sheet is cancelled.
  auto sheetOf = [&](int command) {
    std::u16string caption;
    WhenSheetRuns([&](plat::HWND sheet) {
      char16_t text[64] = {};
      plat::GetWindowTextW(sheet, text, 64);
      caption = text;
      plat::SendMessageW(sheet, plat::PSM_PRESSBUTTON, plat::PSBTN_CANCEL, 0);
    });
    Command(command);
    return caption;
  };
  EXPECT_EQ(sheetOf(ID_OPTIONS), u"Orv News Options");
  {
    CSyncLock lock(GetChannelSet());
    // The channel properties command acts on the current channel, so one is set first.
    GetDBViewState()->SetCurrentChannelName(u"news");
  }
  EXPECT_EQ(sheetOf(ID_CHANNEL_PROPERTIES), u"Channel Properties");
  // Both sheets are modal over the main window, and the main window must still exist after they
  // close.
  EXPECT_TRUE(plat::IsWindow(Hwnd()));
}

// ---- Pictures of every page ------------------------------------------------------------------

class OptionsSheetScreensTest : public OptionsSheetTest, public ::testing::WithParamInterface<int> {};

TEST_P(OptionsSheetScreensTest, EveryPageIsPainted) {
  // 240 switches to the small screen; 480 keeps the fixture's screen.
  const bool small = GetParam() == 240;
  if (small) UseScreen(240, 320, 96);
  AddChannel(u"news", 0, u"http://127.0.0.1:9/a-rather-long-feed-address/news.xml");
  std::filesystem::create_directories(ORV_APP_SHOTS);
  auto shoot = [&](const std::string& name) {
    // Captures every page of the running sheet to a file named after the sheet, the page index and
    // the screen width, then cancels the sheet.
    return [this, name](plat::HWND sheet) {
      const int count = static_cast<int>(PropertySheet::GetRunning()->GetPages().size());
      for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(plat::SendMessageW(sheet, plat::PSM_SETCURSEL, static_cast<plat::WPARAM>(i), 0));
        // Pumping lets the newly selected page finish its layout and paint before the capture.
        Pump();
        plat::UpdateWindow(sheet);
        const std::string file = std::string(ORV_APP_SHOTS) + "/" + name + "-" + std::to_string(i) + "-" +
                                 std::to_string(GetParam()) + ".png";
        EXPECT_TRUE(plat::SaveBitmapPng(plat::GetWindowSurfaceForTesting(sheet), file));
      }
      plat::SendMessageW(sheet, plat::PSM_PRESSBUTTON, plat::PSBTN_CANCEL, 0);
    };
  };
  // 24 enables the daily time picker, so the Updating pictures include it.
  GetGlobalOptions().SetAutoUpdate(24);
  WhenSheetRuns(shoot("options-sheet"));
  OptionsSheet options;
  EXPECT_EQ(options.DoModal(owner_), 0);
  WhenSheetRuns(shoot("channel-properties"));
  EXPECT_EQ(ChannelPropertiesSheet::Run(owner_, u"news"), 0);
}

// Runs the picture test once per screen width, 240 and 480.
INSTANTIATE_TEST_SUITE_P(Screens, OptionsSheetScreensTest, ::testing::Values(240, 480));

}  // namespace
}  // namespace apptest
