/*
 * Turns quiz XML into Question values and back through libxml2's document tree. Reading parses the
 * whole text first, refuses it at the first error, a document type or a wrong root, then walks the
 * root's children in order, so a category applies to the questions after it. Each other question
 * ends as one entry in one of the result's three lists. Writing builds a tree in the same shape,
 * and the two directions share conventions that must change together: the item as the name, the
 * "code:" and "kalvo:" comments, and plain_text as the format of texts.
 */
#include "data_formats/xml_format.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "data_formats/html_text.h"

namespace kalvo::dataformats {

namespace {

// libxml2 objects have their own release functions, so each unique_ptr here needs a matching
// deleter. The document is held apart from its parser context, because freeing the context does
// not free the document.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ContextFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
// Strings that libxml2 hands out come from its own allocator and must go back through xmlFree.
struct XmlFree {
  void operator()(xmlChar* s) const { xmlFree(s); }
};

const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Compares the local name only, so a namespace prefix makes no difference. A null node is simply
// not a match.
bool named(const xmlNode* n, const char* name) {
  return n != nullptr && n->type == XML_ELEMENT_NODE && n->name != nullptr &&
         xmlStrcmp(n->name, x(name)) == 0;
}

// Finds the first direct child of that name, not deeper ones. A null n gives nullptr, so lookups
// can be nested, as in child(child(node, "name"), "text"), without a check at each step.
const xmlNode* child(const xmlNode* n, const char* name) {
  for (const xmlNode* c = n == nullptr ? nullptr : n->children; c != nullptr; c = c->next) {
    if (named(c, name)) return c;
  }
  return nullptr;
}

// Joins the text of all descendants, CDATA included, with escapes already decoded. A missing
// element and an empty one both give "".
std::string content(const xmlNode* n) {
  if (n == nullptr) return "";
  std::unique_ptr<xmlChar, XmlFree> s(xmlNodeGetContent(n));
  return s ? std::string(reinterpret_cast<const char*>(s.get())) : std::string();
}

std::string attribute(const xmlNode* n, const char* name) {
  std::unique_ptr<xmlChar, XmlFree> s(xmlGetProp(n, x(name)));
  return s ? std::string(reinterpret_cast<const char*>(s.get())) : std::string();
}

// The result is a view into s, so it must not outlive the string behind it.
std::string_view trimBlank(std::string_view s) {
  const size_t i = s.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return {};
  const size_t j = s.find_last_not_of(" \t\r\n");
  return s.substr(i, j - i + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The <text> of an element whose format attribute says how to read it;
// HTML is reduced to plain text, plain_text is taken as written, and other
// formats without blanks at either end.
std::string formattedText(const xmlNode* holder) {
  const std::string text = content(child(holder, "text"));
  const std::string format = holder == nullptr ? "" : attribute(holder, "format");
  // A missing format attribute counts as html.
  if (format == "html" || format.empty()) return htmlToText(text);
  if (format == "plain_text") return text;
  return std::string(trimBlank(text));
}

// Takes an optional sign and digits, with blanks around them ignored; *out is left alone on
// failure. The limit of nine characters, sign included, keeps v within even a 32-bit long:
// "999999999" passes, "1234567890" does not.
bool parseWholeNumber(std::string_view s, long* out) {
  s = trimBlank(s);
  if (s.empty() || s.size() > 9) return false;
  size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (i == s.size()) return false;
  long v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = s[0] == '-' ? -v : v;
  return true;
}

// An absent or blank fraction is 0, that is, a wrong answer. Otherwise strtod must use up the
// whole text, so "50" passes and "50%" does not.
bool parseFraction(const std::string& s, double* out) {
  const std::string t(trimBlank(s));
  if (t.empty()) {
    *out = 0.0;
    return true;
  }
  char* end = nullptr;
  *out = std::strtod(t.c_str(), &end);
  return end != nullptr && *end == '\0';
}

// The kind named by a question type kalvo cannot hold.
std::string kindOfType(const std::string& type) {
  if (type == "shortanswer") return "a short-answer question";
  if (type == "numerical") return "a numerical question";
  if (type == "matching") return "a matching question";
  if (type == "essay") return "an essay question";
  if (type == "description") return "a description (text without answers)";
  if (type == "multianswer") return "an embedded-answers question";
  if (type == "calculated" || type == "calculatedsimple" || type == "calculatedmulti") return "a calculated question";
  return "a question of type \"" + type + "\"";
}

// The category in force while the root's children are walked; each category question replaces it.
struct Category {
  std::string name;
  int line = 0;
};

// Gives 0, meaning no line, when libxml2 knows none or the number does not fit an int.
int lineOf(const xmlNode* n) {
  const long line = xmlGetLineNo(n);
  return line < 0 || line > INT_MAX ? 0 : static_cast<int>(line);
}

// Every path adds exactly one entry to result: a problem, an unsupported kind or a question. A
// return must therefore follow each fail().
void readQuestion(const xmlNode* node, const Category& category, ParseResult* result) {
  const int line = lineOf(node);
  auto fail = [&](std::string message) { result->problems.push_back({line, std::move(message)}); };
  const std::string type = attribute(node, "type");
  if (type.empty()) {
    fail("a question without a type");
    return;
  }
  if (type != "truefalse" && type != "multichoice") {
    result->unsupported.push_back({line, kindOfType(type)});
    return;
  }
  Question q;
  q.line = line;
  q.category = category.name;
  q.categoryLine = category.line;
  // No category leaves the topic at kNoNumber, while a category whose path ends in no number gives
  // -1, so the two cases stay distinguishable.
  q.topic = category.name.empty() ? kNoNumber : topicOfCategory(category.name);
  q.name = std::string(trimBlank(content(child(child(node, "name"), "text"))));
  long n = 0;
  // When the name is no number, item keeps kNoNumber, which is what assignItems() looks for.
  if (parseWholeNumber(q.name, &n)) q.item = n;
  bool kalvo = false;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (c->type != XML_COMMENT_NODE) continue;
    const std::string note(trimBlank(content(c)));
    // The substr skips the five characters of "code:", and parseWholeNumber() trims the blank that
    // writeXml() puts after it. An unreadable number leaves the code at 0.
    if (note.rfind("code:", 0) == 0 && parseWholeNumber(std::string_view(note).substr(5), &n)) q.code = n;
    if (note.rfind("kalvo:", 0) == 0) kalvo = true;
  }
  const xmlNode* questionText = child(node, "questiontext");
  if (questionText == nullptr) {
    fail("the question has no <questiontext>");
    return;
  }
  q.text = formattedText(questionText);

  struct Answer {
    std::string text;
    double fraction;
  };
  std::vector<Answer> answers;
  for (const xmlNode* c = node->children; c != nullptr; c = c->next) {
    if (!named(c, "answer")) continue;
    double fraction = 0.0;
    if (!parseFraction(attribute(c, "fraction"), &fraction)) {
      fail("the fraction \"" + attribute(c, "fraction") + "\" of an answer is not a number");
      return;
    }
    answers.push_back({formattedText(c), fraction});
  }

  if (type == "truefalse") {
    q.form = Form::kStatement;
    int rightTrue = 0, rightFalse = 0;
    for (const Answer& a : answers) {
      const std::string word = lower(trimBlank(a.text));
      if (word != "true" && word != "false") {
        fail("a true/false answer \"" + a.text + "\" is neither \"true\" nor \"false\"");
        return;
      }
      // Counts right answers by their word, not by position. One "true" at 100 and one "false" at
      // 0 give 1 and 0, which passes; both at 100, or neither, fail the sum check below.
      if (a.fraction > 0.0) (word == "true" ? rightTrue : rightFalse) += 1;
    }
    if (rightTrue + rightFalse != 1) {
      fail("a true/false question needs exactly one right answer, \"true\" or \"false\"");
      return;
    }
    q.answer = rightTrue == 1 ? "да" : "нет";
    result->questions.push_back(std::move(q));
    return;
  }

  const std::string single = lower(trimBlank(content(child(node, "single"))));
  // A missing <single> gives "", which counts as one right answer.
  const bool oneRight = single != "false" && single != "0";
  // Variants keep the order of the file. The small tolerance accepts a full fraction that suffered
  // rounding, such as 99.99995.
  for (const Answer& a : answers) {
    // With one right answer only a full fraction is right (a smaller one is
    // partial credit); with several, every positive fraction is.
    const bool right = oneRight ? a.fraction >= 100.0 - 1e-4 : a.fraction > 0.0;
    q.variants.push_back({a.text, right});
  }
  // The kalvo mark is tested before the gap, so a stored question is not sorted into another bank
  // by what its text holds.
  q.form = kalvo ? Form::kStored : findGap(q.text) ? Form::kMissingWord : Form::kChoice;
  result->questions.push_back(std::move(q));
}

// The static local runs xmlInitParser() once, even when several threads arrive together, so both
// entry points can call this freely.
void initialiseLibrary() {
  static const bool done = [] {
    xmlInitParser();
    return true;
  }();
  (void)done;
}

// libxml2 reports through these; nothing goes to standard error.
void ignoreError(void*, const char*, ...) {}

struct FirstError {
  bool seen = false;
  int line = 0;
  std::string message;
};

// Passes over warnings and everything after the first error. The message is copied because libxml2
// owns the error and may reuse it.
void keepFirstError(void* data, xmlErrorPtr error) {
  auto* first = static_cast<FirstError*>(data);
  if (first->seen || error == nullptr || error->level < XML_ERR_ERROR) return;
  first->seen = true;
  first->line = error->line;
  first->message = error->message != nullptr ? error->message : "";
}

// Why a platform would not read q as kalvo stores it ("" when it would).
std::string kalvoNote(Bank bank, const Question& q) {
  // Statements never need a note. For the other banks the reasons are joined with commas, as in
  // "no gap, no variants"; readQuestion() looks only at the "kalvo:" prefix, so the wording is for
  // people.
  if (!hasVariants(bank)) return "";
  std::string note;
  auto add = [&](const char* what) { note += (note.empty() ? "" : ", ") + std::string(what); };
  const bool gap = findGap(q.text).has_value();
  if (bank == Bank::kProbel && !gap) add("no gap");
  if (bank == Bank::kOtvet && gap) add("multiple choice with a gap in its text");
  if (q.variants.empty()) {
    add("no variants");
  } else {
    bool anyRight = false;
    for (const Variant& v : q.variants) anyRight = anyRight || v.right;
    if (!anyRight) add("no right variant");
  }
  return note;
}

// The text goes through xmlNewTextChild, which escapes & and <; xmlNewChild would take an & in its
// content as the start of an entity. The new nodes belong to the tree, and the holder is returned
// so that the caller can add attributes.
xmlNode* textElement(xmlNode* parent, const char* name, const std::string& text, const char* format) {
  xmlNode* holder = xmlNewChild(parent, nullptr, x(name), nullptr);
  if (format != nullptr) xmlNewProp(holder, x("format"), x(format));
  xmlNewTextChild(holder, nullptr, x("text"), x(text.c_str()));
  return holder;
}

}  // namespace

// The reading is the same for every bank; which kinds it takes is
// unsupportedKind()'s business.
ParseResult parseXml(Bank /*bank*/, std::string_view text) {
  initialiseLibrary();
  ParseResult result;
  // xmlCtxtReadMemory takes the size as an int, so a larger text must be turned away before the
  // cast.
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    result.problems.push_back({0, "the file is too large"});
    return result;
  }
  std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlNewParserCtxt());
  if (!context) {
    result.problems.push_back({0, "the XML parser could not start"});
    return result;
  }
  // The first error is the one to show; later ones follow from it.
  FirstError first;
  xmlSetGenericErrorFunc(nullptr, ignoreError);
  // The handler holds a pointer to the local first, so it is removed right after the parse, before
  // any return.
  xmlSetStructuredErrorFunc(&first, keepFirstError);
  // NONET bars network access, and BIG_LINES keeps line numbers usable past 65535. The options
  // that substitute entities or load an external DTD are left out.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;
  std::unique_ptr<xmlDoc, DocFree> doc(
      xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (!doc || !context->wellFormed) {
    std::string message = first.seen ? first.message : "the file is not well-formed XML";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // libxml2 ends its messages with a line break, which is stripped above so that the problem
    // stays on one line.
    result.problems.push_back({first.line, "not well-formed XML: " + message});
    return result;
  }
  // Checked before any content is read, so the walk below never meets entities declared by the
  // file.
  if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
    result.problems.push_back({lineOf(reinterpret_cast<xmlNode*>(doc->intSubset != nullptr ? doc->intSubset
                                                                                           : doc->extSubset)),
                               "the file declares a document type; question files have none"});
    return result;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!named(root, "quiz")) {
    result.problems.push_back({root != nullptr ? lineOf(root) : 1, "the file's root element is not <quiz>"});
    return result;
  }
  Category category;
  for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
    // Skips the blank text between elements as well as comments and unknown elements.
    if (!named(n, "question")) continue;
    if (attribute(n, "type") == "category") {
      // A category without text sets an empty name, so the questions after it have no topic rather
      // than the previous one.
      category.name = std::string(trimBlank(content(child(child(n, "category"), "text"))));
      category.line = lineOf(n);
      continue;
    }
    readQuestion(n, category, &result);
  }
  return result;
}

std::string xmlProblem(const Question& q) {
  auto bad = [](const std::string& s) {
    // The unsigned type matters: as signed chars, the bytes of UTF-8 letters would be negative and
    // pass for control characters.
    for (unsigned char c : s) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    }
    return false;
  };
  bool any = bad(q.text) || bad(q.answer);
  for (const Variant& v : q.variants) any = any || bad(v.text);
  return any ? "a control character, which XML cannot hold" : "";
}

std::string writeXml(Bank bank, const std::vector<Question>& questions) {
  initialiseLibrary();
  std::unique_ptr<xmlDoc, DocFree> doc(xmlNewDoc(x("1.0")));
  xmlNode* quiz = xmlNewNode(nullptr, x("quiz"));
  xmlDocSetRootElement(doc.get(), quiz);
  long topic = kNoNumber;
  for (const Question& q : questions) {
    // A category is written whenever the topic changes, so topics 1, 1, 2 give two of them.
    // Leading questions with kNoNumber get none and read back without a topic.
    if (q.topic != topic) {
      topic = q.topic;
      xmlNode* category = xmlNewChild(quiz, nullptr, x("question"), nullptr);
      xmlNewProp(category, x("type"), x("category"));
      textElement(category, "category", categoryOfTopic(topic), nullptr);
    }
    xmlNode* node = xmlNewChild(quiz, nullptr, x("question"), nullptr);
    xmlNewProp(node, x("type"), x(hasVariants(bank) ? "multichoice" : "truefalse"));
    // Code 0 is left out because it is what a question without the comment reads back as.
    if (q.code != 0) xmlAddChild(node, xmlNewComment(x((" code: " + std::to_string(q.code) + " ").c_str())));
    if (const std::string note = kalvoNote(bank, q); !note.empty()) {
      xmlAddChild(node, xmlNewComment(x((" kalvo: " + note + " ").c_str())));
    }
    textElement(node, "name", std::to_string(q.item), nullptr);
    textElement(node, "questiontext", q.text, "plain_text");
    if (!hasVariants(bank)) {
      for (const char* word : {"true", "false"}) {
        // For "нет", the word "true" compares false with true and gets 0, while "false" compares
        // false with false and gets 100.
        const bool right = (q.answer == "да") == (word[0] == 't');
        xmlNode* a = textElement(node, "answer", word, "moodle_auto_format");
        xmlNewProp(a, x("fraction"), x(right ? "100" : "0"));
      }
      continue;
    }
    size_t right = 0;
    for (const Variant& v : q.variants) right += v.right ? 1 : 0;
    // This must agree with the fractions below. With two right answers, "false" makes the reader
    // accept each 50; under "true" it would demand 100 and find none right.
    xmlNewTextChild(node, nullptr, x("single"), x(right > 1 ? "false" : "true"));
    xmlNewTextChild(node, nullptr, x("shuffleanswers"), x("false"));
    xmlNewTextChild(node, nullptr, x("answernumbering"), x("abc"));
    const std::string share = right > 1 ? rightShare(right) : "100";
    for (const Variant& v : q.variants) {
      xmlNode* a = textElement(node, "answer", v.text, "plain_text");
      xmlNewProp(a, x("fraction"), x(v.right ? share.c_str() : "0"));
    }
  }
  xmlChar* memory = nullptr;
  int size = 0;
  // The final 1 asks for indentation. If the dump fails, memory stays null and the result is an
  // empty string.
  xmlDocDumpFormatMemoryEnc(doc.get(), &memory, &size, "UTF-8", 1);
  std::string out = memory != nullptr ? std::string(reinterpret_cast<const char*>(memory), static_cast<size_t>(size))
                                      : std::string();
  xmlFree(memory);
  return out;
}

}  // namespace kalvo::dataformats
