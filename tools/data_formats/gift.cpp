#include "data_formats/gift.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data_formats/html_text.h"

namespace kalvo::dataformats {

namespace {

constexpr std::string_view kSpecial = "~=#{}:\\";
constexpr std::string_view kBlank = " \t\r\n";

// One of kBlank (tested inline: most texts start and end with no blank).
bool blankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isBlank(std::string_view s) { return std::all_of(s.begin(), s.end(), blankChar); }

std::string_view trimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && blankChar(s[i])) ++i;
  return s.substr(i);
}

std::string_view trimEnd(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && blankChar(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view trimBoth(std::string_view s) { return trimEnd(trimLeft(s)); }

// Position of the first c at or after from that is not escaped; npos if none.
// Whether the character at j is escaped when s is read from from on: an odd
// run of backslashes (from on) stands right before it.
bool escapedAt(std::string_view s, size_t from, size_t j) {
  size_t run = 0;
  while (j > from + run && s[j - 1 - run] == '\\') ++run;
  return run % 2 == 1;
}

// c is not a backslash.
size_t findUnescaped(std::string_view s, char c, size_t from = 0) {
  for (size_t j = s.find(c, from); j != std::string_view::npos; j = s.find(c, j + 1)) {
    if (!escapedAt(s, from, j)) return j;
  }
  return std::string_view::npos;
}

// The characters a search stops at, and the backslash, as bits and as
// bytes spread over a word (a byte equal to c leaves a zero byte in
// w ^ c...c): built once per set.
struct Stops {
  uint64_t bits[4] = {};
  uint64_t spread[4] = {};
  size_t spreads = 0;
  bool wordwise = true;  // every stop has its spread word
  constexpr explicit Stops(std::string_view set) {
    add('\\');
    for (const char c : set) add(c);
  }
  constexpr void add(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    bits[c >> 6] |= uint64_t{1} << (c & 63);
    if (spreads < 4) {
      spread[spreads++] = c * 0x0101010101010101ull;
    } else {
      wordwise = false;
    }
  }
};

size_t findUnescapedAny(std::string_view s, const Stops& stops, size_t from = 0) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = from;
  while (i < s.size()) {
    if (stops.wordwise && s.size() - i >= 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      uint64_t hit = 0;
      for (size_t k = 0; k < stops.spreads; ++k) {
        const uint64_t t = w ^ stops.spread[k];
        hit |= (t - kOnes) & ~t & kHigh;
      }
      if (hit == 0) {
        i += 8;
        continue;
      }
    }
    // The next eight bytes one by one (an escape may reach past them).
    for (const size_t stop = std::min(s.size(), i + 8); i < stop; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (((stops.bits[c >> 6] >> (c & 63)) & 1) == 0) continue;
      if (c == '\\') {
        ++i;
        continue;
      }
      return i;
    }
  }
  return std::string_view::npos;
}

// Raw text to its value: line breaks of the source are spaces, "\n" is a
// line break, "\X" is X for the special characters. Appended to out; runs
// without any of these are copied whole.
void appendUnescaped(std::string_view raw, std::string* out) {
  for (size_t i = 0; i < raw.size(); ++i) {
    // The next backslash or line break (three searches of the whole run
    // beat one look at each character).
    size_t plain = std::min({raw.find('\\', i), raw.find('\n', i), raw.find('\r', i), raw.size()});
    if (plain != i) {
      out->append(raw.substr(i, plain - i));
      if (plain == raw.size()) return;
      i = plain;
    }
    const char c = raw[i];
    if (c == '\r') continue;
    if (c == '\n') {
      *out += ' ';
      continue;
    }
    if (c == '\\' && i + 1 < raw.size()) {
      const char d = raw[i + 1];
      if (kSpecial.find(d) != std::string_view::npos) {
        *out += d;
        ++i;
        continue;
      }
      if (d == 'n') {
        *out += '\n';
        ++i;
        continue;
      }
    }
    *out += c;
  }
}

std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  appendUnescaped(raw, &out);
  return out;
}

std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      continue;
    } else {
      if (kSpecial.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out;
}

// A whole number (optionally signed), nothing else.
bool parseWhole(std::string_view s, long* out) {
  s = trimBoth(s);
  if (s.empty() || s.size() > 18) return false;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return false;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = negative ? -v : v;
  return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "T", "TRUE", "F", "FALSE" (any case), feedback after '#' ignored.
bool parseTrueFalse(std::string_view block, std::string* answer) {
  const size_t hash = findUnescaped(block, '#');
  const std::string_view trimmed = trimBoth(block.substr(0, hash));
  if (trimmed.size() > 5) return false;  // longer than "FALSE"
  std::string word(trimmed);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (word == "T" || word == "TRUE") {
    *answer = "да";
    return true;
  }
  if (word == "F" || word == "FALSE") {
    *answer = "нет";
    return true;
  }
  return false;
}

// One answer of an answer set: its marker, weight and raw text (escapes
// kept), feedback dropped.
struct Answer {
  char marker = '~';
  double weight = 0.0;
  bool weighted = false;
  std::string_view raw;
};

// The answers of an answer set "=a ~b ~%50%c#feedback". False with *problem
// set when the set is not a list of answers.
bool splitAnswers(std::string_view block, std::vector<Answer>* answers, std::string* problem) {
  size_t i = block.find_first_not_of(kBlank);
  while (i != std::string_view::npos && i < block.size()) {
    Answer a;
    a.marker = block[i];
    if (a.marker != '=' && a.marker != '~') {
      *problem = "answers must start with \"=\" (right) or \"~\"";
      return false;
    }
    ++i;
    a.weight = a.marker == '=' ? 100.0 : 0.0;
    if (i < block.size() && block[i] == '%') {
      const size_t close = block.find('%', i + 1);
      if (close != std::string_view::npos) {
        std::string number(block.substr(i + 1, close - i - 1));
        char* end = nullptr;
        const double w = std::strtod(number.c_str(), &end);
        if (!number.empty() && end != nullptr && *end == '\0') {
          a.weight = w;
          a.weighted = true;
          i = close + 1;
        }
      }
    }
    static constexpr Stops kAnswerEnd("=~#"), kFeedbackEnd("=~");
    const size_t stop = findUnescapedAny(block, kAnswerEnd, i);
    a.raw = trimBoth(block.substr(i, stop == std::string_view::npos ? std::string_view::npos : stop - i));
    answers->push_back(a);
    i = stop;
    if (i != std::string_view::npos && block[i] == '#') {
      i = findUnescapedAny(block, kFeedbackEnd, i);  // feedback is skipped
    }
  }
  return true;
}

// Position of the first unescaped occurrence of needle in s; npos if none.
// needle does not start with a backslash.
size_t findUnescapedText(std::string_view s, std::string_view needle, size_t from = 0) {
  for (size_t j = s.find(needle[0], from); j != std::string_view::npos; j = s.find(needle[0], j + 1)) {
    if (s.substr(j, needle.size()) == needle && !escapedAt(s, from, j)) return j;
  }
  return std::string_view::npos;
}

struct Pending {
  int line = 0;
  // The question's lines joined by '\n': its one line as it stands in the
  // text (first), or, from its second line on, joined in joined.
  std::string_view first;
  std::string joined;
  bool several = false;
  long code = 0;    // from "// code: N"
  bool kalvo = false;  // "// kalvo: ..." before it: kalvo wrote it as stored

  std::string_view raw() const { return several ? std::string_view(joined) : first; }
};

struct Category {
  std::string name;  // "" for none
  int line = 0;
  long topic = kNoNumber;  // the topic it names
};

// Sets every field of q as a new Question has it, keeping the room of its
// texts and variants for the next question (take() may have moved it out).
void renew(Question* q) {
  q->line = 0;
  q->topic = kNoNumber;
  q->item = kNoNumber;
  q->code = 0;
  q->text.clear();
  q->answer.clear();
  q->form = Form::kStored;
  q->name.clear();
  q->category.clear();
  q->categoryLine = 0;
  q->itemGiven = false;
}

// *reused: the question of the last call, renewed here and taken for its room.
void finishQuestion(Bank bank, const Pending& pending, const Category& category, ParseResult* result,
                    const std::function<void(Question&&)>& take, Question* reused) {
  const std::string_view raw = pending.raw();
  auto fail = [&](std::string message) { result->problems.push_back({pending.line, std::move(message)}); };
  auto unsupported = [&](std::string kind) { result->unsupported.push_back({pending.line, std::move(kind)}); };
  Question& q = *reused;
  renew(&q);
  size_t variants = 0;  // q.variants in use; cut to this count before take()
  q.line = pending.line;
  q.code = pending.code;
  // Only a category without a topic is named again (it asks for --topic).
  if (category.topic == kNoNumber) q.category = category.name;
  q.categoryLine = category.line;
  q.topic = category.topic;

  size_t pos = raw.find_first_not_of(kBlank);
  if (pos == std::string_view::npos) return;
  if (startsWith(raw.substr(pos), "::")) {
    const size_t nameEnd = findUnescapedText(raw, "::", pos + 2);
    if (nameEnd == std::string_view::npos) {
      fail("the question name \"::...::\" is not closed");
      return;
    }
    q.name = std::string(trimBoth(unescape(raw.substr(pos + 2, nameEnd - pos - 2))));
    long n = 0;
    if (parseWhole(q.name, &n)) q.item = n;
    pos = nameEnd + 2;
  }
  // A text format marker such as "[html]" or "[plain]".
  bool html = false;
  {
    std::string_view rest = trimLeft(raw.substr(pos));
    if (startsWith(rest, "[")) {
      const size_t close = rest.find(']');
      if (close != std::string_view::npos && close > 1) {
        bool word = true;
        for (char c : rest.substr(1, close - 1)) word = word && std::isalpha(static_cast<unsigned char>(c));
        if (word) {
          html = rest.substr(1, close - 1) == "html";
          pos = raw.size() - rest.size() + close + 1;
        }
      }
    }
  }
  const size_t open = findUnescaped(raw, '{', pos);
  if (open == std::string_view::npos) {
    unsupported("a description (text without an answer set)");
    return;
  }
  const size_t close = findUnescaped(raw, '}', open + 1);
  if (close == std::string_view::npos) {
    fail("the answer set \"{\" is not closed");
    return;
  }
  if (findUnescaped(raw, '{', close + 1) != std::string_view::npos) {
    fail("the question has more than one answer set");
    return;
  }
  const std::string_view rawBefore = raw.substr(pos, open - pos);
  // A question of one line holds no line break (rfind walks byte by byte).
  const size_t lastBreak = pending.several ? rawBefore.rfind('\n') : std::string_view::npos;
  const bool ownLine = lastBreak != std::string_view::npos && isBlank(rawBefore.substr(lastBreak + 1));
  std::string_view before = trimLeft(rawBefore);
  std::string_view after = trimEnd(raw.substr(close + 1));
  std::string_view block = raw.substr(open + 1, close - open - 1);
  // General feedback "####..." closes the set.
  if (const size_t general = findUnescapedText(block, "####"); general != std::string_view::npos) {
    block = block.substr(0, general);
  }
  // The text before the set alone, and the text with the gap where the set
  // stands.
  // Both written into q.text, which is empty.
  auto textBefore = [&] {
    appendUnescaped(trimEnd(before), &q.text);
    if (html) q.text = htmlToText(q.text);
  };
  auto gapText = [&] {
    q.text.reserve(before.size() + kGapMarker.size() + after.size());
    appendUnescaped(before, &q.text);
    q.text += kGapMarker;
    appendUnescaped(after, &q.text);
    if (html) q.text = htmlToText(q.text);
  };
  auto give = [&] {
    q.variants.resize(variants);
    take(std::move(q));
  };

  std::string answer;
  if (parseTrueFalse(block, &answer)) {
    q.form = Form::kStatement;
    q.answer = answer;
    if (after.empty()) {
      textBefore();
    } else {
      gapText();
    }
    give();
    return;
  }
  const std::string_view content = trimBoth(block);
  if (content.empty() && !pending.kalvo) {
    unsupported("an essay question");
    return;
  }
  if (startsWith(content, "#")) {
    unsupported("a numerical question");
    return;
  }
  std::vector<Answer> answers;
  answers.reserve(kVariantCount);
  std::string problem;
  if (!splitAnswers(block, &answers, &problem)) {
    fail(problem);
    return;
  }
  // As the platforms read a set: any "~" answer makes it multiple choice;
  // else "=" answers with "->" are matching pairs, plain ones short answers.
  bool anyWrongMarker = false, anyRightMarker = false, anyPair = false;
  for (const Answer& a : answers) {
    anyWrongMarker = anyWrongMarker || a.marker == '~';
    anyRightMarker = anyRightMarker || a.marker == '=';
    anyPair = anyPair || (a.marker == '=' && findUnescapedText(a.raw, "->") != std::string_view::npos);
  }
  if (!answers.empty() && !anyWrongMarker) {
    unsupported(anyPair ? "a matching question" : "a short-answer question");
    return;
  }
  // With a "=" answer the question has one right answer: only answers of
  // full weight are right; otherwise every answer of positive weight is.
  if (q.variants.size() < answers.size()) q.variants.resize(answers.size());
  for (const Answer& a : answers) {
    Variant& v = q.variants[variants++];
    v.right = anyRightMarker ? a.weight >= 100.0 - 1e-6 : a.weight > 0.0;
    v.text.clear();
    appendUnescaped(a.raw, &v.text);
    if (html) v.text = htmlToText(v.text);
  }
  if (pending.kalvo) {
    // Written by kalvo: a gap-fill question's set ending its line is a gap
    // at the end; a set on a line of its own is no gap.
    q.form = Form::kStored;
    if (!after.empty()) {
      gapText();
    } else if (bank == Bank::kProbel && !ownLine) {
      appendUnescaped(before, &q.text);
      if (html) q.text = htmlToText(q.text);
      q.text += kGapMarker;
    } else {
      textBefore();
    }
  } else if (!after.empty()) {
    q.form = Form::kMissingWord;
    gapText();
  } else {
    // A text that holds its gap ("_____", as platforms write a missing-word
    // question) is a missing-word question too.
    textBefore();
    q.form = findGap(q.text) ? Form::kMissingWord : Form::kChoice;
  }
  give();
}

std::string answerSet(Bank bank, const Question& q) {
  if (!hasVariants(bank)) return q.answer == "да" ? "{T}" : q.answer == "нет" ? "{F}" : "{" + escape(q.answer) + "}";
  size_t right = 0, wrong = 0;
  for (const Variant& v : q.variants) (v.right ? right : wrong) += 1;
  std::string set = "{";
  for (size_t i = 0; i < q.variants.size(); ++i) {
    const Variant& v = q.variants[i];
    if (i > 0) set += ' ';
    // A text starting with "%" would read as a weight: such an answer gets
    // its weight written out.
    const bool percent = !v.text.empty() && v.text[0] == '%';
    if (!v.right) {
      set += percent ? "~%0%" : "~";
    } else if (right == 1 && wrong > 0) {
      set += percent ? "=%100%" : "=";
    } else {
      // Several right answers, or a right one alone (a lone "=" would be a
      // short answer): weights.
      set += "~%" + rightShare(right) + "%";
    }
    set += escape(v.text);
  }
  set += '}';
  return set;
}

// Why a platform would not read q as kalvo stores it ("" when it would):
// written as a "// kalvo:" comment before the question so that kalvo reads
// it back as it was.
std::string kalvoNote(Bank bank, const Question& q) {
  if (!hasVariants(bank)) return "";
  std::string note;
  auto add = [&](const char* what) { note += (note.empty() ? "" : ", ") + std::string(what); };
  const auto gap = findGap(q.text);
  if (bank == Bank::kProbel) {
    if (!gap) {
      add("no gap");
    } else if (gap->first + gap->second == q.text.size()) {
      add("gap at the end");
    }
  } else if (gap) {
    add("multiple choice with a gap in its text");
  }
  if (q.variants.empty()) {
    add("no variants");
  } else {
    bool anyRight = false;
    for (const Variant& v : q.variants) anyRight = anyRight || v.right;
    if (!anyRight) add("no right variant");
  }
  return note;
}

}  // namespace

ParseResult parseGift(Bank bank, std::string_view text) {
  std::vector<Question> questions;
  // Questions are separated by blank lines: room for as many as there are
  // line breaks followed by another (a bound, found by memchr), so that the
  // list is not copied as it grows.
  size_t breaks = 0;
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) ++breaks;
  }
  questions.reserve(breaks + 1);
  ParseResult result = parseGift(bank, text, [&](Question&& q) { questions.push_back(std::move(q)); });
  result.questions = std::move(questions);
  return result;
}

ParseResult parseGift(Bank bank, std::string_view text, const std::function<void(Question&&)>& take) {
  ParseResult result;
  Category category;
  long code = 0;
  bool kalvo = false;
  Pending pending;
  Question reused;  // its room serves question after question
  bool inQuestion = false;
  auto finish = [&] {
    if (inQuestion) finishQuestion(bank, pending, category, &result, take, &reused);
    inQuestion = false;
    pending.first = {};
    pending.joined.clear();  // its room serves the next question
    pending.several = false;
    pending.line = 0;
    pending.code = 0;
    pending.kalvo = false;
  };

  forEachLine(text, [&](int lineNumber, std::string_view line) {
    const std::string_view content = trimLeft(line);
    if (content.empty()) {
      finish();
      return;
    }
    if (startsWith(content, "//")) {
      long n = 0;
      const std::string_view comment = trimLeft(content.substr(2));
      if (!inQuestion && startsWith(comment, "code:") && parseWhole(comment.substr(5), &n)) code = n;
      if (!inQuestion && startsWith(comment, "kalvo:")) kalvo = true;
      return;
    }
    if (startsWith(content, "$CATEGORY:")) {
      finish();
      category.name = std::string(trimBoth(content.substr(10)));
      category.line = lineNumber;
      category.topic = category.name.empty() ? kNoNumber : topicOfCategory(category.name);
      return;
    }
    if (!inQuestion) {
      inQuestion = true;
      pending.line = lineNumber;
      pending.code = code;
      pending.kalvo = kalvo;
      code = 0;
      kalvo = false;
      pending.first = line;  // a view into text, which outlives the question
      return;
    }
    if (!pending.several) {
      pending.several = true;
      pending.joined.assign(pending.first);
    }
    pending.joined += '\n';
    pending.joined += line;
  });
  finish();
  return result;
}

std::string writeGift(Bank bank, const std::vector<Question>& questions) {
  std::string out;
  long topic = kNoNumber;
  for (const Question& q : questions) {
    if (q.topic != topic) {
      topic = q.topic;
      out += "$CATEGORY: " + categoryOfTopic(topic) + "\n\n";
    }
    if (q.code != 0) out += "// code: " + std::to_string(q.code) + "\n";
    if (const std::string note = kalvoNote(bank, q); !note.empty()) out += "// kalvo: " + note + "\n";
    out += "::" + std::to_string(q.item) + "::";
    // A text starting with "[" could read as a format marker.
    if (!q.text.empty() && q.text[0] == '[') out += "[plain]";
    const auto gap = bank == Bank::kProbel ? findGap(q.text) : std::nullopt;
    if (gap) {
      out += escape(q.text.substr(0, gap->first));
      out += answerSet(bank, q);
      out += escape(q.text.substr(gap->first + gap->second));
    } else {
      out += escape(q.text);
      out += '\n';
      out += answerSet(bank, q);
    }
    out += "\n\n";
  }
  return out;
}

}  // namespace kalvo::dataformats
