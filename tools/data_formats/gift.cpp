#include "data_formats/gift.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kalvo::dataformats {

namespace {

constexpr std::string_view kSpecial = "~=#{}:\\";
constexpr std::string_view kBlank = " \t\r\n";

bool isBlank(std::string_view s) { return s.find_first_not_of(kBlank) == std::string_view::npos; }

std::string_view trimLeft(std::string_view s) {
  const size_t i = s.find_first_not_of(kBlank);
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

std::string_view trimBoth(std::string_view s) {
  s = trimLeft(s);
  const size_t j = s.find_last_not_of(kBlank);
  return j == std::string_view::npos ? std::string_view() : s.substr(0, j + 1);
}

std::string_view trimEnd(std::string_view s) {
  const size_t j = s.find_last_not_of(kBlank);
  return j == std::string_view::npos ? std::string_view() : s.substr(0, j + 1);
}

// Position of the first c at or after from that is not escaped; npos if none.
size_t findUnescaped(std::string_view s, char c, size_t from = 0) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == c) return i;
  }
  return std::string_view::npos;
}

size_t findUnescapedAny(std::string_view s, std::string_view set, size_t from = 0) {
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (set.find(s[i]) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

// Raw text to its value: line breaks of the source are spaces, "\n" is a
// line break, "\X" is X for the special characters.
std::string unescape(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') continue;
    if (c == '\n') {
      out += ' ';
      continue;
    }
    if (c == '\\' && i + 1 < raw.size()) {
      const char d = raw[i + 1];
      if (kSpecial.find(d) != std::string_view::npos) {
        out += d;
        ++i;
        continue;
      }
      if (d == 'n') {
        out += '\n';
        ++i;
        continue;
      }
    }
    out += c;
  }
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
  std::string word(trimBoth(block.substr(0, hash)));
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

// The variants of an answer set "=a ~b ~%50%c". False with *problem set when
// the set is not a list of variants.
bool parseVariants(std::string_view block, std::vector<Variant>* variants, std::string* problem) {
  size_t i = block.find_first_not_of(kBlank);
  while (i != std::string_view::npos && i < block.size()) {
    const char marker = block[i];
    if (marker != '=' && marker != '~') {
      *problem = "variants must start with \"=\" (right) or \"~\"";
      return false;
    }
    ++i;
    double weight = marker == '=' ? 100.0 : 0.0;
    if (i < block.size() && block[i] == '%') {
      const size_t close = block.find('%', i + 1);
      if (close != std::string_view::npos) {
        std::string number(block.substr(i + 1, close - i - 1));
        char* end = nullptr;
        const double w = std::strtod(number.c_str(), &end);
        if (!number.empty() && end != nullptr && *end == '\0') {
          weight = w;
          i = close + 1;
        }
      }
    }
    const size_t stop = findUnescapedAny(block, "=~#", i);
    std::string_view raw = block.substr(i, stop == std::string_view::npos ? std::string_view::npos : stop - i);
    variants->push_back({unescape(trimBoth(raw)), weight > 0.0});
    i = stop;
    if (i != std::string_view::npos && block[i] == '#') {
      i = findUnescapedAny(block, "=~", i);  // feedback is skipped
    }
  }
  return true;
}

struct Pending {
  int line = 0;
  std::string raw;  // the question's lines joined by '\n'
};

void finishQuestion(Bank bank, const Pending& pending, long topic, long code, ParseResult* result) {
  std::string_view raw = pending.raw;
  auto fail = [&](std::string message) { result->problems.push_back({pending.line, std::move(message)}); };
  Question q;
  q.line = pending.line;
  q.topic = topic;
  q.code = code;

  size_t pos = raw.find_first_not_of(kBlank);
  if (pos == std::string_view::npos) return;
  if (startsWith(raw.substr(pos), "::")) {
    const size_t nameEnd = raw.find("::", pos + 2);
    if (nameEnd == std::string_view::npos) {
      fail("the question name \"::N::\" is not closed");
      return;
    }
    std::string name = unescape(raw.substr(pos + 2, nameEnd - pos - 2));
    if (!parseWhole(name, &q.item)) {
      fail("the question name \"" + name + "\" is not an item number");
      return;
    }
    pos = nameEnd + 2;
  } else {
    fail("the question has no item name \"::N::\"");
    return;
  }
  // A text format marker such as "[plain]" is accepted and ignored.
  {
    std::string_view rest = trimLeft(raw.substr(pos));
    if (startsWith(rest, "[")) {
      const size_t close = rest.find(']');
      if (close != std::string_view::npos && close > 1) {
        bool word = true;
        for (char c : rest.substr(1, close - 1)) word = word && std::isalpha(static_cast<unsigned char>(c));
        if (word) pos = raw.size() - rest.size() + close + 1;
      }
    }
  }
  const size_t open = findUnescaped(raw, '{', pos);
  if (open == std::string_view::npos) {
    fail("the question has no answer set \"{...}\"");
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
  const size_t lastBreak = rawBefore.rfind('\n');
  const bool ownLine = lastBreak != std::string_view::npos && isBlank(rawBefore.substr(lastBreak + 1));
  std::string_view before = trimLeft(rawBefore);
  std::string_view after = trimEnd(raw.substr(close + 1));
  std::string_view block = raw.substr(open + 1, close - open - 1);

  if (!after.empty()) {
    q.text = unescape(before) + std::string(kGapMarker) + unescape(after);
  } else if (bank == Bank::kProbel && !ownLine) {
    q.text = unescape(before) + std::string(kGapMarker);
  } else {
    q.text = unescape(trimEnd(before));
  }

  if (hasVariants(bank)) {
    std::string answer;
    if (parseTrueFalse(block, &answer)) {
      fail("a true/false answer in a bank of questions with variants");
      return;
    }
    std::string problem;
    if (!parseVariants(block, &q.variants, &problem)) {
      fail(problem);
      return;
    }
  } else if (!parseTrueFalse(block, &q.answer)) {
    fail("a true/false statement needs the answer {T} or {F}");
    return;
  }
  result->questions.push_back(std::move(q));
}

std::string weightText(size_t rightCount) {
  char text[32];
  std::snprintf(text, sizeof text, "%.5f", 100.0 / static_cast<double>(rightCount));
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string answerSet(Bank bank, const Question& q) {
  if (!hasVariants(bank)) return q.answer == "да" ? "{T}" : q.answer == "нет" ? "{F}" : "{" + escape(q.answer) + "}";
  size_t right = 0;
  for (const Variant& v : q.variants) right += v.right ? 1 : 0;
  std::string set = "{";
  for (size_t i = 0; i < q.variants.size(); ++i) {
    const Variant& v = q.variants[i];
    if (i > 0) set += ' ';
    if (!v.right) {
      set += '~';
    } else if (right == 1) {
      set += '=';
    } else {
      set += "~%" + weightText(right) + "%";
    }
    set += escape(v.text);
  }
  set += '}';
  return set;
}

}  // namespace

ParseResult parseGift(Bank bank, std::string_view text) {
  ParseResult result;
  long topic = -1;
  long code = 0;
  Pending pending;
  bool inQuestion = false;
  auto finish = [&] {
    if (inQuestion) finishQuestion(bank, pending, topic, code, &result);
    inQuestion = false;
    pending = Pending();
    code = 0;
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
      return;
    }
    if (startsWith(content, "$CATEGORY:")) {
      finish();
      std::string_view category = trimBoth(content.substr(10));
      const size_t slash = category.rfind('/');
      if (slash != std::string_view::npos) category = category.substr(slash + 1);
      long n = 0;
      if (parseWhole(category, &n)) {
        topic = n;
      } else {
        result.problems.push_back({lineNumber, "the category \"" + std::string(category) +
                                                   "\" is not a topic number"});
        topic = -2;  // the questions under it have no usable topic
      }
      return;
    }
    if (!inQuestion) {
      inQuestion = true;
      pending.line = lineNumber;
    } else {
      pending.raw += '\n';
    }
    pending.raw += line;
  });
  finish();
  // A topic that could not be read was reported at its category line.
  std::vector<Question> kept;
  for (Question& q : result.questions) {
    if (q.topic != -2) kept.push_back(std::move(q));
  }
  result.questions = std::move(kept);
  return result;
}

std::string writeGift(Bank bank, const std::vector<Question>& questions) {
  std::string out;
  long topic = -1;
  for (const Question& q : questions) {
    if (q.topic != topic) {
      topic = q.topic;
      out += "$CATEGORY: " + std::to_string(topic) + "\n\n";
    }
    if (q.code != 0) out += "// code: " + std::to_string(q.code) + "\n";
    out += "::" + std::to_string(q.item) + "::";
    const size_t gap = bank == Bank::kProbel ? q.text.find(kGapMarker) : std::string::npos;
    if (gap != std::string::npos) {
      out += escape(q.text.substr(0, gap));
      out += answerSet(bank, q);
      out += escape(q.text.substr(gap + kGapMarker.size()));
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
