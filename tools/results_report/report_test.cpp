// The results report on the hand-worked example of report_test_fixture.h:
// figures per question, topic and group, the score spread, the filters, the
// attempts that disagree with their counts, and the three written forms (the
// HTML page parsed as XML).
#include <gtest/gtest.h>

#include <expat.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data_formats/csv.h"
#include "platform/codepage.h"
#include "results_report/report.h"
#include "results_report/report_test_fixture.h"
#include "results_report/report_writers.h"

namespace kalvo::report {
namespace {

using fixture::Asked;
using fixture::makeAttempt;
using fixture::Turn;

// The bank texts of the example: every question but gap-fill 201.
std::optional<std::string> exampleText(const QuestionId& id) {
  if (id.kind == Kind::kProbel && id.code() == 201) return std::nullopt;
  // The line break and double blank are deliberate: the tests expect "multiple choice вопрос 101"
  // on one line, so the report has to fold blanks and convert the text back from the ANSI code
  // page.
  return platform::utf8ToAnsi(std::string(kindName(id.kind)) + " вопрос\n  " + std::to_string(id.code()));
}

// Feeds the example through the same three steps a caller uses: a builder made with the filter,
// one add per stored attempt with its record number, then finish with the text lookup. The record
// number comes back in the list of inconsistent attempts.
Report exampleReport(const Filter& filter = {}) {
  ReportBuilder builder(filter);
  for (const auto& s : fixture::handExample()) builder.add(s.record, s.attempt);
  return builder.finish(exampleText);
}

// The figures of one question without its text, so that a whole list can be compared in a single
// expectation. Initialisers give asked before right: {kVerno, 101, 4, 2} means 2 right of 4.
struct Row {
  Kind kind;
  int code;
  uint32_t asked, right;
};

// Keeps the report's order, so comparing the result with an expected list checks the sorting as
// well as the numbers.
std::vector<Row> rowsOf(const std::vector<QuestionFigures>& questions) {
  std::vector<Row> out;
  for (const auto& q : questions) out.push_back({q.id.kind, q.id.code(), q.asked, q.right});
  return out;
}

// Comparing two vectors of Row needs this operator.
bool operator==(const Row& a, const Row& b) {
  return a.kind == b.kind && a.code == b.code && a.asked == b.asked && a.right == b.right;
}

// GoogleTest finds this by name and argument type when a comparison fails. It prints right before
// asked, the reverse of the field order: {kVerno, 101, 4, 2} shows as "true/false 101 2/4".
void PrintTo(const Row& r, std::ostream* os) {
  *os << kindName(r.kind) << " " << r.code << " " << r.right << "/" << r.asked;
}

// The example's questions, weakest first (shares 0, 1/4, 2/4, then three of
// 2/3 asked three times each in kind order, then 1/1).
const std::vector<Row> kExampleQuestions = {
    {Kind::kProbel, 201, 2, 0}, {Kind::kOtvet, 101, 4, 1}, {Kind::kVerno, 101, 4, 2},
    {Kind::kProbel, 101, 3, 2}, {Kind::kVerno, 102, 3, 2}, {Kind::kOtvet, 301, 3, 2},
    {Kind::kProbel, 102, 1, 1},
};

TEST(ReportFigures, HandWorkedExample) {
  const Report r = exampleReport();
  // Attempts read include the inconsistent one, record 6, while the figures below rest on the
  // other five.
  EXPECT_EQ(r.attemptsRead, 6u);
  EXPECT_EQ(rowsOf(r.questions), kExampleQuestions);
  // The size is asserted, not just expected, because the next line indexes the result.
  ASSERT_EQ(r.neverRight().size(), 1u);
  EXPECT_EQ(r.neverRight()[0]->id.code(), 201);
  ASSERT_EQ(r.alwaysRight().size(), 1u);
  EXPECT_EQ(r.alwaysRight()[0]->id.code(), 102);
  EXPECT_EQ(r.questions[0].text, std::nullopt);  // gap-fill 201 is not in the bank
  EXPECT_EQ(r.questions[1].text, "multiple choice вопрос 101");

  // Per kind and topic: gap-fill 1 = 101 and 102, 3 of 4; gap-fill 2 = 0 of
  // 2; true/false 1 = 4 of 7; multiple choice 1 = 1 of 4, 3 = 2 of 3.
  std::vector<std::tuple<Kind, int, uint32_t, uint32_t>> topics;
  // Flattened to tuples, which already have a comparison. The order checked is kind first, then
  // topic.
  for (const auto& t : r.topics) topics.emplace_back(t.kind, t.topic, t.asked, t.right);
  // These rows must add up to the same totals as the questions and the scores: 4+2+7+4+3 = 20
  // asked and 3+0+4+1+2 = 10 right, as 5+6+6+3 and 0+3+4+3 do for D, B, A and C.
  EXPECT_EQ(topics, (std::vector<std::tuple<Kind, int, uint32_t, uint32_t>>{{Kind::kProbel, 1, 4, 3},
                                                                           {Kind::kProbel, 2, 2, 0},
                                                                           {Kind::kVerno, 1, 7, 4},
                                                                           {Kind::kOtvet, 1, 4, 1},
                                                                           {Kind::kOtvet, 3, 3, 2}}));

  // Scores: D 0/5 -> band 0, B 3/6 -> 5, A 4/6 -> 6, C 3/3 -> 9; E has none.
  EXPECT_EQ(r.spread, (std::array<uint32_t, kScoreBands>{1, 0, 0, 0, 0, 1, 1, 0, 0, 1}));

  // Groups in key order (И before П), the blank one last; F is left out.
  struct G {
    std::string name;
    // An attempt without questions counts in attempts but not in scored, and so has no part in
    // median or best. ПИ-22 shows the difference: two attempts, one score.
    uint32_t attempts, scored;
    double median, best;
  };
  // With an even number of scores the median is the mean of the middle two: for ПИ-21, 3/6 and 4/6
  // give 7/12.
  const std::vector<G> groups = {{"ИС-1", 1, 1, 0.0, 0.0},
                                 {"ПИ-21", 2, 2, (3.0 / 6 + 4.0 / 6) / 2, 4.0 / 6},
                                 {"ПИ-22", 2, 1, 1.0, 1.0}};
  // The loop indexes r.groups by the expected size, so a shorter list has to stop the test here.
  ASSERT_EQ(r.groups.size(), groups.size());
  for (size_t i = 0; i < groups.size(); ++i) {
    SCOPED_TRACE(groups[i].name);
    EXPECT_EQ(r.groups[i].group, groups[i].name);
    EXPECT_EQ(r.groups[i].attempts, groups[i].attempts);
    EXPECT_EQ(r.groups[i].scored, groups[i].scored);
    EXPECT_DOUBLE_EQ(r.groups[i].median, groups[i].median);
    EXPECT_DOUBLE_EQ(r.groups[i].best, groups[i].best);
  }
  EXPECT_EQ(r.all.attempts, 5u);
  EXPECT_EQ(r.all.scored, 4u);
  // The four scores in order are 0, 3/6, 4/6 and 1. The middle two are those of ПИ-21, hence the
  // same median.
  EXPECT_DOUBLE_EQ(r.all.median, (3.0 / 6 + 4.0 / 6) / 2);
  EXPECT_DOUBLE_EQ(r.all.best, 1.0);
  // The undated attempt E has no influence on the first and last date.
  EXPECT_EQ(r.firstDate, "05.03.2024");
  EXPECT_EQ(r.lastDate, "01.04.2024");

  ASSERT_EQ(r.inconsistent.size(), 1u);
  EXPECT_EQ(r.inconsistent[0].record, 6u);
  EXPECT_EQ(r.inconsistent[0].surname, "Смирнов <С.&С.>");
  ASSERT_EQ(r.inconsistent[0].faults.size(), 1u);
  EXPECT_EQ(r.inconsistent[0].faults[0].what, FaultKind::kRightCount);
  // The stored count is 2 and the verdicts give 3. The text report words this same fault as "UCH:O
  // is 2 but the turns hold 3 right answers".
  EXPECT_EQ(r.inconsistent[0].faults[0].stored, 2);
  EXPECT_EQ(r.inconsistent[0].faults[0].expected, 3);
}

TEST(ReportFigures, Filters) {
  // Both date notations are accepted, and the "dates" case below mixes them on purpose. A
  // default-constructed bound in Filter means no limit on that side.
  auto date = [](const char* text) { return parseDate(text); };
  struct Case {
    const char* name;
    Filter filter;
    // Includes attempts that pass the filter and are then left out as inconsistent. For group
    // ПИ-21 that is three read (A, B and F) and two counted.
    uint32_t read;        // attempts in the filter
    uint32_t consistent;  // of them, counted
    // Attempts of each group in report order; groups that the filter leaves without a counted
    // attempt do not appear.
    std::vector<int> groupAttempts;
  };
  // The cases fix three rules. A group must match as a whole, so ПИ-2 does not find ПИ-21. Both
  // bounds are inclusive: from 07.03 keeps C of that day, to 05.03 keeps A. An undated attempt
  // fails as soon as either bound is set, which is why ПИ-22 with dates yields C without E.
  const Case cases[] = {
      {"group", Filter{"ПИ-21", {}, {}}, 3, 2, {2}},
      {"group with no attempt", Filter{"ПИ-2", {}, {}}, 0, 0, {}},
      // B 06.03 and C 07.03; E has no date, F (05.03) and D (01.04) fall outside.
      {"dates", Filter{{}, date("06.03.2024"), date("2024-03-31")}, 2, 2, {1, 1}},
      {"from only", Filter{{}, date("07.03.2024"), {}}, 2, 2, {1, 1}},
      {"to only", Filter{{}, {}, date("05.03.2024")}, 2, 1, {1}},
      {"group and dates", Filter{"ПИ-22", date("01.01.2024"), date("31.12.2024")}, 1, 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Report r = exampleReport(c.filter);
    EXPECT_EQ(r.attemptsRead, c.read);
    EXPECT_EQ(r.all.attempts, c.consistent);
    std::vector<int> groupAttempts;
    for (const auto& g : r.groups) groupAttempts.push_back(static_cast<int>(g.attempts));
    EXPECT_EQ(groupAttempts, c.groupAttempts);
  }
  // The dates filter leaves B (P101+ V101- O101- / P201- V102+ O301+) and C
  // (P102+ V101+ O101+); equal shares asked equally often keep kind order.
  const Report r = exampleReport(Filter{{}, date("06.03.2024"), date("31.03.2024")});
  // True/false 101 and multiple choice 101 were wrong in B and right in C, giving 1 of 2 each.
  // They stand between the share of 0 and the four shares of 1.
  EXPECT_EQ(rowsOf(r.questions), (std::vector<Row>{{Kind::kProbel, 201, 1, 0},
                                                   {Kind::kVerno, 101, 2, 1},
                                                   {Kind::kOtvet, 101, 2, 1},
                                                   {Kind::kProbel, 101, 1, 1},
                                                   {Kind::kProbel, 102, 1, 1},
                                                   {Kind::kVerno, 102, 1, 1},
                                                   {Kind::kOtvet, 301, 1, 1}}));
}

TEST(ReportFigures, GroupMatchesAsTheGroupKey) {
  // Latin letters fold, Cyrillic ones keep their case; trailing blanks do not count.
  const auto attempt = [](const std::string& group) { return makeAttempt(1, 1, 2024, group, "X", {}); };
  // The last pair shows that a leading blank does count, unlike a trailing one.
  const struct {
    const char* filter;
    const char* stored;
    bool passes;
  } cases[] = {
      {"pi-21", "PI-21", true}, {"PI-21 ", "pi-21", true}, {"ПИ-21", "пи-21", false}, {"ПИ-21", " ПИ-21", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " / " + c.stored);
    // passes depends on the filter given to the constructor alone, so it can be asked before
    // anything is added.
    EXPECT_EQ(ReportBuilder(Filter{c.filter, {}, {}}).passes(attempt(c.stored)), c.passes);
  }
  // Grouping has to use the same key as the filter. Otherwise the two spellings would form two
  // groups, although a filter on either would select both.
  ReportBuilder builder(Filter{});
  builder.add(1, attempt("PI-21"));
  builder.add(2, attempt("pi-21"));
  // The text lookup may be null; here there is no question to look up anyway.
  const Report r = builder.finish(nullptr);
  ASSERT_EQ(r.groups.size(), 1u);
  EXPECT_EQ(r.groups[0].group, "PI-21");  // as first seen
  EXPECT_EQ(r.groups[0].attempts, 2u);
}

TEST(ReportFigures, ScoreBandsAreExactTenths) {
  // 1/10 is band 1 (not 0 by rounding), 9/10 band 9, 29/30 band 9, 10/10 band 9.
  const struct {
    // The band is right * 10 / questions rounded down, with a full score held in the last band:
    // 2/3 gives 20/3, so 6; 29/30 gives 290/30, so 9; 3/3 would give 10 and becomes 9.
    int right, questions, band;
  } cases[] = {{0, 3, 0}, {1, 10, 1}, {2, 3, 6}, {9, 10, 9}, {29, 30, 9}, {3, 3, 9}, {7, 10, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.right) + "/" + std::to_string(c.questions));
    std::vector<Turn> turns;
    for (int i = 0; i < c.questions; ++i) {
      // Spreads the questions over topics and items so that none repeats: i = 0 is topic 1 item 1,
      // i = 29 is topic 3 item 10. A repeated question would make the attempt inconsistent and
      // leave the spread empty. The first c.right questions are answered right.
      turns.push_back(Turn{{1 + i / 10, 1 + i % 10, i < c.right}, {}, {}});
    }
    ReportBuilder builder(Filter{});
    builder.add(1, makeAttempt(1, 1, 2024, "G", "X", turns));
    const Report r = builder.finish(nullptr);
    // An inconsistent attempt adds to no band, so without this check a bad fixture would look like
    // a wrong band.
    ASSERT_TRUE(r.inconsistent.empty());
    // Checks the other bands too, so an attempt counted twice or in a neighbouring band fails.
    for (int b = 0; b < kScoreBands; ++b) EXPECT_EQ(r.spread[b], b == c.band ? 1u : 0u) << "band " << b;
  }
}

TEST(ReportFigures, AttemptsThatDisagreeWithTheirCounts) {
  using dictionary::UchenikRecord;
  // Attempt A of the example: P101+ V101+ O101- / P201- V102+ O301+, 4 of 6.
  const UchenikRecord base = fixture::handExample()[0].attempt;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the changes capture nothing.
    void (*change)(UchenikRecord&);
    // Compared in order, so the sequence in which the builder reports several faults is part of
    // the expectation. It is empty for an attempt that must be accepted.
    std::vector<FaultKind> faults;
  };
  // Where a change would upset a second check, the related count is moved along with it, so that a
  // single fault remains. The verdict of 2 also raises O by one, and the surplus right answer in
  // the empty third turn does the same. The second case is accepted: fewer questions counted than
  // stored is legitimate, more is not.
  const Case cases[] = {
      {"as stored", [](UchenikRecord&) {}, {}},
      {"a question found but not shown (blank text)", [](UchenikRecord& r) { --r.nn1, --r.nn; }, {}},
      {"NN is not the sum", [](UchenikRecord& r) { ++r.nn; }, {FaultKind::kSum}},
      {"a verdict of 2", [](UchenikRecord& r) { r.o1[0] = 2, ++r.o; }, {FaultKind::kVerdict}},
      {"O is not the right verdicts", [](UchenikRecord& r) { --r.o; }, {FaultKind::kRightCount}},
      {"more counted than stored", [](UchenikRecord& r) { ++r.nn1, ++r.nn; }, {FaultKind::kShownCount}},
      {"topic 6", [](UchenikRecord& r) { r.probelNumgr[0] = 6; }, {FaultKind::kCode}},
      {"item 0 of topic 1", [](UchenikRecord& r) { r.otvetNump[1] = 0; }, {FaultKind::kCode}},
      {"one question twice", [](UchenikRecord& r) { r.vernoNump[1] = 1; }, {FaultKind::kRepeated}},
      {"right without a question", [](UchenikRecord& r) { r.o3[2] = 1, ++r.o; }, {FaultKind::kRightWithoutQuestion}},
      {"a true/false answer of another word", [](UchenikRecord& r) { std::memcpy(r.vernoOtvet1[4], "xyz", 3); },
       {FaultKind::kAnswerText}},
      {"more right than shown", [](UchenikRecord& r) { r.nn2 = 0, r.nn3 = 0, r.nn = r.nn1; },
       {FaultKind::kMoreRightThanShown}},
      {"several at once", [](UchenikRecord& r) { ++r.nn, --r.o; }, {FaultKind::kSum, FaultKind::kRightCount}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that no change carries over to the next.
    UchenikRecord r = base;
    c.change(r);
    ReportBuilder builder(Filter{});
    builder.add(9, r);
    const Report out = builder.finish(nullptr);
    EXPECT_EQ(out.attemptsRead, 1u);
    std::vector<FaultKind> faults;
    // An accepted attempt has no entry here, so the first element may be read only when the list
    // is not empty.
    if (!out.inconsistent.empty()) {
      for (const Fault& f : out.inconsistent[0].faults) faults.push_back(f.what);
    }
    EXPECT_EQ(faults, c.faults);
    // An inconsistent attempt adds to no figure.
    EXPECT_EQ(out.all.attempts, c.faults.empty() ? 1u : 0u);
    // Must hold both ways: an accepted attempt yields questions and a faulty one yields none.
    EXPECT_EQ(out.questions.empty(), !c.faults.empty());
    // The conditional guards the access to inconsistent[0]. Its result is a temporary vector that
    // lives until the loop ends.
    for (const Fault& f : faults.empty() ? std::vector<Fault>{} : out.inconsistent[0].faults) {
      EXPECT_FALSE(faultText(f).empty());
      EXPECT_FALSE(faultTextRu(f).empty());
    }
  }
}

TEST(ReportHelpers, DatesAndLines) {
  const struct {
    const char* text;
    // The date as year * 10000 + month * 100 + day, so 05.03.2024 becomes 20240305 and numbers
    // sort by date.
    int number;  // 0: no date
  } dates[] = {{"05.03.2024", 20240305}, {"5.3.2024", 20240305}, {"2024-03-05", 20240305},
               {"29.02.2024", 20240229}, {"29.02.2023", 0},      {"31.04.2024", 0},
               {"05.03.2024x", 0},       {"", 0},                {"00.01.2024", 0}};
  for (const auto& d : dates) {
    SCOPED_TRACE(d.text);
    const auto parsed = parseDate(d.text);
    // Impossible days such as 29.02.2023, and text left over after the date, must give no date,
    // not a nearby one.
    EXPECT_EQ(parsed ? dateNumber(*parsed) : 0, d.number);
  }
  const struct {
    const char* in;
    // Counted in characters, not bytes, and including the ellipsis: the five letters "абвгд" fit
    // into 5, while seven letters are cut to four plus "…". With 4, "ab cd" is cut to "ab " and
    // loses its trailing blank before the "…" is added.
    size_t max;
    const char* out;
  } lines[] = {{"  a\n\tb  c ", 10, "a b c"}, {"абвгд", 5, "абвгд"}, {"абвгдеж", 5, "абвг…"},
               {"ab  cd", 4, "ab…"},        {"", 3, ""}};
  for (const auto& l : lines) {
    SCOPED_TRACE(l.in);
    EXPECT_EQ(oneLine(l.in, l.max), l.out);
  }
}

// --- The written forms ----------------------------------------------------

// An element of the parsed page.
struct Node {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // all text inside, children's included
  // Owned through pointers so that a node keeps its address when the vector grows. The parent
  // links and the parser's current position are raw pointers and rely on that.
  std::vector<std::unique_ptr<Node>> children;
  Node* parent = nullptr;

  // Visits the node itself before its children, so results come in document order. The tests
  // depend on this for table rows and chart bars.
  void findAll(const std::string& tag, std::vector<const Node*>* out) const {
    if (name == tag) out->push_back(this);
    for (const auto& c : children) c->findAll(tag, out);
  }
  // The pointers refer into the tree and are valid only while its root is alive.
  std::vector<const Node*> all(const std::string& tag) const {
    std::vector<const Node*> out;
    findAll(tag, &out);
    return out;
  }
  // Returns the first match in document order, or null when no element has the id.
  const Node* byId(const std::string& id) const {
    auto it = attributes.find("id");
    if (it != attributes.end() && it->second == id) return this;
    for (const auto& c : children) {
      if (const Node* n = c->byId(id)) return n;
    }
    return nullptr;
  }
};

// Parses page as XML; empty error when it is well-formed.
std::unique_ptr<Node> parsePage(const std::string& page, std::string* error) {
  // A nameless node above the page's outermost element, so that the start handler always has a
  // parent to attach to.
  auto root = std::make_unique<Node>();
  Node* current = root.get();
  XML_Parser parser = XML_ParserCreate("UTF-8");
  // The handlers get the address of current, not its value, so that they can move the position as
  // elements open and close.
  XML_SetUserData(parser, &current);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        // A reference to the caller's pointer: assigning to it moves the position for the handlers
        // that run next.
        Node*& at = *static_cast<Node**>(data);
        auto node = std::make_unique<Node>();
        node->name = name;
        // Expat passes names and values alternately in one array that ends with a null pointer.
        for (int i = 0; attributes[i]; i += 2) node->attributes[attributes[i]] = attributes[i + 1];
        node->parent = at;
        at->children.push_back(std::move(node));
        // node is empty after the move, so the new position is taken from the vector.
        at = at->children.back().get();
      },
      [](void* data, const XML_Char*) {
        Node*& at = *static_cast<Node**>(data);
        at = at->parent;
      });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    // Appends to the open element and to all its ancestors, so that a cell's text includes text in
    // nested markup. Expat may deliver one run of text in several pieces, so it must be appended,
    // not assigned.
    for (Node* n = *static_cast<Node**>(data); n != nullptr; n = n->parent) n->text.append(s, len);
  });
  // The last argument marks the input as complete, so an element left open at the end is an error
  // too. The error string is written only on failure, so callers must pass an empty one.
  if (XML_Parse(parser, page.data(), static_cast<int>(page.size()), 1) == XML_STATUS_ERROR) {
    *error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
             std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return root;
}

// The cells of a table's body, row by row.
std::vector<std::vector<std::string>> cells(const Node* table) {
  std::vector<std::vector<std::string>> out;
  // A missing table gives no rows, so the calling test fails on a comparison and does not crash on
  // a null pointer.
  if (table == nullptr) return out;
  // Header rows outside tbody are skipped, and below only td cells are collected.
  for (const Node* tbody : table->all("tbody")) {
    for (const Node* tr : tbody->all("tr")) {
      std::vector<std::string> row;
      for (const Node* td : tr->all("td")) row.push_back(td->text);
      out.push_back(row);
    }
  }
  return out;
}

TEST(ReportForms, HtmlPageHoldsTheFigures) {
  const std::string page = htmlReport(exampleReport());
  std::string error;
  const auto root = parsePage(page, &error);
  ASSERT_EQ(error, "") << page;
  // Self-contained: no script, nothing loaded from elsewhere.
  for (const char* outside : {"<script", "<link", "src=", "href=", "url(", "@import"}) {
    // Searches the raw page, so these strings may not occur in its text either.
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }

  // Questions, weakest first, with their figures and texts.
  const auto questions = cells(root->byId("questions"));
  ASSERT_EQ(questions.size(), kExampleQuestions.size());
  EXPECT_EQ(questions[0], (std::vector<std::string>{"Заполнить пробелы", "201", "2", "0", "0,0 %", "(нет в банке)"}));
  EXPECT_EQ(questions[1],
            (std::vector<std::string>{"Выбрать правильный ответ", "101", "4", "1", "25,0 %", "multiple choice вопрос 101"}));
  // Row 3 is gap-fill 101 with 2 of 3; column 4 holds the share, written with a decimal comma.
  EXPECT_EQ(questions[3][4], "66,7 %");
  EXPECT_EQ(questions[6][1], "102");
  EXPECT_EQ(cells(root->byId("never-right")).size(), 1u);
  EXPECT_EQ(cells(root->byId("always-right")).size(), 1u);

  // One row per topic, with gap-fill, true/false and multiple choice as columns. "-" marks a kind
  // not asked in that topic, which differs from "0,0 %", asked but never right.
  EXPECT_EQ(cells(root->byId("topics")),
            (std::vector<std::vector<std::string>>{{"1", "75,0 % (3 из 4)", "57,1 % (4 из 7)", "25,0 % (1 из 4)"},
                                                   {"2", "0,0 % (0 из 2)", "-", "-"},
                                                   {"3", "-", "-", "66,7 % (2 из 3)"}}));
  EXPECT_EQ(cells(root->byId("groups")),
            (std::vector<std::vector<std::string>>{{"ИС-1", "1", "0,0 %", "0,0 %"},
                                                   {"ПИ-21", "2", "58,3 %", "66,7 %"},
                                                   {"ПИ-22", "2", "100,0 %", "100,0 %"},
                                                   {"Все группы", "5", "58,3 %", "100,0 %"}}));
  const auto spread = cells(root->byId("spread"));
  ASSERT_EQ(spread.size(), 11u);  // ten bands and the attempt without questions
  // The lower limit belongs to the band: B's 3/6 is exactly 50 % and is counted here.
  EXPECT_EQ(spread[5], (std::vector<std::string>{"от 50 до 60 %", "1"}));
  EXPECT_EQ(spread[10], (std::vector<std::string>{"без вопросов", "1"}));
  const auto odd = cells(root->byId("inconsistent"));
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0][0], "6");
  EXPECT_EQ(odd[0][3], "Смирнов <С.&С.>");  // escaped in the page, itself again when parsed

  // Bars: share s is s * 200 high; the score bands of one attempt each are
  // as high as the largest, 160.
  std::map<std::string, std::string> shareBars;
  // The key joins kind and topic. A share of 0 still has a bar of height 0.0 (gap-fill topic 2),
  // while a kind not asked in a topic has none. True/false topic 1 is 4/7 * 200 = 114.3.
  for (const Node* rect : root->byId("share-chart")->all("rect")) {
    shareBars[rect->attributes.at("data-kind") + rect->attributes.at("data-topic")] = rect->attributes.at("height");
  }
  EXPECT_EQ(shareBars, (std::map<std::string, std::string>{{"probel1", "150.0"},
                                                           {"probel2", "0.0"},
                                                           {"verno1", "114.3"},
                                                           {"otvet1", "50.0"},
                                                           {"otvet3", "133.3"}}));
  std::vector<std::string> scoreBars;
  for (const Node* rect : root->byId("score-chart")->all("rect")) scoreBars.push_back(rect->attributes.at("height"));
  EXPECT_EQ(scoreBars, (std::vector<std::string>{"160.0", "0.0", "0.0", "0.0", "0.0", "160.0", "160.0", "0.0",
                                                 "0.0", "160.0"}));
  // A bar stands on the axis: y + height is the same for every bar.
  for (const Node* rect : root->byId("score-chart")->all("rect")) {
    // SVG measures y downwards, so a bar's top must move down as it gets shorter: the bars of 160
    // start at 18, the empty ones at 178.
    EXPECT_DOUBLE_EQ(std::stod(rect->attributes.at("y")) + std::stod(rect->attributes.at("height")), 178.0);
  }
}

TEST(ReportForms, EmptyReport) {
  const Report r = ReportBuilder(Filter{}).finish(nullptr);
  EXPECT_TRUE(r.empty());
  EXPECT_NE(textReport(r).find("no attempts yet"), std::string::npos);
  std::string error;
  const auto root = parsePage(htmlReport(r), &error);
  EXPECT_EQ(error, "");
  ASSERT_NE(root->byId("no-attempts"), nullptr);
  EXPECT_EQ(root->byId("no-attempts")->text, "Попыток пока нет.");
  // The first line end is also the last two bytes of the text, so there is exactly one row.
  EXPECT_EQ(csvReport(r).find("\r\n"), csvReport(r).size() - 2);  // only the header

  // Attempts only without questions: a page without bars, still well-formed.
  ReportBuilder builder(Filter{});
  // The attempt is counted but has no score, so all bands are 0 and the largest, to which bars are
  // scaled, is 0 too.
  builder.add(1, makeAttempt(1, 1, 2024, "G", "X", {}));
  const std::string page = htmlReport(builder.finish(nullptr));
  // error is still empty from the first page, so any text in it comes from this one.
  parsePage(page, &error);
  EXPECT_EQ(error, "") << page;
}

TEST(ReportForms, CsvAndText) {
  const Report r = exampleReport();
  const std::string csv = csvReport(r);
  std::vector<std::vector<std::string>> rows;
  // Splitting at line ends works because question texts are folded to one line, so no field holds
  // a break. It needs a line end after each row, the last included.
  for (size_t at = 0; at < csv.size();) {
    const size_t end = csv.find("\r\n", at);
    rows.push_back(dataformats::parseCsvRow(std::string_view(csv).substr(at, end - at)));
    at = end + 2;
  }
  ASSERT_EQ(rows.size(), 1 + kExampleQuestions.size());
  EXPECT_EQ(rows[0][0], "Вид");
  // Code 201 is split into topic 2 and item 1 before asked, right and share. The share has a
  // decimal point here, unlike in the page, and a question missing from the bank has an empty
  // text.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Заполнить пробелы", "201", "2", "1", "2", "0", "0.0", ""}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"Верно или неверно", "101", "1", "1", "4", "2", "50.0",
                                               "true/false вопрос 101"}));

  const std::string text = textReport(r);
  // The blanks inside these strings are part of the check, as they fix the column widths. The
  // entry with the bar spans two lines, so it also checks that the 60-70% band follows directly.
  for (const char* line : {"attempts: 5, 05.03.2024 to 01.04.2024; left out as inconsistent: 1",
                           "  gap-fill         201   2      0      0.0%    (not in the bank)",
                           "  ПИ-21                 2         58.3%   66.7%",
                           "  1      75.0% (3/4)               57.1% (4/7)               25.0% (1/4)",
                           "  record 6, 05.03.2024, ПИ-21, Смирнов <С.&С.>: UCH:O is 2 but the turns hold 3 right answers",
                           "  50-60%   1       ########################################\n  60-70%   1",
                           "Never answered right: 1", "Always answered right: 1"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
  }
}

}  // namespace
}  // namespace kalvo::report
