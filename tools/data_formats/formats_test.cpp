/*
 * Checks the question formats (GIFT, XML, JSON lines, Aiken), CSV rows and the fixed-length bank
 * records by feeding them literal texts and built questions. Many tests walk a table of cases,
 * traced by name, and compare what a parser returns in its three lists: questions, problems and
 * unsupported kinds. The round-trip tests share one set of sample banks, so a question added there
 * runs through three writers and their parsers, the validator and both ways of making a record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_formats/aiken.h"
#include "data_formats/csv.h"
#include "data_formats/gift.h"
#include "data_formats/html_text.h"
#include "data_formats/jsonl.h"
#include "data_formats/question.h"
#include "data_formats/xml_format.h"

namespace kalvo::dataformats {
namespace {

// Builds a question from the fields that the tests compare. The others, such as name, form and
// line, keep the defaults of Question, so a test that needs one sets it afterwards. code comes
// after answer, so a choice question with a code passes {} for the answer first.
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

// Joins the problems into one text for assertion messages, so that a failed parse shows each line
// number with the parser's own words.
std::string describe(const ParseResult& r) {
  std::string s;
  for (const auto& p : r.problems) s += "line " + std::to_string(p.line) + ": " + p.message + "\n";
  return s;
}

// Banks whose texts exercise every escape and every place of an answer set.
std::vector<Question> sampleBank(Bank bank) {
  // Statements carry an answer and no variants; the questions further down carry variants and an
  // empty answer, and serve both other banks. The statement texts hold GIFT's own marks, HTML
  // entities and ]]>, which would end a CDATA section, as well as double blanks, line breaks and
  // an empty text under topic 0, item 0.
  if (bank == Bank::kVerno) {
    return {question(1, 1, "Москва - столица России", {}, "да"),
            question(1, 2, "Дважды два: {пять} = 5 # ~ \\ конец <b>&amp;</b> ]]>", {}, "нет", 7),
            question(1, 3, "два  пробела\n  и отступ", {}, "да"),
            question(1, 4, "[plain] метка в тексте", {}, "нет"),
            question(2, 1, "Две\nстроки", {}, "да"),
            question(0, 0, "", {}, "нет")};
  }
  // The gap occurs at the start, before a full stop, at the end, twice in one text and not at all.
  // The answer sets range from no variants, through one, to several right or none right, with an
  // empty variant among them. Variants such as %50% look like GIFT weights, yet their marks must
  // come back as given here, not as the text suggests.
  std::vector<Question> qs = {
      question(1, 1, "Столица Франции - ___.", {{"Париж", true}, {"Лион", false}, {"Ницца", false}}),
      question(1, 2, "___ - столица Италии", {{"Рим", true}, {"Милан", false}}),
      question(1, 3, "Столица Испании ___", {{"Мадрид", true}, {"Барселона", false}}),
      question(2, 1, "Без пропуска: выберите {два} верных", {{"a=b", true}, {"c~d", true}, {"e:f", false}}),
      question(2, 2, "Три верных", {{"x", true}, {"y", true}, {"z", true}, {"w", false}}, {}, 12),
      question(2, 3, "Нет верных\nвторая строка", {{"p", false}, {"", false}, {"r", false}}),
      question(3, 1, "Без вариантов", {}),
      question(3, 2, "Один вариант, верный", {{"один", true}}),
      question(3, 3, "Пропуск ___ и ещё ___", {{"раз", false}, {"два", true}}),
      question(3, 4, "[a] не метка формата", {{"%5% не вес", false}, {"%50%", true}}),
      question(3, 5, "[html]<b>как есть</b>", {{"%1%", true}, {"%2%", true}}),
  };
  return qs;
}

TEST(GiftTest, ReadsEachFormOfQuestion) {
  // Each case is a whole GIFT text with one question in it. In expected, a topic or item of -1
  // means that the text gives no number; form and questionName stand beside it because question()
  // does not set them.
  struct Case {
    const char* name;
    Bank bank;
    const char* text;
    Question expected;
    Form form;
    const char* questionName;
  };
  // Which variants are right depends on the whole set: in ~%50%a ~%50%b ~%-100%c ~d there is no
  // full answer, so the positive weights a and b are right, but beside =a the 50 of b is not. A
  // set inside the text leaves ___ in its place, while a text with its own _____ keeps that. A set
  // that merely ends the line makes a plain choice question, unless a kalvo comment above it says
  // that the gap is at the end.
  const Case cases[] = {
      {"statement true", Bank::kVerno, "$CATEGORY: 3\n::7::Вода мокрая {T}\n", question(3, 7, "Вода мокрая", {}, "да"),
       Form::kStatement, "7"},
      {"statement long form, feedback", Bank::kVerno, "$CATEGORY: 3\n::7:: Лёд горячий\n{FALSE#нет#да}\n",
       question(3, 7, "Лёд горячий", {}, "нет"), Form::kStatement, "7"},
      {"one right variant", Bank::kOtvet, "$CATEGORY: 1\n::2::Выберите {=a ~b ~c}\n",
       question(1, 2, "Выберите", {{"a", true}, {"b", false}, {"c", false}}), Form::kChoice, "2"},
      {"weights without a full answer", Bank::kOtvet, "$CATEGORY: 1\n::2::Q\n{~%50%a ~%50%b ~%-100%c ~d}",
       question(1, 2, "Q", {{"a", true}, {"b", true}, {"c", false}, {"d", false}}), Form::kChoice, "2"},
      {"partial weight beside a full answer is not right", Bank::kOtvet, "$CATEGORY: 1\n::2::Q\n{=a ~%50%b ~c}",
       question(1, 2, "Q", {{"a", true}, {"b", false}, {"c", false}}), Form::kChoice, "2"},
      {"feedback skipped", Bank::kOtvet, "$CATEGORY: 1\n::2::Q\n{=a#хорошо ~b#плохо ####в целом}",
       question(1, 2, "Q", {{"a", true}, {"b", false}}), Form::kChoice, "2"},
      {"gap in the middle", Bank::kProbel, "$CATEGORY: 4\n::9::Столица {=Рим ~Милан} Италии",
       question(4, 9, "Столица ___ Италии", {{"Рим", true}, {"Милан", false}}), Form::kMissingWord, "9"},
      {"gap held by the text", Bank::kProbel, "::Пропуск::Столица _____ Италии{\n\t=Рим\n\t~Милан\n}",
       question(-1, -1, "Столица _____ Италии", {{"Рим", true}, {"Милан", false}}), Form::kMissingWord, "Пропуск"},
      {"kalvo's gap at the end", Bank::kProbel, "$CATEGORY: 4\n// kalvo: gap at the end\n::9::Столица - {=Рим ~Милан}",
       question(4, 9, "Столица - ___", {{"Рим", true}, {"Милан", false}}), Form::kStored, "9"},
      {"kalvo's gap-fill without a gap", Bank::kProbel, "$CATEGORY: 4\n// kalvo: no gap\n::9::Столица\n{=Рим ~Милан}",
       question(4, 9, "Столица", {{"Рим", true}, {"Милан", false}}), Form::kStored, "9"},
      {"set ending a line, from a platform", Bank::kProbel, "$CATEGORY: 4\n::9::Столица - {=Рим ~Милан}",
       question(4, 9, "Столица -", {{"Рим", true}, {"Милан", false}}), Form::kChoice, "9"},
      {"category path, format marker, comment", Bank::kOtvet,
       "// a comment\n$CATEGORY: $course$/Тема/5\n\n::1::[plain]Q {=a ~b}\n",
       question(5, 1, "Q", {{"a", true}, {"b", false}}), Form::kChoice, "1"},
      {"category with words, no name", Bank::kOtvet, "$CATEGORY: $course$/top/Информатика/Тема 3\nQ {=a ~b}\n",
       question(3, -1, "Q", {{"a", true}, {"b", false}}), Form::kChoice, ""},
      {"name of words", Bank::kVerno, "::Столица России::Москва - столица {TRUE}",
       question(-1, -1, "Москва - столица", {}, "да"), Form::kStatement, "Столица России"},
      {"html reduced", Bank::kOtvet,
       "::В::[html]<p>Какой язык <b>компилируемый</b>?</p><p>Один&nbsp;ответ &amp; всё</p>{\n"
       "\t=<p>C++</p>#<p>Да</p>\n\t~<p>Python &lt;3</p>\n}",
       question(-1, -1, "Какой язык компилируемый?\nОдин ответ & всё", {{"C++", true}, {"Python <3", false}}),
       Form::kChoice, "В"},
      {"arrows in a choice", Bank::kOtvet, "$CATEGORY: 2\n::2::Тавтология?\n{=A -> (B -> A) ~A -> НЕ A}",
       question(2, 2, "Тавтология?", {{"A -> (B -> A)", true}, {"A -> НЕ A", false}}), Form::kChoice, "2"},
      {"code comment", Bank::kOtvet, "$CATEGORY: 5\n// code: 9\n::1::Q\n{=a ~b}\n",
       question(5, 1, "Q", {{"a", true}, {"b", false}}, {}, 9), Form::kChoice, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = parseGift(c.bank, c.text);
    // Nothing may land in the other two lists, and the size check stops the test before
    // questions[0] is read from an empty list. The text after << is built only on failure, so
    // unsupported[0] is read only when it exists.
    ASSERT_TRUE(r.problems.empty()) << describe(r);
    ASSERT_TRUE(r.unsupported.empty()) << r.unsupported[0].message;
    ASSERT_EQ(r.questions.size(), 1u);
    // The table is const, so its -1 entries are turned into kNoNumber in a copy.
    Question expected = c.expected;
    if (expected.topic == -1) expected.topic = kNoNumber;
    if (expected.item == -1) expected.item = kNoNumber;
    const Question& q = r.questions[0];
    EXPECT_TRUE(q.sameAs(expected)) << "text [" << q.text << "] topic " << q.topic << " item " << q.item
                                    << " variants " << q.variants.size();
    // expected never had its form or name set, so these two are compared apart from sameAs().
    EXPECT_EQ(q.form, c.form);
    EXPECT_EQ(q.name, c.questionName);
  }
}

// What a platform writes that kalvo cannot hold is set aside with its kind;
// what it cannot read at all is a problem; each with the line where the
// question starts.
TEST(GiftTest, SetsAsideOtherKindsAndReportsBadQuestions) {
  struct Case {
    const char* name;
    Bank bank;
    const char* text;
    int line;
    const char* kind;  // nullptr: a problem, not a kind
  };
  const Case cases[] = {
      {"short answer", Bank::kOtvet, "$CATEGORY: 1\n\n::1::ok {=a ~b}\n\n::2::Столица\n{=Париж =париж}\n", 5,
       "short-answer"},
      {"short answer of one", Bank::kProbel, "::Q::Столица - {=Рим}", 1, "short-answer"},
      {"numerical", Bank::kOtvet, "::Q::Пи {#3.14:0.01}", 1, "numerical"},
      {"matching", Bank::kOtvet, "::Q::Пары {\n=a -> 1\n=b -> 2\n}", 1, "matching"},
      {"essay", Bank::kOtvet, "::Q::Напишите эссе{}", 1, "essay"},
      {"description", Bank::kVerno, "::1::ok {T}\n\n::Q::Только текст\nбез ответа\n", 3, "description"},
      {"set not closed", Bank::kOtvet, "$CATEGORY: 1\n::1::Q {=a ~b\n", 2, nullptr},
      {"name not closed", Bank::kVerno, "::1 Q {T}\n", 1, nullptr},
      {"answers without markers", Bank::kOtvet, "::1::Q {a b}\n", 1, nullptr},
      {"two answer sets", Bank::kOtvet, "$CATEGORY: 1\n::1::Q {=a ~c} и {=b ~c}\n", 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = parseGift(c.bank, c.text);
    // An input must land in one of the two lists and leave the other empty. The list of questions
    // is not compared, as some inputs also hold a good question before the bad one.
    if (c.kind == nullptr) {
      ASSERT_EQ(r.problems.size(), 1u) << describe(r);
      EXPECT_EQ(r.problems[0].line, c.line) << describe(r);
      EXPECT_TRUE(r.unsupported.empty());
    } else {
      ASSERT_TRUE(r.problems.empty()) << describe(r);
      ASSERT_EQ(r.unsupported.size(), 1u);
      EXPECT_EQ(r.unsupported[0].line, c.line);
      EXPECT_NE(r.unsupported[0].message.find(c.kind), std::string::npos) << r.unsupported[0].message;
    }
  }
}

// Which bank takes which kind, and the choice questions kalvo cannot hold.
TEST(QuestionTest, UnsupportedKinds) {
  const std::vector<Variant> two = {{"a", true}, {"b", false}};
  // A variant written without its mark is not a right one, so five has one right choice and
  // noneRight has none. This keeps the two refusals apart: five can fail only for its count.
  const std::vector<Variant> five = {{"a", true}, {"b"}, {"c"}, {"d"}, {"e"}};
  const std::vector<Variant> noneRight = {{"a"}, {"b"}};
  struct Case {
    Bank bank;
    Form form;
    std::vector<Variant> variants;
    const char* kind;  // "" when the bank takes it
  };
  // Each form has its own bank, and within that bank a choice is still refused for more than 4
  // variants or for having no right one. kStored is let through with noneRight and with no
  // variants at all, both of which are refused under kChoice.
  const Case cases[] = {
      {Bank::kVerno, Form::kStatement, {}, ""},
      {Bank::kOtvet, Form::kStatement, {}, "true/false statement (it belongs in verno)"},
      {Bank::kProbel, Form::kStatement, {}, "true/false statement (it belongs in verno)"},
      {Bank::kOtvet, Form::kChoice, two, ""},
      {Bank::kVerno, Form::kChoice, two, "multiple-choice question (it belongs in otvet)"},
      {Bank::kProbel, Form::kChoice, two, "without a gap (it belongs in otvet)"},
      {Bank::kProbel, Form::kMissingWord, two, ""},
      {Bank::kOtvet, Form::kMissingWord, two, "missing-word question (it belongs in probel)"},
      {Bank::kVerno, Form::kMissingWord, two, "missing-word question (it belongs in probel)"},
      {Bank::kOtvet, Form::kChoice, five, "with 5 choices (at most 4 fit)"},
      {Bank::kProbel, Form::kMissingWord, five, "with 5 choices"},
      {Bank::kOtvet, Form::kChoice, noneRight, "no right choice"},
      {Bank::kOtvet, Form::kChoice, {}, "no right choice"},
      {Bank::kOtvet, Form::kStored, noneRight, ""},
      {Bank::kProbel, Form::kStored, {}, ""},
  };
  for (const Case& c : cases) {
    Question q = question(1, 1, "q", c.variants, c.form == Form::kStatement ? "да" : "");
    q.form = c.form;
    const std::string kind = unsupportedKind(c.bank, q);
    SCOPED_TRACE(std::string(bankName(c.bank)) + ": " + kind);
    // An empty kind must be compared whole: find("") succeeds in any string, so the search below
    // would also accept a refusal.
    if (*c.kind == '\0') {
      EXPECT_EQ(kind, "");
    } else {
      EXPECT_NE(kind.find(c.kind), std::string::npos);
    }
  }
}

TEST(QuestionTest, TopicOfCategory) {
  struct Case {
    const char* category;
    long topic;
  };
  // Only the last part of the path counts: Тема 3/Вопросы has no number there, so the 3 before it
  // is not taken. The blank before the digits may be missing, and one after them is ignored. A
  // number with too many digits gives 999999999 instead of wrapping round to a small one, and so
  // stays far above the topics that a bank takes.
  for (const Case& c : {Case{"3", 3}, Case{"$course$/Информатика/Тема 3", 3}, Case{"$course$/top/Тема3 ", 3},
                        Case{"Тема 12", 12}, Case{"$course$/Тема 3/Вопросы", kNoNumber},
                        Case{"$course$/top", kNoNumber}, Case{"", kNoNumber},
                        Case{"Тема 12345678901234567890", 999999999}}) {
    SCOPED_TRACE(c.category);
    EXPECT_EQ(topicOfCategory(c.category), c.topic);
  }
}

// Questions without a number take the next free ones of their topic, after
// the bank's items and the file's own numbers; past 99 is a problem.
TEST(QuestionTest, AssignItems) {
  // Sets the line as well, because the problem reported for a question that finds no free number
  // refers to it.
  auto unnamed = [](long topic, int line) {
    Question q = question(topic, kNoNumber, "q", {});
    q.line = line;
    return q;
  };
  std::vector<Question> qs = {unnamed(1, 1), question(1, 7, "q", {}), unnamed(1, 3), unnamed(2, 4),
                              unnamed(3, 5), unnamed(3, 6), unnamed(kNoNumber, 8)};
  const std::vector<std::pair<long, long>> bank = {{1, 2}, {1, 4}, {3, 98}, {0, 0}};
  std::vector<Problem> problems = assignItems(&qs, bank);
  std::vector<long> items;
  for (const Question& q : qs) items.push_back(q.item);
  EXPECT_EQ(items, (std::vector<long>{8, 7, 9, 1, 99, kNoNumber, kNoNumber}));
  // itemGiven marks a number handed out by assignItems(); the 7 that came with its question leaves
  // it false.
  EXPECT_TRUE(qs[0].itemGiven);
  EXPECT_FALSE(qs[1].itemGiven);
  // The question without a topic stays unnumbered too, but it is not reported here, so the one
  // problem is that of topic 3.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].line, 6);
  EXPECT_NE(problems[0].message.find("topic 3"), std::string::npos) << problems[0].message;
}

TEST(HtmlTextTest, ReducesMarkupToPlainText) {
  struct Case {
    const char* html;
    const char* text;
  };
  // Runs of blanks and line breaks in the source shrink to one blank, and only tags such as p, br
  // and li start a new line. Breaks in a row give one line break, and a paragraph of nothing but
  // &nbsp; vanishes. Scripts and comments go with their content, and an image leaves nothing. A <
  // followed by a blank is not a tag and stays as text.
  for (const Case& c : {Case{"plain  text\n with  breaks ", "plain text with breaks"},
                        Case{"<p>one</p><p>two</p>", "one\ntwo"},
                        Case{"a<br>b<br/><br>c", "a\nb\nc"},
                        Case{"<b>bold</b> <i>italic</i>", "bold italic"},
                        Case{"&lt;tag&gt; &amp; &quot;q&quot; &#1071;", "<tag> & \"q\" Я"},
                        Case{"<ul><li>x</li><li>y</li></ul>", "x\ny"},
                        Case{"<script>alert(1)</script>text<!-- note -->", "text"},
                        Case{"a < b and c > d", "a < b and c > d"},
                        Case{"<p>&nbsp;</p><p>x&nbsp;&nbsp;y</p>", "x y"},
                        Case{"<img src=\"@@PLUGINFILE@@/a.png\" alt=\"a\">", ""}}) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(htmlToText(c.html), c.text);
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
    // The three writers share one signature and so do the three parsers, which lets a table of
    // function pointers drive them. Aiken is not in the table: its questions come back without
    // topic and item, and it takes only questions with exactly one right variant, which several
    // samples lack.
    for (const Format& f : {Format{"gift", writeGift, parseGift}, Format{"jsonl", writeJsonLines, parseJsonLines},
                            Format{"xml", writeXml, parseXml}}) {
      SCOPED_TRACE(f.name);
      const std::string written = f.write(bank, bankQuestions);
      ParseResult r = f.read(bank, written);
      ASSERT_TRUE(r.problems.empty()) << describe(r) << written;
      // Stops the test before the loop, which indexes both lists by the same i and so also checks
      // that the order is kept.
      ASSERT_EQ(r.questions.size(), bankQuestions.size()) << written;
      for (size_t i = 0; i < bankQuestions.size(); ++i) {
        EXPECT_TRUE(r.questions[i].sameAs(bankQuestions[i]))
            << "question " << i << ": [" << r.questions[i].text << "]\n" << written;
        // The exact line depends on the format, so the test asks only that each question has one;
        // assignItems() reports its problems by that line.
        EXPECT_GT(r.questions[i].line, 0);
      }
    }
  }
}

// An export of a learning platform: categories as paths, names as words,
// CDATA and escaped HTML, feedback, and types kalvo cannot hold.
const char* kPlatformXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<quiz>
<!-- question: 0  -->
  <question type="category">
    <category>
      <text>$course$/top/Информатика/Тема 2</text>
    </category>
    <info format="moodle_auto_format">
      <text></text>
    </info>
  </question>
<!-- question: 21  -->
  <question type="truefalse">
    <name>
      <text>Столица</text>
    </name>
    <questiontext format="html">
      <text><![CDATA[<p>Москва &mdash;<br>столица России</p>]]></text>
    </questiontext>
    <generalfeedback format="html">
      <text></text>
    </generalfeedback>
    <defaultgrade>1.0000000</defaultgrade>
    <answer fraction="0" format="moodle_auto_format">
      <text>true</text>
      <feedback format="html"><text>Нет</text></feedback>
    </answer>
    <answer fraction="100" format="moodle_auto_format">
      <text>false</text>
    </answer>
  </question>
  <question type="multichoice">
    <name>
      <text>7</text>
    </name>
    <questiontext format="html">
      <text>&lt;p&gt;Какой язык &lt;b&gt;компилируемый&lt;/b&gt;?&lt;/p&gt;</text>
    </questiontext>
    <single>true</single>
    <shuffleanswers>true</shuffleanswers>
    <answer fraction="100" format="html">
      <text><![CDATA[<p>C++</p>]]></text>
      <feedback format="html"><text>Да</text></feedback>
    </answer>
    <answer fraction="50" format="html">
      <text>C</text>
    </answer>
    <answer fraction="0" format="html">
      <text>Python</text>
    </answer>
  </question>
  <question type="multichoice">
    <name>
      <text>Чётные</text>
    </name>
    <questiontext format="plain_text">
      <text>Чётные числа</text>
    </questiontext>
    <single>false</single>
    <answer fraction="50"><text>2</text></answer>
    <answer fraction="-100"><text>3</text></answer>
    <answer fraction="50"><text>4</text></answer>
  </question>
  <question type="multichoice">
    <name>
      <text>Пропуск</text>
    </name>
    <questiontext format="html">
      <text><![CDATA[<p>Столица Франции - _____.</p>]]></text>
    </questiontext>
    <answer fraction="100"><text>Париж</text></answer>
    <answer fraction="0"><text>Лион</text></answer>
  </question>
  <question type="shortanswer">
    <name><text>Короткий</text></name>
    <questiontext format="html"><text>Столица Италии?</text></questiontext>
    <answer fraction="100"><text>Рим</text></answer>
  </question>
  <question type="matching">
    <name><text>Пары</text></name>
    <questiontext format="html"><text>Сопоставьте</text></questiontext>
  </question>
  <question type="description">
    <name><text>Описание</text></name>
    <questiontext format="html"><text>Раздел</text></questiontext>
  </question>
</quiz>
)";

TEST(XmlTest, ReadsAPlatformExport) {
  struct Expected {
    Bank bank;
    std::vector<Question> questions;
    std::vector<Form> forms;
  };
  // The parser returns a statement and a missing-word question even though the bank asked for is
  // otvet. Whether a bank takes a question that was read is decided apart from parsing, by
  // unsupportedKind(). The export's other three questions are of kinds that no bank holds, and
  // they go to the unsupported list.
  ParseResult r = parseXml(Bank::kOtvet, kPlatformXml);
  ASSERT_TRUE(r.problems.empty()) << describe(r);
  ASSERT_EQ(r.questions.size(), 4u);
  std::vector<int> unsupportedLines;
  std::string kinds;
  for (const Problem& p : r.unsupported) {
    unsupportedLines.push_back(p.line);
    kinds += p.message + ";";
  }
  EXPECT_EQ(unsupportedLines, (std::vector<int>{74, 79, 83}));
  EXPECT_EQ(kinds, "a short-answer question;a matching question;a description (text without answers);");

  const Question& statement = r.questions[0];
  EXPECT_EQ(statement.form, Form::kStatement);
  EXPECT_EQ(statement.line, 13);
  EXPECT_EQ(statement.name, "Столица");
  // The name is a word, not a number, so the question has no item; the topic 2 comes from the last
  // part of the category path, Тема 2.
  EXPECT_EQ(statement.item, kNoNumber);
  EXPECT_EQ(statement.topic, 2);
  // The CDATA content is reduced as HTML: the tags go, &mdash; becomes the dash itself and the br
  // becomes a line break.
  EXPECT_EQ(statement.text, "Москва —\nстолица России");
  // The answer with fraction 100 is the one whose text is false, which gives нет; the true answer
  // has fraction 0.
  EXPECT_EQ(statement.answer, "нет");

  const Question& choice = r.questions[1];
  // The name 7 becomes the item, and the category read before the first question still gives topic
  // 2. The text is escaped HTML, so it is unescaped as XML first and then stripped of tags. C has
  // fraction 50 beside a full 100, so it is not right.
  EXPECT_TRUE(choice.sameAs(question(2, 7, "Какой язык компилируемый?",
                                     {{"C++", true}, {"C", false}, {"Python", false}})))
      << choice.text;
  EXPECT_EQ(choice.form, Form::kChoice);
  // No answer here reaches 100, so the positive fractions count as right: 50, -100 and 50 give
  // right, wrong, right. This is the rule that the GIFT weights follow.
  EXPECT_EQ(r.questions[2].variants, (std::vector<Variant>{{"2", true}, {"3", false}, {"4", true}}));
  // The export calls this a multichoice question; the underscores in its text make it a
  // missing-word one, and they are kept at the length they came in.
  EXPECT_EQ(r.questions[3].form, Form::kMissingWord);
  EXPECT_EQ(r.questions[3].text, "Столица Франции - _____.");
  EXPECT_EQ(r.questions[3].categoryLine, 4);
}

TEST(XmlTest, ReportsWhatItCannotRead) {
  struct Case {
    const char* name;
    std::string text;
    int line;
    const char* message;
  };
  const std::string head = "<?xml version=\"1.0\"?>\n<quiz>\n";
  const Case cases[] = {
      {"not closed", head + "<question type=\"truefalse\">\n<name><text>1</text></name>\n</quiz>\n", 0,
       "not well-formed XML"},
      {"not XML", "just text\n", 0, "not well-formed XML"},
      {"empty", "", 0, "not well-formed XML"},
      {"document type", "<?xml version=\"1.0\"?>\n<!DOCTYPE quiz [<!ENTITY a \"aaaa\">]>\n<quiz></quiz>\n", 0,
       "declares a document type"},
      {"other root", "<?xml version=\"1.0\"?>\n<questions/>\n", 2, "root element is not <quiz>"},
      {"no type", head + "<question><questiontext><text>q</text></questiontext></question></quiz>", 3,
       "without a type"},
      {"no question text", head + "<question type=\"multichoice\">\n</question></quiz>", 3, "no <questiontext>"},
      {"bad fraction", head + "\n<question type=\"multichoice\"><questiontext><text>q</text></questiontext>"
       "<answer fraction=\"много\"><text>a</text></answer></question></quiz>", 4, "is not a number"},
      {"true/false with both right", head + "<question type=\"truefalse\"><questiontext><text>q</text>"
       "</questiontext><answer fraction=\"100\"><text>true</text></answer><answer fraction=\"100\">"
       "<text>false</text></answer></question></quiz>", 3, "exactly one right answer"},
      {"true/false with another word", head + "<question type=\"truefalse\"><questiontext><text>q</text>"
       "</questiontext><answer fraction=\"100\"><text>да</text></answer></question></quiz>", 3,
       "neither \"true\" nor \"false\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseResult r = parseXml(Bank::kVerno, c.text);
    ASSERT_EQ(r.problems.size(), 1u) << describe(r);
    if (c.line > 0) {
      EXPECT_EQ(r.problems[0].line, c.line);
    }
    EXPECT_NE(r.problems[0].message.find(c.message), std::string::npos) << r.problems[0].message;
    // A question with a problem must not be returned as well, not even in part.
    EXPECT_TRUE(r.questions.empty());
  }
  // The parser's line for a document that is not well-formed.
  ParseResult r = parseXml(Bank::kVerno, head + "<question type=\"truefalse\">\n\n<name><text>1</name>\n</quiz>");
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].line, 5) << describe(r);
  // What XML 1.0 cannot hold is refused before writing.
  EXPECT_NE(xmlProblem(question(1, 1, "a\x01z", {}, "да")), "");
  // Of the characters below 0x20, XML 1.0 allows only tab, line feed and carriage return, so this
  // text passes while the 0x01 above is refused.
  EXPECT_EQ(xmlProblem(question(1, 1, "a\tb\nc", {}, "да")), "");
}

TEST(AikenTest, ReadsQuestionsAndReportsBadOnes) {
  // The byte order mark must not become part of the first question. The good blocks also show what
  // may vary: a letter followed by a dot or a bracket, a question that starts right after an
  // ANSWER line with no blank line between, an indented second line, and the word answer in lower
  // case. The number beside a text is the line on which that question starts.
  const char* text =
      "\xEF\xBB\xBF"
      "Какое из множеств пустое?\n"           // 1
      "A. {0}\n"
      "B) множество корней x^2 = -1\n"
      "C. {пустое множество}\n"
      "ANSWER: B\n"
      "Сколько будет\n"                       // 6: right after an ANSWER line
      "  2 + 2?\n"
      "A. 4\n"
      "B. 5\n"
      "answer: A\n"
      "\n"
      "A. выбор без вопроса\n"                // 12
      "ANSWER: A\n"
      "\n"
      "Буквы не по порядку\n"                 // 15
      "A. a\n"
      "C. c\n"
      "ANSWER: A\n"
      "\n"
      "Ответ вне вариантов\n"                 // 20
      "A. a\n"
      "ANSWER: D\n"
      "\n"
      "Лишняя строка\n"                       // 24
      "A. a\n"
      "просто текст\n"
      "ANSWER: A\n"
      "\n"
      "Без вариантов\n"                       // 29
      "ANSWER: A\n"
      "\n"
      "Пять вариантов\n"                      // 32
      "A. 1\nB. 2\nC. 3\nD. 4\nE. 5\n"
      "ANSWER: E\n"
      "\n"
      "Без ответа\n"                          // 40
      "A. a\n";
  ParseResult r = parseAiken(text);
  std::vector<int> lines;
  for (const Problem& p : r.problems) lines.push_back(p.line);
  EXPECT_EQ(lines, (std::vector<int>{12, 15, 20, 24, 29, 40})) << describe(r);
  ASSERT_EQ(r.questions.size(), 3u);
  // The answer B marks the second variant. Topic and item stay without a number, since nothing in
  // the Aiken text gives them, and the braces are plain text here, not an answer set as in GIFT.
  EXPECT_TRUE(r.questions[0].sameAs(question(kNoNumber, kNoNumber, "Какое из множеств пустое?",
                                             {{"{0}", false}, {"множество корней x^2 = -1", true},
                                              {"{пустое множество}", false}})));
  EXPECT_EQ(r.questions[0].form, Form::kChoice);
  EXPECT_EQ(r.questions[1].line, 6);
  // The two lines are joined by a line break and the indent of the second is dropped.
  EXPECT_EQ(r.questions[1].text, "Сколько будет\n2 + 2?");
  EXPECT_EQ(r.questions[2].variants.size(), 5u);
  // Five choices are no problem for the parser; the limit of 4 belongs to the bank and is found by
  // unsupportedKind().
  EXPECT_NE(unsupportedKind(Bank::kOtvet, r.questions[2]).find("5 choices"), std::string::npos);
}

TEST(AikenTest, WritesWhatItReadsBackAndNothingElse) {
  const std::vector<Question> good = {
      question(1, 1, "Столица Франции?", {{"Париж", true}, {"Лион", false}}),
      question(1, 2, "Текст с ___ и {скобками}: A. не в начале", {{"x", false}, {"y", false}, {"z", true}}),
      question(2, 1, "Один", {{"да", true}}),
  };
  // Only text and variants are compared below, because the topics and items of good are not
  // carried by the format. The second question has a gap, braces and an A. in the middle of its
  // text, none of which may be taken for markup.
  ParseResult r = parseAiken(writeAiken(good));
  ASSERT_TRUE(r.problems.empty()) << describe(r) << writeAiken(good);
  ASSERT_EQ(r.questions.size(), good.size());
  for (size_t i = 0; i < good.size(); ++i) {
    EXPECT_EQ(aikenProblem(good[i]), "");
    EXPECT_EQ(r.questions[i].text, good[i].text);
    EXPECT_EQ(r.questions[i].variants, good[i].variants);
  }
  struct Case {
    const char* name;
    Question q;
  };
  // Each of these would be lost or read back as something else. A text such as A. q would turn
  // into a choice and Answer: q into the answer line. A text of two lines is refused for writing
  // even though parseAiken() can read one. The test asks only for some message, not for its
  // wording.
  const Case bad[] = {
      {"two right", question(1, 1, "q", {{"a", true}, {"b", true}})},
      {"none right", question(1, 1, "q", {{"a", false}})},
      {"no variants", question(1, 1, "q", {})},
      {"two lines", question(1, 1, "q\nq", {{"a", true}})},
      {"empty text", question(1, 1, "", {{"a", true}})},
      {"text read as a choice", question(1, 1, "A. q", {{"a", true}})},
      {"text read as the answer", question(1, 1, "Answer: q", {{"a", true}})},
      {"leading blank", question(1, 1, " q", {{"a", true}})},
      {"empty variant", question(1, 1, "q", {{"a", true}, {"", false}})},
      {"variant of two lines", question(1, 1, "q", {{"a\nb", true}})},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(aikenProblem(c.q), "");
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
  // Cases stand on both sides of a limit: topic 9 and 10, item 99 and 100, a text of 1000 and
  // 1001, a variant of 100 and 101. Length is measured without trailing spaces, so 1000 characters
  // and three blanks still pass. The answer must be exactly да or нет in lower case. The
  // guillemets and the long dash exist in Windows-1251 but not in the OEM page, and 日本 in neither,
  // so all three are refused.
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
    // An empty list of problems means that the question can be stored; which problem is found is
    // not checked here.
    EXPECT_EQ(validate(c.bank, c.q).empty(), c.valid);
  }
}

TEST(QuestionTest, RecordRoundTrip) {
  for (Bank bank : {Bank::kProbel, Bank::kVerno, Bank::kOtvet}) {
    SCOPED_TRACE(bankName(bank));
    for (const Question& q : sampleBank(bank)) {
      // toRecord() is called only for questions that validate() accepts; a sample that does not
      // fit its bank stops the test here.
      ASSERT_TRUE(validate(bank, q).empty()) << q.text;
      std::vector<char> record(dictionary::recordLength(bankFile(bank)));
      std::string memo;
      toRecord(bank, q, record.data(), &memo);
      // The memo is handed back with 20 extra blanks, and they must not become part of the
      // question's text.
      Question back = fromRecord(bank, record.data(), memo + std::string(20, ' '));
      EXPECT_TRUE(back.sameAs(q)) << q.text;
    }
  }
  // The layouts differ: probel's code precedes the variants, otvet's follows.
  Question q = question(1, 2, "t", {{"v", true}}, {}, 5);
  // 407 bytes are the two in front, one for the code, four variants of 100 and four at the end
  // that begin with the mark of the first variant. With the code first, probel's variants start at
  // 3; with the code last, otvet's start at 2 and the code lands at 2 + 400 = 402. The marks start
  // at 403 in both.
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

// The import's one conversion per text: the stored form finds the problems
// validate() finds and, when there are none, gives the record bytes and
// memo toRecord() gives, to the byte (padding, marks, trailing spaces, empty
// and full-width texts).
TEST(QuestionTest, TheStoredFormGivesTheRecordOfTheQuestion) {
  // Takes a string and not a char, because a Cyrillic letter is two bytes in UTF-8.
  auto repeat = [](std::string_view c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += c;
    return s;
  };
  // 100 letters are 200 bytes in UTF-8 but 100 in the one-byte page of the record, so this fills a
  // variant exactly. A length taken from the UTF-8 text would refuse it.
  const std::string full = repeat("ж", 100);
  std::vector<std::pair<Bank, Question>> cases;
  for (Bank bank : {Bank::kProbel, Bank::kVerno, Bank::kOtvet}) {
    for (const Question& q : sampleBank(bank)) cases.push_back({bank, q});
  }
  // Trailing spaces push the first variant past 100 characters although it still fits, and the
  // second one begins with a blank, which has to be kept.
  cases.push_back({Bank::kProbel, question(4, 5, repeat("ы", 995) + "  ", {{full + "   ", true}, {" а ", false}})});
  // A text of blanks only, empty variants marked right between others, all four variants in use
  // and the highest code, 255.
  cases.push_back(
      {Bank::kOtvet, question(9, 99, "  ", {{"", true}, {"б", false}, {"", true}, {full, true}}, {}, 255)});
  cases.push_back({Bank::kVerno, question(0, 7, "текст ", {}, "нет", 3)});
  // And some that fail: the problems alike, nothing stored.
  cases.push_back({Bank::kProbel, question(10, 100, "«»", {{full + "я", true}, {"日本", false}})});
  cases.push_back({Bank::kVerno, question(1, 1, "q", {{"a"}}, "Да")});
  // Several faults at once: a control character, five variants, an answer in a choice question and
  // a negative code. The whole list must equal that of validate(), in the same order.
  cases.push_back({Bank::kOtvet, question(1, 1, "q\x01", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}, "да", -1)});
  for (const auto& [bank, q] : cases) {
    SCOPED_TRACE(std::string(bankName(bank)) + ": " + q.text);
    StoredQuestion stored;
    // A marker for the failing cases: when there are problems, checkAndStore() must leave the
    // target as it was.
    stored.texts = "untouched";
    const std::vector<std::string> problems = checkAndStore(bank, q, &stored);
    EXPECT_EQ(problems, validate(bank, q));
    if (!problems.empty()) {
      EXPECT_EQ(stored.texts, "untouched");
      continue;
    }
    const size_t length = dictionary::recordLength(bankFile(bank));
    // The two buffers start with different bytes, so a byte that both calls leave unwritten shows
    // up as a difference instead of passing by chance.
    std::vector<char> want(length, '\x55'), got(length, '\x66');
    std::string wantMemo, gotMemo = "old";
    toRecord(bank, q, want.data(), &wantMemo);
    toRecord(bank, stored, got.data(), &gotMemo);
    EXPECT_EQ(got, want);
    EXPECT_EQ(gotMemo, wantMemo);
    // toRecord() leaves the memo's former content in stored.texts, so the text has been moved out
    // rather than copied. A stored question therefore gives its memo once; a second call would
    // hand back old.
    EXPECT_EQ(stored.texts, "old");
  }
}

TEST(CsvTest, FieldsSurviveARow) {
  // The last row holds the hard cells: quotes alone, doubled and at both edges, a lone carriage
  // return, a lone comma, a lone blank and a trailing one. The first row ends with an empty field,
  // which must not be dropped.
  const std::vector<std::vector<std::string>> rows = {
      {"plain", "12", ""},
      {"a,b", "say \"hi\"", "two\nlines", " padded "},
      {"Иванов И.И.", "ПИ-21"},
      {"\"", "\"\"", "\"edges\"", "cr\r", ",", " ", "tail ", "x\"y\"\"z"},
  };
  for (const auto& fields : rows) {
    std::string row = csvRow(fields);
    // Confirms the line end before it is cut off, since parseCsvRow() takes a row without it and
    // would add the two characters to the last field.
    ASSERT_EQ(row.substr(row.size() - 2), "\r\n");
    EXPECT_EQ(parseCsvRow(row.substr(0, row.size() - 2)), fields);
  }
  // The exact bytes are checked too, because a writer and a reader with the same mistake would
  // still agree with each other. Only the cell that needs quotes gets them. In the second row the
  // single quote becomes two and the pair becomes four.
  EXPECT_EQ(csvRow({"a,b", "c"}), "\"a,b\",c\r\n");
  EXPECT_EQ(csvRow({"x\"y\"\"z", "cr\r", " "}), "\"x\"\"y\"\"\"\"z\",\"cr\r\",\" \"\r\n");
}

}  // namespace
}  // namespace kalvo::dataformats
