// The tool's bulk text conversions against the platform's own, over every
// byte, every sequence of two bytes and every one of three, and the JSON
// strings against the JSON library's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data_formats/ansi_text.h"
#include "platform/codepage.h"

namespace kalvo::dataformats {
namespace {

// What the platform's conversions say of utf8: its Windows-1251 form, and
// whether it survives the trip to the files and back.
bool platformStorable(const std::string& utf8, std::string* ansi) {
  *ansi = platform::utf8ToAnsi(utf8);
  return platform::ansiToUtf8(*ansi) == utf8 && platform::oemToAnsi(platform::ansiToOem(*ansi)) == *ansi;
}

void expectSameAsPlatform(const std::string& utf8) {
  SCOPED_TRACE(::testing::PrintToString(std::vector<unsigned char>(utf8.begin(), utf8.end())));
  EXPECT_EQ(utf8ToAnsi(utf8), platform::utf8ToAnsi(utf8));
  std::string expected, got;
  const bool storable = platformStorable(utf8, &expected);
  bool control = false;
  ASSERT_EQ(storableAnsi(utf8, &got, &control), storable);
  if (storable) {
    EXPECT_EQ(got, expected);
    bool anyControl = false;
    for (const unsigned char c : utf8) anyControl = anyControl || c < 0x20 || c == 0x7F;
    EXPECT_EQ(control, anyControl);
  }
}

TEST(AnsiTextTest, SameAsThePlatformOnEverySequence) {
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.emplace_back(1, static_cast<char>(a));
    for (int b = 0; b < 256; ++b) {
      inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
      if (a >= 0xE0 && a <= 0xEF && b >= 0x80 && b <= 0xBF) {
        for (int c = 0x7F; c <= 0xC0; ++c) inputs.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
      }
    }
  }
  // Four-byte characters, cut sequences, overlong forms and surrogates
  // amid text that converts.
  for (const char* s : {"\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xF0\x9F\x98", "\xE2\x82", "\xD0",
                        "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x90\x90", "\xED\xA0\x80",
                        "\xF5\x80\x80\x80", "\x80\xBF"}) {
    inputs.push_back(s);
    inputs.push_back(std::string("Тема ") + s + " конец");
  }
  inputs.push_back("Множество, не содержащее ни одного элемента, называется ___ множеством. №5 — «ёж»");
  // Runs of ASCII long enough to be taken eight bytes at a time, with a
  // control character (or its neighbours) at every place of such a block,
  // and runs of Cyrillic ending in each kind of byte.
  for (const char odd : {'\x00', '\x01', '\x1F', '\x20', '\x7E', '\x7F'}) {
    for (size_t at = 0; at < 20; ++at) {
      std::string s(20, 'a');
      s[at] = odd;
      inputs.push_back(s);
      inputs.push_back("Ёж" + s + "ёж");
    }
  }
  for (const char* tail : {"", "a", "\xD0", "\xD0\x7F", "\xE2\x84\x96", "\xE2\x80\x94", "\xC3\xA9"}) {
    inputs.push_back(std::string("абвгдеёжзийклмнопрстуфхцчшщъыьэюя") + tail);
  }
  for (const std::string& utf8 : inputs) expectSameAsPlatform(utf8);
}

TEST(AnsiTextTest, Utf8AndJsonOfEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    all += one;
    std::string got = "x";
    appendUtf8(one, &got);
    EXPECT_EQ(got, "x" + platform::ansiToUtf8(one)) << b;
    got = "x";
    appendJsonString(one, &got);
    EXPECT_EQ(got, "x" + nlohmann::json(platform::ansiToUtf8(one)).dump()) << b;
  }
  const std::string texts[] = {all, "", "  trailing kept  ", "\"q\" \\ \x01\x1F\x7F \xC0\xFF\x98"};
  for (const std::string& ansi : texts) {
    EXPECT_EQ(ansiToUtf8(ansi), platform::ansiToUtf8(ansi));
    std::string json;
    appendJsonString(ansi, &json);
    EXPECT_EQ(json, nlohmann::json(platform::ansiToUtf8(ansi)).dump());
  }
}

// writeJsonString from either page against the JSON library's string of
// the text's UTF-8, in a buffer of exactly the room it asks for (so that the
// sanitizer build sees a write past it), and appendUtf8 from either page
// against the platform's: every pair of bytes, at even and odd places, and
// longer texts of Cyrillic, escapes and characters of three bytes.
TEST(AnsiTextTest, JsonAndUtf8FromEitherPage) {
  const auto written = [](std::string_view text, TextPage page) {
    std::vector<char> room(jsonStringRoom(text.size()));
    const char* const end = writeJsonString(text, page, room.data());
    return std::string(room.data(), static_cast<size_t>(end - room.data()));
  };
  const auto expectSame = [&](const std::string& text) {
    const std::string ansi = nlohmann::json(platform::ansiToUtf8(text)).dump();
    const std::string fromOem = nlohmann::json(platform::ansiToUtf8(platform::oemToAnsi(text))).dump();
    EXPECT_EQ(written(text, TextPage::kAnsi), ansi) << ::testing::PrintToString(text);
    EXPECT_EQ(written(text, TextPage::kOem), fromOem) << ::testing::PrintToString(text);
    std::string utf8 = "x", utf8FromOem = "x";
    appendUtf8(text, TextPage::kAnsi, &utf8);
    appendUtf8(text, TextPage::kOem, &utf8FromOem);
    EXPECT_EQ(utf8, "x" + platform::ansiToUtf8(text));
    EXPECT_EQ(utf8FromOem, "x" + platform::ansiToUtf8(platform::oemToAnsi(text)));
  };
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string pair = {static_cast<char>(first), static_cast<char>(second)};
      expectSame(pair);
      if (second % 17 == 0) expectSame("a" + pair + "bc");
    }
  }
  std::string all;
  for (int b = 255; b >= 0; --b) all += static_cast<char>(b);
  const std::string cyrillic = platform::utf8ToAnsi("Съешь же ещё этих мягких французских булок");
  for (const std::string& text : {all, cyrillic, cyrillic + "\x01\x88\xB9\x97\"\\", std::string("\x01\x01\x01\x01\x97\x97")}) {
    for (size_t cut = 0; cut <= 5 && cut <= text.size(); ++cut) expectSame(text.substr(cut));
  }
}

}  // namespace
}  // namespace kalvo::dataformats
