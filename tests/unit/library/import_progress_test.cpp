/*
 * These tests check the progress events sent to the page while files are imported. A recording
 * shell stands in for the window: it supplies the picked paths and keeps the emitted events in
 * order. The reporter is first driven directly with a hand-moved clock, then through a real
 * import, where timing varies and only the shape of the sequence is fixed.
 */
#include "core/library/import_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/desktop.h"
#include "core/app/shell.h"
#include "tests/unit/support/audio_fixtures.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Answers the open dialog with fixed paths and records every event it is asked to emit.
class RecordingShell : public Shell {
 public:
  std::vector<std::string> answer;
  std::vector<std::pair<std::string, json>> events;

  void showMainWindow() override {}
  Result<std::vector<std::string>> openFiles(const std::string&, const std::vector<FileFilter>&) override {
    return answer;
  }
  void emitEvent(const std::string& name, const json& argument) override {
    events.emplace_back(name, argument);
  }

  std::vector<json> arguments() const {
    std::vector<json> out;
    for (const auto& [name, argument] : events) {
      // A wrong event name fails the test here, so callers need to compare only the arguments.
      EXPECT_EQ(name, "orlune:import");
      out.push_back(argument);
    }
    return out;
  }
};

json progress(int done, int total) { return json{{"done", done}, {"total", total}}; }

TEST(ImportProgressTest, ReportsTheStartThenFinishedFilesAtMostOncePerInterval) {
  RecordingShell shell;
  Clock::time_point time{};
  // The reporter reads the clock through this reference, so moving time forward needs no waiting.
  ImportProgress reporter(shell, 6, [&] { return time; });
  // Milliseconds that pass before each file is finished.
  for (const int elapsed : {100, 100, 60, 10, 300}) {
    // Files finish at 100, 200, 260, 270 and 570 ms. The third is reported 260 ms after the start,
    // the fourth comes 10 ms later and is held back, and the fifth comes 310 ms after the last
    // report.
    time += milliseconds(elapsed);
    reporter.fileDone();
  }
  time += milliseconds(1000);
  reporter.fileDone();  // the last file: the import's answer follows at once
  EXPECT_EQ(shell.arguments(), (std::vector<json>{progress(0, 6), progress(3, 6), progress(5, 6)}));
}

TEST(ImportProgressTest, NothingIsReportedWithoutFiles) {
  RecordingShell shell;
  ImportProgress reporter(shell, 0);
  EXPECT_TRUE(shell.events.empty());
}

TEST(ImportProgressTest, AnImportReportsItsFilesToThePage) {
  test::TempDir temp;
  Result<std::unique_ptr<Desktop>> opened = openLibrary(temp.file("library"));
  ASSERT_TRUE(opened.ok()) << opened.error.message;
  Desktop& desktop = *opened.value;
  RecordingShell shell;
  desktop.ctx = &shell;

  // A cancelled dialog says nothing.
  ASSERT_TRUE(desktop.Import().ok());
  EXPECT_TRUE(shell.events.empty());

  test::makeAudio(temp.file("one.wav"), "wav");
  // The missing file and the repeated one count as finished too, hence a total of 3.
  shell.answer = {temp.file("one.wav"), temp.file("missing.wav"), temp.file("one.wav")};
  const Result<ImportResult> result = desktop.Import();
  ASSERT_TRUE(result.ok()) << result.error.message;
  const std::vector<json> reports = shell.arguments();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), progress(0, 3));
  for (std::size_t i = 1; i < reports.size(); ++i) {
    // How many reports arrive depends on the speed of the disk, so the counts need only rise and
    // stay below the total.
    EXPECT_GT(reports[i]["done"], reports[i - 1]["done"]);
    EXPECT_LT(reports[i]["done"], 3);
  }
}

}  // namespace
}  // namespace orlune
