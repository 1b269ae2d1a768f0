// The test programs' main: GoogleTest's own, with the failures printed once
// more after the summary. A program that runs many cases prints so much that
// a log kept as its head and tail loses the lines that say why a case
// failed; the end of the log keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class FailuresAgainAtTheEnd : public ::testing::EmptyTestEventListener {
 public:
  // The case is noted at its start: GoogleTest holds its own lock while it
  // reports a result, so the result cannot ask it which case runs.
  void OnTestStart(const ::testing::TestInfo& info) override {
    current_ = std::string(info.test_suite_name()) + "." + info.name();
  }
  void OnTestEnd(const ::testing::TestInfo&) override { current_ = "(outside a case)"; }

  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    std::string text = current_ + "\n  ";
    text += result.file_name() ? result.file_name() : "(no file)";
    text += ":" + std::to_string(result.line_number()) + "\n";
    text += Clipped(result.message());
    failures_.push_back(std::move(text));
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    if (failures_.empty()) return;
    std::printf("\n[ FAILURES ] %zu, as they were reported%s:\n", failures_.size(),
                failures_.size() > kShown ? " (the first ones)" : "");
    for (std::size_t i = 0; i < failures_.size() && i < kShown; ++i) std::printf("%s\n", failures_[i].c_str());
    std::fflush(stdout);
  }

 private:
  static constexpr std::size_t kShown = 4;
  static constexpr std::size_t kLines = 30;

  // The first lines of a message: enough to say what failed and where.
  static std::string Clipped(const std::string& message) {
    std::string out;
    std::size_t lines = 0, at = 0;
    while (at < message.size() && lines < kLines) {
      std::size_t end = message.find('\n', at);
      if (end == std::string::npos) end = message.size();
      out += "  " + message.substr(at, std::min<std::size_t>(end - at, 300)) + "\n";
      at = end + 1;
      ++lines;
    }
    if (at < message.size()) out += "  (...)\n";
    return out;
  }

  std::string current_ = "(outside a case)";
  std::vector<std::string> failures_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailuresAgainAtTheEnd);
  return RUN_ALL_TESTS();
}
