/*
 * Keeps one row per channel of a channel set, describing what the channel list shows for it, and
 * keeps those rows current from the set's data-bank events. The constructor subscribes to the set
 * and builds the rows under the set's lock. Rebuild refills every row through UpdateEntry, which
 * matches rows by channel name. OnDBEvent drops a row, refreshes one row or rebuilds all of them,
 * then tells the listeners. Row reads and changes take the filter's own lock.
 */
#include "database/ChannelsFilter.h"

#include "database/ChannelSet.h"

std::uint32_t ChannelListUpdateState(IChannel* channel) {
  const std::uint32_t status = channel->GetUpdateStatus();
  const auto* item = dynamic_cast<const CUpdateItem*>(channel);
  // A channel that is a CUpdateItem whose own state is US_FAILED reports US_FAILED, whatever its
  // combined status says; every other channel reports its combined status.
  return item != nullptr && item->GetOwnUpdateState() == US_FAILED ? static_cast<std::uint32_t>(US_FAILED) : status;
}

namespace {

ChannelInfo MakeRow(IChannel* channel) {
  ChannelInfo row;
  row.channel = channel;
  row.name = channel->GetName();
  row.imageFile = channel->GetThumbnailFile();
  const CStringToStringMap& properties = channel->GetProperties();
  const auto kind = properties.find(kPropType);
  // Without a type property, kind keeps its default value.
  if (kind != properties.end()) row.kind = kind->second;
  row.unreadCount = channel->GetUnreadCount();
  row.updateState = static_cast<std::int32_t>(ChannelListUpdateState(channel));
  return row;
}

}  // namespace

CChannelsFilter::CChannelsFilter(CChannelSet* channelSet) : channelSet_(channelSet) {
  if (channelSet_ == nullptr) return;
  CSyncLock lock(channelSet_, u"CChannelsFilter::CChannelsFilter");
  Subscribe(channelSet_);
  Rebuild();
}

CChannelsFilter::~CChannelsFilter() {
  if (channelSet_ == nullptr) return;
  CSyncLock lock(channelSet_, u"CChannelsFilter::~CChannelsFilter");
  Unsubscribe(channelSet_);
}

int CChannelsFilter::GetCount() {
  CSyncLock lock(this, u"CChannelsFilter::GetCount");
  return static_cast<int>(rows_.size());
}

int CChannelsFilter::FindByName(const std::u16string& name) {
  CSyncLock lock(this, u"CChannelsFilter::FindByName");
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

bool CChannelsFilter::GetEntry(int index, ChannelInfo& row) {
  CSyncLock lock(this, u"CChannelsFilter::GetEntry");
  if (index < 0 || index >= static_cast<int>(rows_.size())) return false;
  row = rows_[static_cast<std::size_t>(index)];
  return true;
}

int CChannelsFilter::UpdateEntry(IChannel* channel) {
  if (channel == nullptr) return -1;
  CSyncLock lock(this, u"CChannelsFilter::UpdateEntry");
  ChannelInfo row = MakeRow(channel);
  // Rows are matched by name, so two channels with the same name share one row, and the later one
  // overwrites it.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].name == row.name) {
      rows_[i] = std::move(row);
      return static_cast<int>(i);
    }
  }
  rows_.push_back(std::move(row));
  return static_cast<int>(rows_.size()) - 1;
}

void CChannelsFilter::Rebuild() {
  {
    CSyncLock lock(this, u"CChannelsFilter::Rebuild");
    // While this flag is set, index-change events are ignored in OnDBEvent, because the rebuild
    // already refreshes every row.
    rebuilding_ = 1;
    rows_.clear();
    if (channelSet_ != nullptr) {
      const int count = channelSet_->GetCount();
      for (int i = 0; i < count; ++i) UpdateEntry(channelSet_->GetAt(i));
    }
    rebuilding_ = 0;
  }
  // The listeners are called after the filter's lock is released.
  NotifyAll();
}

void CChannelsFilter::NotifyAll() {
  ForEachListener([](IChannelsFilterListener* listener) { listener->OnChannelsChanged(); });
}

void CChannelsFilter::NotifyRow(int index) {
  ForEachListener([index](IChannelsFilterListener* listener) { listener->OnChannelChanged(index); });
}

void CChannelsFilter::OnDBEvent(CDBEvent* record) {
  if (record != nullptr) {
    switch (record->type) {
      case DBE_CHANNEL_REMOVED: {
        bool removed = false;
        if (record->channel != nullptr) {
          CSyncLock lock(this, u"CChannelsFilter::OnDBEvent");
          const std::u16string& name = record->channel->GetName();
          for (auto it = rows_.begin(); it != rows_.end(); ++it) {
            if (it->name == name) {
              rows_.erase(it);
              removed = true;
              break;
            }
          }
        }
        // The notice goes out only when a row was actually erased, and only after the lock scope
        // above has ended.
        if (removed) NotifyAll();
        break;
      }
      case DBE_CHANNEL_AT_INDEX_CHANGED: {
        if (rebuilding_ != 0 || channelSet_ == nullptr) break;
        const int index = UpdateEntry(channelSet_->GetAt(record->index));
        // UpdateEntry gives -1 for a null channel, and then no row notice is sent.
        if (index >= 0) NotifyRow(index);
        break;
      }
      case DBE_CHANNEL_LIST_CHANGED:
        Rebuild();
        break;
      default:
        break;
    }
  }
  // The base handler runs for every record, including a null one.
  CDBEventListener::OnDBEvent(record);
}

CChannelsFilter* GetChannelsFilter() {
  // A function-local static, so it is built once, on the first call.
  static CChannelsFilter filter(GetChannelSet());
  return &filter;
}
