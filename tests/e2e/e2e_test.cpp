// Several copies of the program and kalvo-data as real processes on one data
// folder, each copy worked by its script (kalvo_copy), meeting the others
// through sync files.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "e2e/copies.h"

namespace kalvo::e2e {
namespace {

// Two copies start on one folder while kalvo-data loads the course into it;
// both frames work, and close, with nothing shown and the files sound.
TEST(TwoCopies, StartAndEndBesideTheDataTool) {
  DataFolder data;
  auto a = data.startCopy("a", "signal a-up\nawait b-up\nawait loaded\nnomessage\nquit\n");
  auto b = data.startCopy("b", "signal b-up\nawait a-up\nawait loaded\nnomessage\nquit\n");
  ASSERT_TRUE(data.awaitSignal("a-up"));
  ASSERT_TRUE(data.awaitSignal("b-up"));
  data.loadCourse();
  data.signal("loaded");
  const CopyResult ra = DataFolder::finish(*a), rb = DataFolder::finish(*b);
  EXPECT_TRUE(ra.run.exitedWith(0) && ra.scriptDone()) << ra.log();
  EXPECT_TRUE(rb.run.exitedWith(0) && rb.scriptDone()) << rb.log();
  std::string report;
  EXPECT_TRUE(data.filesSound(&report)) << report;
}

}  // namespace
}  // namespace kalvo::e2e
