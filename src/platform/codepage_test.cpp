#include "platform/codepage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace kalvo::platform {
namespace {

std::string byteText(int b) { return std::string(1, static_cast<char>(b)); }

// Letters whose places in both pages are fixed: the capital and small
// Cyrillic alphabet and Ё/ё, with their UTF-8 forms.
TEST(CodePage, CyrillicLettersInEveryDirection) {
  struct Case {
    const char* name;
    uint8_t ansi;
    uint8_t oem;
    const char* utf8;
  };
  const Case cases[] = {
      {"А", 0xC0, 0x80, "\xD0\x90"}, {"Я", 0xDF, 0x9F, "\xD0\xAF"}, {"а", 0xE0, 0xA0, "\xD0\xB0"},
      {"п", 0xEF, 0xAF, "\xD0\xBF"}, {"р", 0xF0, 0xE0, "\xD1\x80"}, {"я", 0xFF, 0xEF, "\xD1\x8F"},
      {"Ё", 0xA8, 0xF0, "\xD0\x81"}, {"ё", 0xB8, 0xF1, "\xD1\x91"}, {"№", 0xB9, 0xFC, "\xE2\x84\x96"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ansiToOem(c.ansi), c.oem);
    EXPECT_EQ(oemToAnsi(c.oem), c.ansi);
    EXPECT_EQ(ansiToUtf8(byteText(c.ansi)), c.utf8);
    EXPECT_EQ(utf8ToAnsi(c.utf8), byteText(c.ansi));
  }
  // The whole alphabet in order: А..Я, а..п, р..я.
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ansiToOem(static_cast<uint8_t>(0xC0 + i)), 0x80 + i);
    EXPECT_EQ(ansiToOem(static_cast<uint8_t>(0xE0 + i)), i < 16 ? 0xA0 + i : 0xE0 + i - 16);
  }
}

TEST(CodePage, AsciiMapsToItself) {
  for (int b = 0; b < 0x80; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(ansiToOem(static_cast<uint8_t>(b)), b);
    EXPECT_EQ(oemToAnsi(static_cast<uint8_t>(b)), b);
    EXPECT_EQ(ansiToUtf8(byteText(b)), byteText(b));
    EXPECT_EQ(utf8ToAnsi(byteText(b)), byteText(b));
  }
}

// The buffer conversion passes over runs of ASCII a word at a time: every
// byte, at every place and length around a word, converts as it does alone.
TEST(CodePage, BufferConversionEqualsTheByteOne) {
  std::string text;
  for (int i = 0; i < 600; ++i) {
    // Runs of spaces and letters with high bytes between them.
    const int b = i % 37 == 0 ? 0x80 + (i * 7) % 128 : i % 53 < 30 ? ' ' : 'a' + i % 26;
    text += static_cast<char>(b);
  }
  for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
  for (size_t start : {0, 1, 3, 7, 8, 9}) {
    for (size_t len : {0, 1, 7, 8, 9, 15, 16, 17, 300, 855}) {
      SCOPED_TRACE(std::to_string(start) + "+" + std::to_string(len));
      std::string bytes = text.substr(start, len);
      std::string expected = bytes;
      for (char& c : expected) c = static_cast<char>(oemToAnsi(static_cast<uint8_t>(c)));
      oemToAnsi(bytes.data(), bytes.size());
      EXPECT_EQ(bytes, expected);
      bytes = text.substr(start, len);
      expected = bytes;
      for (char& c : expected) c = static_cast<char>(ansiToOem(static_cast<uint8_t>(c)));
      ansiToOem(bytes.data(), bytes.size());
      EXPECT_EQ(bytes, expected);
    }
  }
  // Every pair of bytes, at each place of an 8-byte step.
  for (size_t at = 0; at < 8; at += 2) {
    std::string bytes, oem, ansi;
    for (int first = 0x80; first < 0x100; ++first) {
      for (int second = 0; second < 0x100; ++second) {
        std::string step(8, 'x');
        step[at] = static_cast<char>(first);
        step[at + 1] = static_cast<char>(second);
        bytes += step;
      }
    }
    oem = ansi = bytes;
    ansiToOem(oem.data(), oem.size());
    oemToAnsi(ansi.data(), ansi.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      ASSERT_EQ(static_cast<uint8_t>(oem[i]), ansiToOem(static_cast<uint8_t>(bytes[i]))) << i;
      ASSERT_EQ(static_cast<uint8_t>(ansi[i]), oemToAnsi(static_cast<uint8_t>(bytes[i]))) << i;
    }
  }
}

TEST(CodePage, CharactersWithoutMappingBecomeQuestionMarks) {
  EXPECT_EQ(ansiToOem(0x98), '?');  // a byte of no character at all
  EXPECT_EQ(ansiToUtf8("a\x98z"), "a?z");
  EXPECT_EQ(ansiToOem(0x82), '?');  // low quotation mark: not in the OEM page
  EXPECT_EQ(oemToAnsi(0xB0), '?');  // shade block: not in the ANSI page
  EXPECT_EQ(utf8ToAnsi("\xE4\xB8\xAD"), "?");          // a CJK character
  EXPECT_EQ(utf8ToAnsi("x\xF0\x9F\x98\x80y"), "x?y");  // outside the BMP
  EXPECT_EQ(utf8ToAnsi("\xE2\x82\xAC"), "\x88");       // the euro sign is in the page
}

TEST(CodePage, InvalidUtf8BecomesQuestionMarksWithoutSwallowing) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string ansi;
  };
  const Case cases[] = {
      {"lone continuation", "\x80", "?"},
      {"truncated at end", "a\xD0", "a?"},
      {"truncated before ASCII", "\xE2\x82z", "?z"},
      {"truncated before a letter", "\xD0\xD0\x90", "?\xC0"},
      {"overlong two bytes", "\xC0\xAF", "??"},
      {"overlong three bytes", "\xE0\x80\xAF", "???"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"invalid lead", "\xFF\xFE", "??"},
      {"embedded zero", std::string("\xD0\x90\0\xD0\x90", 5), std::string("\xC0\0\xC0", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8ToAnsi(c.utf8), c.ansi);
  }
}

TEST(CodePage, RoundTripsOverEveryByte) {
  int ansiChars = 0;
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const uint8_t c = static_cast<uint8_t>(b);
    std::string utf8 = ansiToUtf8(byteText(b));
    if (utf8 != "?" || b == '?') {
      ++ansiChars;
      EXPECT_EQ(utf8ToAnsi(utf8), byteText(b));
    }
    if (ansiToOem(c) != '?' || b == '?') {
      EXPECT_EQ(oemToAnsi(ansiToOem(c)), c);
    }
    if (oemToAnsi(c) != '?' || b == '?') {
      EXPECT_EQ(ansiToOem(oemToAnsi(c)), c);
    }
  }
  EXPECT_EQ(ansiChars, 255);  // every byte but 0x98 is a character

  // The string and in-place forms agree with the byte form and keep length.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string oem = ansiToOem(all);
  ASSERT_EQ(oem.size(), all.size());
  std::string inPlace = all;
  ansiToOem(inPlace.data(), inPlace.size());
  EXPECT_EQ(inPlace, oem);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(static_cast<uint8_t>(oem[b]), ansiToOem(static_cast<uint8_t>(b)));
  std::string back = oemToAnsi(oem);
  oemToAnsi(oem.data(), oem.size());
  EXPECT_EQ(back, oem);
  const std::string sentence = "Привет, мир! Ёж № 5";  // UTF-8 source text
  EXPECT_EQ(utf8ToAnsi(sentence).size(), 19u);
  EXPECT_EQ(ansiToUtf8(utf8ToAnsi(sentence)), sentence);
}

// Runs in a child process started by OemPageComesFromTheEnvironment, where
// KALVO_EXPECT_OEM gives the page the child must have chosen.
TEST(CodePage, PageInForce) {
  const char* expected = std::getenv("KALVO_EXPECT_OEM");
  if (expected == nullptr) {
    if (std::getenv("KALVO_OEM_CODEPAGE") != nullptr) GTEST_SKIP() << "page set from outside";
    expected = "866";
  }
  EXPECT_EQ(oemCodePage(), std::atoi(expected));
  const char* cyrillic = std::getenv("KALVO_EXPECT_CYRILLIC");
  if (cyrillic != nullptr) {
    EXPECT_EQ(ansiToOem(0xC0) != '?', *cyrillic == '1');
  }
  for (int b = 0; b < 256; ++b) {
    const uint8_t c = static_cast<uint8_t>(b);
    if (ansiToOem(c) != '?' || b == '?') {
      EXPECT_EQ(oemToAnsi(ansiToOem(c)), c) << b;
    }
  }
}

int runPageInForce(const std::string& setting, const std::string& expected, bool cyrillic) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("KALVO_OEM_CODEPAGE=", 0) != 0 && entry.rfind("KALVO_EXPECT_", 0) != 0 &&
        entry.rfind("GTEST_", 0) != 0) {
      env.push_back(entry);
    }
  }
  env.push_back("KALVO_OEM_CODEPAGE=" + setting);
  env.push_back("KALVO_EXPECT_OEM=" + expected);
  env.push_back(std::string("KALVO_EXPECT_CYRILLIC=") + (cyrillic ? "1" : "0"));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=CodePage.PageInForce";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t quiet;  // the child's report is its exit status
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&quiet);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CodePage, OemPageComesFromTheEnvironment) {
  struct Case {
    const char* setting;
    const char* expected;
    bool cyrillic;
  };
  const Case cases[] = {
      {"866", "866", true},  {"855", "855", true}, {"437", "437", false},
      {"", "866", true},     {"abc", "866", true}, {"866x", "866", true},
      {"99999", "866", true}, {"-5", "866", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(runPageInForce(c.setting, c.expected, c.cyrillic), 0);
  }
}

}  // namespace
}  // namespace kalvo::platform
