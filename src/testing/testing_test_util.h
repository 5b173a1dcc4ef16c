// Test helpers of the testing folder: a temporary data directory with the
// managers initialised on it, and banks written through the data layer.
//
// Invariants:
//  1. A fixture owns its directory and removes it; managers are disposed
//     before that.
//  2. The complete banks hold items 1..10 of topics 1..5 in each bank. Their
//     right answers follow from topic and item (rightProbel, rightVerno,
//     rightOtvet), so a test can answer any question right or wrong.
//
// Thread rules: the calling thread's buffers and instances only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "dictionary/data_access.h"
#include "dictionary/data_access_test_util.h"
#include "shell/random_source.h"
#include "testing/sheet_logic.h"

namespace kalvo::testing::testutil {

using dictionary::Answer;
using dictionary::FileId;
using tablefile::Error;

inline constexpr const char* kDa = "\xE4\xE0";       // "да"
inline constexpr const char* kNet = "\xED\xE5\xF2";  // "нет"

inline std::array<uint8_t, 4> rightProbel(int topic, int item) {
  std::array<uint8_t, 4> r{};
  r[static_cast<size_t>((topic + item) % 4)] = 1;
  return r;
}
inline std::array<uint8_t, 4> rightOtvet(int topic, int item) {
  // Two right variants on odd items, one on even items.
  std::array<uint8_t, 4> r{};
  r[static_cast<size_t>(item % 4)] = 1;
  if (item % 2 == 1) r[static_cast<size_t>((item + 2) % 4)] = 1;
  (void)topic;
  return r;
}
inline const char* rightVerno(int topic, int item) { return (topic + item) % 2 == 0 ? kDa : kNet; }

inline std::string questionText(const char* kind, int topic, int item) {
  return std::string(kind) + " " + std::to_string(topic) + "." + std::to_string(item);
}
inline std::string variantText(const char* kind, int topic, int item, int v) {
  return std::string(kind) + " " + std::to_string(topic) + "." + std::to_string(item) + " v" +
         std::to_string(v);
}

// One question of each bank; text "" stores a blank question. The bank
// must be open.
inline void addProbel(int topic, int item, const std::string& text, std::array<uint8_t, 4> right) {
  dictionary::clearRecordBuffer(FileId::kProbel);
  auto& r = dictionary::probelRecord();
  r.numgr = static_cast<uint8_t>(topic);
  r.nump = static_cast<uint8_t>(item);
  char* v[4] = {r.otvet1, r.otvet2, r.otvet3, r.otvet4};
  for (int i = 0; i < 4; ++i) dictionary::setText(v[i], 100, variantText("P", topic, item, i + 1));
  r.otv1 = right[0];
  r.otv2 = right[1];
  r.otv3 = right[2];
  r.otv4 = right[3];
  dictionary::setMemoText(FileId::kProbel, text);
  ASSERT_EQ(dictionary::fileManager(FileId::kProbel).add(), Answer::kDone);
}
inline void addVerno(int topic, int item, const std::string& text, const char* right) {
  dictionary::clearRecordBuffer(FileId::kVerno);
  auto& r = dictionary::vernoRecord();
  r.numgr = static_cast<uint8_t>(topic);
  r.nump = static_cast<uint8_t>(item);
  dictionary::setText(r.otvet, 3, right);
  dictionary::setMemoText(FileId::kVerno, text);
  ASSERT_EQ(dictionary::fileManager(FileId::kVerno).add(), Answer::kDone);
}
inline void addOtvet(int topic, int item, const std::string& text, std::array<uint8_t, 4> right) {
  dictionary::clearRecordBuffer(FileId::kOtvet);
  auto& r = dictionary::otvetRecord();
  r.numgr = static_cast<uint8_t>(topic);
  r.nump = static_cast<uint8_t>(item);
  char* v[4] = {r.otvet1, r.otvet2, r.otvet3, r.otvet4};
  for (int i = 0; i < 4; ++i) dictionary::setText(v[i], 100, variantText("O", topic, item, i + 1));
  r.otv1 = right[0];
  r.otv2 = right[1];
  r.otv3 = right[2];
  r.otv4 = right[3];
  dictionary::setMemoText(FileId::kOtvet, text);
  ASSERT_EQ(dictionary::fileManager(FileId::kOtvet).add(), Answer::kDone);
}

// Banks with items 1..10 of topics 1..5; skip(kind, topic, item) leaves a
// question out. Items are stored in a scrambled order, as a teacher might
// have typed them.
template <typename Skip>
void fillBanks(Skip skip) {
  for (int t = 1; t <= 5; ++t)
    for (int k = 0; k < 10; ++k) {
      const int i = (k * 7) % 10 + 1;
      if (!skip(Kind::kProbel, t, i)) addProbel(t, i, questionText("P", t, i), rightProbel(t, i));
      if (!skip(Kind::kVerno, t, i)) addVerno(t, i, questionText("V", t, i), rightVerno(t, i));
      if (!skip(Kind::kOtvet, t, i)) addOtvet(t, i, questionText("O", t, i), rightOtvet(t, i));
    }
}
inline void fillBanks() {
  fillBanks([](Kind, int, int) { return false; });
}

class DataDirTest : public ::testing::Test {
 protected:
  DataDirTest() {
    char pattern[] = "/tmp/kalvo-testing-XXXXXX";
    dir_ = mkdtemp(pattern);
    presenter_.install();
    dictionary::initialiseManagers(dictionary::DataOptions{dir_, nullptr});
  }
  ~DataDirTest() override {
    dictionary::disposeManagers();
    presenter_.uninstall();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static dictionary::FileManager& fm(FileId f) { return dictionary::fileManager(f); }

  void openAll() {
    for (FileId f : {FileId::kProbel, FileId::kVerno, FileId::kOtvet, FileId::kUchenik})
      ASSERT_EQ(fm(f).open(), Error::kOk);
  }
  void closeAll() {
    for (FileId f : {FileId::kProbel, FileId::kVerno, FileId::kOtvet, FileId::kUchenik})
      ASSERT_EQ(fm(f).close(), Error::kOk);
  }

  static void addProbel(int topic, int item, const std::string& text, std::array<uint8_t, 4> right) {
    testutil::addProbel(topic, item, text, right);
  }
  static void addVerno(int topic, int item, const std::string& text, const char* right) {
    testutil::addVerno(topic, item, text, right);
  }
  static void addOtvet(int topic, int item, const std::string& text, std::array<uint8_t, 4> right) {
    testutil::addOtvet(topic, item, text, right);
  }
  template <typename Skip>
  void fillBanks(Skip skip) {
    testutil::fillBanks(skip);
  }
  void fillBanks() { testutil::fillBanks(); }

  std::string dir_;
  dictionary::testutil::RecordingPresenter presenter_;
};

// A sheet drawing from its own generator with a fixed seed.
struct SeededSheet {
  explicit SeededSheet(uint32_t seed)
      : logic([this](uint32_t lo, uint32_t hi) { return gen.integer(lo, hi); }) {
    gen.seed(seed);
  }
  shell::BaseGenerator gen;
  SheetLogic logic;
};

// The right answers of a turn whose codes are P, V, O.
inline TurnAnswers rightAnswers(const SheetLogic& s) {
  TurnAnswers a;
  a.probel = rightProbel(s.P() / 100, s.P() % 100);
  dictionary::setText(a.verno, 3, rightVerno(s.V() / 100, s.V() % 100));
  a.otvet = rightOtvet(s.O() / 100, s.O() % 100);
  return a;
}

}  // namespace kalvo::testing::testutil
