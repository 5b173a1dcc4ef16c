/*
 * Checks three small translations, each from a table of inputs and expected results: given names
 * into file and table names, access mode bytes into open options, and error codes into their
 * texts. The loops set a trace or print the input, so a failure names the row it came from. Only
 * the name test touches the disk, because the splitting depends on which directories exist.
 */
#include "tablefile/table_name.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tablefile/error.h"
#include "tablefile/table_file_list.h"

namespace kalvo::tablefile {
namespace {

TEST(TableName, SplitsFileAndTableNames) {
  const std::string dir = ::testing::TempDir() + "kalvo_name_dir";
  // The directory has to exist before the split: without it, the name ending in "\!x" would be cut
  // there and give table "X" instead of "UNNAMED".
  std::filesystem::create_directories(dir);
  struct Case {
    std::string given, file, table, reported;
  } cases[] = {
      {"VERNO", "VERNO.TPS", "UNNAMED", "VERNO.TPS"},
      {"data/verno", "data/verno.TPS", "UNNAMED", "data/verno.TPS"},
      {"base.dat\\!Results", "base.dat", "RESULTS", "base.dat\\!RESULTS"},
      {"base\\!unnamed", "base.TPS", "UNNAMED", "base.TPS"},
      {"base\\!", "base.TPS", "UNNAMED", "base.TPS"},
      {"dir.x/base", "dir.x/base.TPS", "UNNAMED", "dir.x/base.TPS"},
      // A "\!" after a directory belongs to the file name.
      {dir + "\\!x", dir + "\\!x.TPS", "UNNAMED", dir + "\\!x.TPS"},
      {dir + "\\!x\\!t", dir + "\\!x.TPS", "T", dir + "\\!x.TPS\\!T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    TableName n;
    ASSERT_EQ(splitTableName(c.given, &n), Error::kOk);
    EXPECT_EQ(n.fileName, c.file);
    EXPECT_EQ(n.tableName, c.table);
    EXPECT_EQ(n.reported(), c.reported);
  }
  // Both leave nothing for the file name: the first is empty, the second has only a table after
  // the separator.
  for (const char* bad : {"", "\\!T"}) {
    TableName n;
    EXPECT_EQ(splitTableName(bad, &n), Error::kInvalidFilename) << bad;
  }
}

// In these rows the low hex digit gives the access: 0 is read-only, 2 is read and write, 1 is
// refused. The high digit gives the sharing: 0 and 4 deny nothing, 2 denies writing, 1 and 3 are
// exclusive. So 0x12 is writable and exclusive.
TEST(TableName, DecodesAccessModes) {
  struct Case {
    uint8_t mode;
    Error error;
    bool readOnly;
    ShareMode share;
  } cases[] = {
      {0x42, Error::kOk, false, ShareMode::kDenyNone},
      {0x40, Error::kOk, true, ShareMode::kDenyNone},
      {0x02, Error::kOk, false, ShareMode::kDenyNone},
      {0x22, Error::kOk, false, ShareMode::kDenyWrite},
      {0x12, Error::kOk, false, ShareMode::kExclusive},
      {0x30, Error::kOk, true, ShareMode::kExclusive},
      {0x41, Error::kAccessDenied, false, ShareMode::kDenyNone},
      {0x01, Error::kAccessDenied, false, ShareMode::kDenyNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    TableFileOptions o;
    ASSERT_EQ(decodeAccessMode(c.mode, true, &o), c.error);
    // For a refused mode only the error counts; the last two columns of such a row are fillers.
    if (c.error != Error::kOk) continue;
    EXPECT_EQ(o.readOnly, c.readOnly);
    EXPECT_EQ(o.share, c.share);
    EXPECT_TRUE(o.create);
  }
}

// The row for 28 covers a code without a text of its own, which gets "Error" and its number.
TEST(ErrorText, GivesTheTextOfEveryCode) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {2, "File Not Found"},          {5, "Access Denied"},
      {8, "Insufficient Memory"},     {32, "File Is Already Locked"},
      {33, "Record Not Available"},   {35, "Record Not Found"},
      {36, "Invalid Data File"},      {37, "File Not Open"},
      {40, "Creates Duplicate Key"},  {43, "Record Is Already Held"},
      {45, "Invalid Filename"},       {47, "Invalid Record Declaration"},
      {48, "Unable To Log Transaction"}, {54, "No Create Attribute"},
      {75, "Invalid Field Type Descriptor"}, {76, "Invalid Index String"},
      {79, "Unsupported Data Type In File"}, {80, "Unsupported File Driver Function"},
      {89, "Record Changed By Another Station"}, {90, "File System Error"},
      {93, "BUILD Cancelled"},        {28, "Error 28"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorText(static_cast<Error>(c.code)), c.text) << c.code;
}

}  // namespace
}  // namespace kalvo::tablefile
