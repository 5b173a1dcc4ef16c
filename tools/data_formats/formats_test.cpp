#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_formats/csv.h"
#include "data_formats/gift.h"
#include "data_formats/jsonl.h"
#include "data_formats/question.h"

namespace kalvo::dataformats {
namespace {

Question question(long topic, long item, std::string text, std::vector<Variant> variants,
                  std::string answer = {}, long code = 0) {
  Question q;
  q.topic = topic;
  q.item = item;
  q.code = code;
  q.text = std::move(text);
  q.variants = std::move(variants);
  q.answer = std::move(answer);
  return q;
}

std::string describe(const ParseResult& r) {
  std::string s;
  for (const auto& p : r.problems) s += "line " + std::to_string(p.line) + ": " + p.message + "\n";
  return s;
}

// Banks whose texts exercise every escape and every place of an answer set.
std::vector<Question> sampleBank(Bank bank) {
  if (bank == Bank::kVerno) {
    return {question(1, 1, "Москва - столица России", {}, "да"),
            question(1, 2, "Дважды два: {пять} = 5 # ~ \\ конец", {}, "нет", 7),
            question(2, 1, "Две\nстроки", {}, "да"),
            question(0, 0, "", {}, "нет")};
  }
  std::vector<Question> qs = {
      question(1, 1, "Столица Франции - ___.", {{"Париж", true}, {"Лион", false}, {"Ницца", false}}),
      question(1, 2, "___ - столица Италии", {{"Рим", true}, {"Милан", false}}),
      question(1, 3, "Столица Испании ___", {{"Мадрид", true}, {"Барселона", false}}),
      question(2, 1, "Без пропуска: выберите {два} верных", {{"a=b", true}, {"c~d", true}, {"e:f", false}}),
      question(2, 2, "Три верных", {{"x", true}, {"y", true}, {"z", true}, {"w", false}}, {}, 12),
      question(2, 3, "Нет верных\nвторая строка", {{"p", false}, {"", false}, {"r", false}}),
      question(3, 1, "Без вариантов", {}),
  };
  return qs;
}

TEST(GiftTest, ReadsEachFormOfQuestion) {
  struct Case {
    const char* name;
    Bank bank;
    const char* text;
    Question expected;
  };
  const Case cases[] = {
      {"statement true", Bank::kVerno, "$CATEGORY: 3\n::7::Вода мокрая {T}\n", question(3, 7, "Вода мокрая", {}, "да")},
      {"statement long form", Bank::kVerno, "$CATEGORY: 3\n::7:: Лёд горячий\n{FALSE#нет}\n",
       question(3, 7, "Лёд горячий", {}, "нет")},
      {"one right variant", Bank::kOtvet, "$CATEGORY: 1\n::2::Выберите {=a ~b ~c}\n",
       question(1, 2, "Выберите", {{"a", true}, {"b", false}, {"c", false}})},
      {"weights", Bank::kOtvet, "$CATEGORY: 1\n::2::Q\n{~%50%a ~%50%b ~%-100%c ~d}",
       question(1, 2, "Q", {{"a", true}, {"b", true}, {"c", false}, {"d", false}})},
      {"feedback skipped", Bank::kOtvet, "$CATEGORY: 1\n::2::Q\n{=a#хорошо ~b#плохо}",
       question(1, 2, "Q", {{"a", true}, {"b", false}})},
      {"gap in the middle", Bank::kProbel, "$CATEGORY: 4\n::9::Столица {=Рим ~Милан} Италии",
       question(4, 9, "Столица ___ Италии", {{"Рим", true}, {"Милан", false}})},
      {"gap ends the line", Bank::kProbel, "$CATEGORY: 4\n::9::Столица Италии — {=Рим}",
       question(4, 9, "Столица Италии — ___", {{"Рим", true}})},
      {"set on its own line", Bank::kProbel, "$CATEGORY: 4\n::9::Столица Италии\n{=Рим}",
       question(4, 9, "Столица Италии", {{"Рим", true}})},
      {"category path, format marker, comment", Bank::kOtvet,
       "// a comment\n$CATEGORY: $course$/Тема/5\n\n::1::[plain]Q {=a}\n", question(5, 1, "Q", {{"a", true}})},
      {"code comment", Bank::kOtvet, "$CATEGORY: 5\n// code: 9\n::1::Q\n{=a}\n",
       question(5, 1, "Q", {{"a", true}}, {}, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = parseGift(c.bank, c.text);
    ASSERT_TRUE(r.problems.empty()) << describe(r);
    ASSERT_EQ(r.questions.size(), 1u);
    EXPECT_TRUE(r.questions[0].sameAs(c.expected))
        << "text [" << r.questions[0].text << "] topic " << r.questions[0].topic << " item "
        << r.questions[0].item << " variants " << r.questions[0].variants.size();
  }
}

TEST(GiftTest, ReportsBadQuestionsWithTheirLines) {
  struct Case {
    const char* name;
    Bank bank;
    const char* text;
    int line;
  };
  const Case cases[] = {
      {"no item name", Bank::kVerno, "$CATEGORY: 1\n\n::1::ok {T}\n\nНет имени {T}\n", 5},
      {"item not a number", Bank::kVerno, "$CATEGORY: 1\n::x::Q {T}\n", 2},
      {"no answer set", Bank::kOtvet, "$CATEGORY: 1\n::1::Q {=a}\n\n::2::Q\nстрока {=a}\n\n::3::R\n", 7},
      {"set not closed", Bank::kOtvet, "$CATEGORY: 1\n::1::Q {=a ~b\n", 2},
      {"statement without T or F", Bank::kVerno, "$CATEGORY: 1\n::1::Q {=a}\n", 2},
      {"true/false in a bank with variants", Bank::kProbel, "$CATEGORY: 1\n::1::Q {T}\n", 2},
      {"bad category", Bank::kVerno, "$CATEGORY: тема\n::1::Q {T}\n", 1},
      {"two answer sets", Bank::kOtvet, "$CATEGORY: 1\n::1::Q {=a} и {=b}\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = parseGift(c.bank, c.text);
    ASSERT_EQ(r.problems.size(), 1u) << describe(r);
    EXPECT_EQ(r.problems[0].line, c.line) << describe(r);
  }
}

TEST(FormatsTest, WriteThenReadGivesTheSameBank) {
  for (Bank bank : {Bank::kProbel, Bank::kVerno, Bank::kOtvet}) {
    SCOPED_TRACE(bankName(bank));
    const std::vector<Question> bankQuestions = sampleBank(bank);
    struct Format {
      const char* name;
      std::string (*write)(Bank, const std::vector<Question>&);
      ParseResult (*read)(Bank, std::string_view);
    };
    for (const Format& f : {Format{"gift", writeGift, parseGift}, Format{"jsonl", writeJsonLines, parseJsonLines}}) {
      SCOPED_TRACE(f.name);
      const std::string written = f.write(bank, bankQuestions);
      ParseResult r = f.read(bank, written);
      ASSERT_TRUE(r.problems.empty()) << describe(r) << written;
      ASSERT_EQ(r.questions.size(), bankQuestions.size()) << written;
      for (size_t i = 0; i < bankQuestions.size(); ++i) {
        EXPECT_TRUE(r.questions[i].sameAs(bankQuestions[i]))
            << "question " << i << ": [" << r.questions[i].text << "]\n" << written;
        EXPECT_GT(r.questions[i].line, 0);
      }
    }
  }
}

TEST(JsonLinesTest, ReportsBadLines) {
  const char* text =
      "{\"topic\":1,\"item\":1,\"question\":\"ok\",\"answer\":\"да\"}\n"
      "\n"
      "{\"topic\":1,\"item\":2,\"question\":\"q\"}\n"              // line 3: no answer
      "not json\n"                                                // line 4
      "{\"topic\":\"1\",\"item\":2,\"question\":\"q\",\"answer\":\"нет\"}\n"  // line 5
      "{\"topic\":1,\"item\":2,\"question\":\"q\",\"answer\":\"нет\",\"variants\":[]}\n";  // line 6
  ParseResult r = parseJsonLines(Bank::kVerno, text);
  ASSERT_EQ(r.questions.size(), 1u);
  std::vector<int> lines;
  for (const auto& p : r.problems) lines.push_back(p.line);
  EXPECT_EQ(lines, (std::vector<int>{3, 4, 5, 6})) << describe(r);
}

TEST(QuestionTest, ValidateAcceptsOnlyWhatTheFilesStore) {
  const std::string long1000(1000, 'x');
  const std::string long100(100, 'y');
  struct Case {
    const char* name;
    Bank bank;
    Question q;
    bool valid;
  };
  const Case cases[] = {
      {"plain statement", Bank::kVerno, question(9, 99, "Ёлка", {}, "нет"), true},
      {"topic 10", Bank::kVerno, question(10, 1, "q", {}, "да"), false},
      {"no topic", Bank::kVerno, question(-1, 1, "q", {}, "да"), false},
      {"item 100", Bank::kVerno, question(1, 100, "q", {}, "да"), false},
      {"code 256", Bank::kVerno, question(1, 1, "q", {}, "да", 256), false},
      {"answer with capital", Bank::kVerno, question(1, 1, "q", {}, "Да"), false},
      {"answer blank", Bank::kVerno, question(1, 1, "q", {}, ""), false},
      {"text of 1000", Bank::kProbel, question(1, 1, long1000, {}), true},
      {"text of 1001", Bank::kProbel, question(1, 1, long1000 + "z", {}), false},
      {"trailing spaces do not count", Bank::kProbel, question(1, 1, long1000 + "   ", {}), true},
      {"variant of 100", Bank::kOtvet, question(1, 1, "q", {{long100, true}}), true},
      {"variant of 101", Bank::kOtvet, question(1, 1, "q", {{long100 + "y", true}}), false},
      {"five variants", Bank::kOtvet, question(1, 1, "q", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}), false},
      {"variants in a statement", Bank::kVerno, question(1, 1, "q", {{"a"}}, "да"), false},
      {"answer in a choice", Bank::kOtvet, question(1, 1, "q", {}, "да"), false},
      {"quotes without an OEM form", Bank::kOtvet, question(1, 1, "«цитата»", {}), false},
      {"dash without an OEM form", Bank::kOtvet, question(1, 1, "а — б", {}), false},
      {"character without a code page form", Bank::kOtvet, question(1, 1, "q", {{"日本", false}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate(c.bank, c.q).empty(), c.valid);
  }
}

TEST(QuestionTest, RecordRoundTrip) {
  for (Bank bank : {Bank::kProbel, Bank::kVerno, Bank::kOtvet}) {
    SCOPED_TRACE(bankName(bank));
    for (const Question& q : sampleBank(bank)) {
      ASSERT_TRUE(validate(bank, q).empty()) << q.text;
      std::vector<char> record(dictionary::recordLength(bankFile(bank)));
      std::string memo;
      toRecord(bank, q, record.data(), &memo);
      Question back = fromRecord(bank, record.data(), memo + std::string(20, ' '));
      EXPECT_TRUE(back.sameAs(q)) << q.text;
    }
  }
  // The layouts differ: probel's code precedes the variants, otvet's follows.
  Question q = question(1, 2, "t", {{"v", true}}, {}, 5);
  std::vector<char> p(407), o(407);
  std::string memo;
  toRecord(Bank::kProbel, q, p.data(), &memo);
  toRecord(Bank::kOtvet, q, o.data(), &memo);
  EXPECT_EQ(p[2], 5);
  EXPECT_EQ(p[3], 'v');
  EXPECT_EQ(o[2], 'v');
  EXPECT_EQ(o[402], 5);
  EXPECT_EQ(p[403], 1);
  EXPECT_EQ(o[403], 1);
}

TEST(CsvTest, FieldsSurviveARow) {
  const std::vector<std::vector<std::string>> rows = {
      {"plain", "12", ""},
      {"a,b", "say \"hi\"", "two\nlines", " padded "},
      {"Иванов И.И.", "ПИ-21"},
  };
  for (const auto& fields : rows) {
    std::string row = csvRow(fields);
    ASSERT_EQ(row.substr(row.size() - 2), "\r\n");
    EXPECT_EQ(parseCsvRow(row.substr(0, row.size() - 2)), fields);
  }
  EXPECT_EQ(csvRow({"a,b", "c"}), "\"a,b\",c\r\n");
}

}  // namespace
}  // namespace kalvo::dataformats
