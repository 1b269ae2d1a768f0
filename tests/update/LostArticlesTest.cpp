// Articles a channel lost with its headers (removed, cut short, damaged
// while the programs run) come back with the next whole read of the feed, or
// the next run of a script channel, as the user left them: read or unread.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Md5.h"
#include "tests/update/FeedTestSupport.h"
#include "tests/update/ScriptTestSupport.h"
#include "update/feed/RSSChannelJob.h"
#include "update/script/ChannelJob.h"

namespace {

namespace fs = std::filesystem;
using orvtest::LiveArticles;

// An RSS feed of items [0, count), each with a title and a body.
std::string MakeFeed(int count) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\"><channel><title>Lost</title>\n";
  for (int i = count - 1; i >= 0; --i) {
    const std::string n = std::to_string(i);
    xml += "<item><title>Item " + n + "</title><guid>item-" + n + "</guid><description>Body of item " + n +
           "</description><enclosure url=\"http://127.0.0.1:1/file-" + n + ".mp3\" type=\"audio/mpeg\"/></item>\n";
  }
  return xml + "</channel></rss>\n";
}

std::u16string ItemDigest(int i) { return GetMd5Hex(plat::Utf8ToUtf16("item-" + std::to_string(i))); }

class LostArticlesTest : public orvtest::FeedTest {
 protected:
  // Whether each of items [0, count) is read, as the channel shows it.
  std::vector<bool> ReadMarks(IChannel* channel, int count) {
    std::vector<bool> read;
    CSyncLock lock(GetChannelSet());
    channel->Acquire(this);
    for (int i = 0; i < count; ++i) {
      IArticle* article = channel->GetArticleSet()->FindById(ItemDigest(i));
      EXPECT_NE(article, nullptr) << "item " << i;
      read.push_back(article != nullptr && channel->IsArticleRead(article));
    }
    channel->Release(this, false);
    return read;
  }
};

TEST_F(LostArticlesTest, ReadMarksOfLostArticlesComeBackWithThem) {
  struct Loss {
    const char* what;
    void (*lose)(const std::string& headers);
  };
  const Loss losses[] = {
      {"headers removed", [](const std::string& headers) { fs::remove(headers); }},
      // Within the binaries' section: no article is left.
      {"headers cut short", [](const std::string& headers) { fs::resize_file(headers, 12); }},
      {"headers of another kind",
       [](const std::string& headers) {
         std::string bytes = orvtest::ReadHostFile(headers);
         bytes.replace(0, 4, "XXXX");
         orvtest::WriteHostFile(headers, bytes);
       }},
  };
  const std::vector<bool> marks = {true, true, false, false};
  int n = 0;
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.what);
    const std::string feed = "lost" + std::to_string(n) + ".xml";
    const std::u16string name = U("Lost" + std::to_string(n));
    ++n;
    orvtest::WriteHostFile(device_.FsRoot() + "/" + feed, MakeFeed(4));
    IChannel* channel = AddChannel(name, U("\\" + feed));
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(RunJob(channel));
    {
      CSyncLock lock(GetChannelSet());
      channel->Acquire(this);
      for (int i = 0; i < 4; ++i) {
        if (marks[static_cast<std::size_t>(i)]) channel->SetArticleRead(channel->GetArticleSet()->FindById(ItemDigest(i)), true);
      }
      channel->Release(this, false);
    }

    loss.lose(device_.FsRoot() + "/Content/" + plat::Utf16ToUtf8(name) + "/headers.bin");
    channel = Reload(name);
    EXPECT_EQ(LiveArticles(channel), 0);
    EXPECT_TRUE(channel->HasMissingArticleData());
    EXPECT_EQ(channel->GetUnreadCount(), 2) << "the marks of the lost articles were dropped";

    // The next update reads the feed whole and brings them back.
    ASSERT_TRUE(RunJob(channel));
    channel = Reload(name);
    EXPECT_FALSE(channel->HasMissingArticleData());
    EXPECT_EQ(LiveArticles(channel), 4);
    EXPECT_EQ(ReadMarks(channel, 4), marks);
    EXPECT_EQ(channel->GetUnreadCount(), 2);
    if (HasFailure()) break;
  }
}

// The same for a script channel, whose script gives no read state: an
// article it brings back, or stores again because its data record was lost,
// keeps the user's mark and gets its text back.
class LostScriptArticlesTest : public orvtest::ScriptChannelTest {
 protected:
  void Run(IChannel* channel) {
    std::unique_ptr<CChannelJob> job;
    {
      CSyncLock lock(GetChannelSet());
      job = std::make_unique<CChannelJob>(channel);
    }
    job->SetSession(session_.get());
    job->SetBudget(5000, 8 * 1024 * 1024);
    job->Run();
  }
  IChannel* Reload(const std::u16string& name) {
    CSyncLock lock(GetChannelSet());
    GetChannelSet()->RemoveAll();
    EXPECT_TRUE(GetChannelSet()->Open());
    return GetChannelSet()->FindByName(name);
  }
};

TEST_F(LostScriptArticlesTest, ReadMarksOfLostArticlesComeBackWithThem) {
  struct Loss {
    const char* what;
    const char* file;
    void (*lose)(const std::string& path);
    int articlesLeft;  // live articles a reload finds before the next run
  };
  const Loss losses[] = {
      {"headers removed", "headers.bin", [](const std::string& path) { fs::remove(path); }, 0},
      {"data removed", "data.bin", [](const std::string& path) { fs::remove(path); }, 4},
      {"data emptied", "data.bin", [](const std::string& path) { fs::resize_file(path, 0); }, 4},
      {"data index damaged", "dataidx.bin",
       [](const std::string& path) {
         std::string bytes = orvtest::ReadHostFile(path);
         for (std::size_t i = bytes.size() / 3; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
         orvtest::WriteHostFile(path, bytes);
       },
       4},
  };
  const std::vector<bool> marks = {true, false, true, false};
  int n = 0;
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.what);
    const std::u16string name = plat::Utf8ToUtf16("Scripted" + std::to_string(n));
    IChannel* channel = AddScriptChannel(
        name, WriteTemplate("items" + std::to_string(n++) + ".xml",
                            orvtest::MakeTemplate("for (var i = 0; i < 4; ++i) {"
                                                  " var a = new Article(); a.id = 'item-' + i;"
                                                  " a.header = 'Item ' + i; a.body = 'Body of item ' + i;"
                                                  " a.updated = '1'; channel.articles.push(a); }")));
    ASSERT_NE(channel, nullptr);
    Run(channel);
    ASSERT_EQ(ArticleCount(channel), 4);
    {
      CSyncLock lock(GetChannelSet());
      channel->Acquire(this);
      for (int i = 0; i < 4; ++i) {
        if (marks[static_cast<std::size_t>(i)]) channel->SetArticleRead(channel->GetArticleSet()->FindById(ItemDigest(i)), true);
      }
      channel->Release(this, false);
    }

    loss.lose(device_.FsRoot() + "/Content/" + plat::Utf16ToUtf8(name) + "/" + loss.file);
    channel = Reload(name);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(ArticleCount(channel), loss.articlesLeft);
    Run(channel);
    channel = Reload(name);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(ArticleCount(channel), 4);
    for (int i = 0; i < 4; ++i) {
      orvtest::StoredScriptArticle article = Article(channel, ItemDigest(i));
      EXPECT_EQ(article.read, marks[static_cast<std::size_t>(i)]) << "item " << i << ": the read mark was lost";
      EXPECT_EQ(article.properties[u"body"], plat::Utf8ToUtf16("Body of item " + std::to_string(i))) << "item " << i;
    }
    if (HasFailure()) break;
  }
}

}  // namespace
