/*
 * Reads and writes a question bank as one JSON object per line. parseJsonLines() parses each line
 * without exceptions and lets readQuestion() copy its fields into a Question while gathering
 * problems, so one bad field does not hide the next. A line with a problem yields its problems and
 * no question. writeJsonLines() emits the same fields, and in both directions hasVariants()
 * chooses between "variants" and "answer".
 */
#include "data_formats/jsonl.h"

#include <nlohmann/json.hpp>

namespace kalvo::dataformats {

namespace {

using Json = nlohmann::ordered_json;

// Reads an optional whole number; false (and a problem) on a wrong type.
bool readNumber(const Json& object, const char* name, bool required, long* out,
                std::vector<std::string>* problems) {
  auto it = object.find(name);
  if (it == object.end()) {
    if (required) problems->push_back(std::string("\"") + name + "\" is missing");
    // A missing optional field counts as success and leaves *out untouched, so the question keeps
    // the value it started with.
    return !required;
  }
  // A number written with a fraction is refused even when it is whole, such as 2.0.
  if (!it->is_number_integer()) {
    problems->push_back(std::string("\"") + name + "\" must be a whole number");
    return false;
  }
  *out = it->get<long>();
  return true;
}

bool readString(const Json& object, const char* name, std::string* out,
                std::vector<std::string>* problems) {
  auto it = object.find(name);
  if (it == object.end()) {
    problems->push_back(std::string("\"") + name + "\" is missing");
    return false;
  }
  if (!it->is_string()) {
    problems->push_back(std::string("\"") + name + "\" must be a text");
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

// The results of the read helpers are ignored here because the caller judges the line by the list
// of problems alone.
void readQuestion(Bank bank, const Json& object, Question* q, std::vector<std::string>* problems) {
  if (!object.is_object()) {
    problems->push_back("a line must hold one JSON object");
    return;
  }
  readNumber(object, "topic", true, &q->topic, problems);
  readNumber(object, "item", true, &q->item, problems);
  readNumber(object, "code", false, &q->code, problems);
  readString(object, "question", &q->text, problems);
  if (hasVariants(bank)) {
    if (object.contains("answer")) problems->push_back("\"answer\" belongs to true/false statements");
    auto it = object.find("variants");
    if (it == object.end()) {
      problems->push_back("\"variants\" is missing");
      return;
    }
    if (!it->is_array()) {
      problems->push_back("\"variants\" must be a list");
      return;
    }
    for (const Json& v : *it) {
      Variant variant;
      if (!v.is_object()) {
        problems->push_back("a variant must be an object with \"text\" and \"right\"");
        continue;
      }
      readString(v, "text", &variant.text, problems);
      auto right = v.find("right");
      if (right != v.end()) {
        if (right->is_boolean()) {
          variant.right = right->get<bool>();
        } else {
          problems->push_back("\"right\" must be true or false");
        }
      }
      // A variant with a faulty field is still added; the problem already recorded keeps the whole
      // question out of the result.
      q->variants.push_back(std::move(variant));
    }
  } else {
    if (object.contains("variants")) problems->push_back("\"variants\" belong to questions with variants");
    readString(object, "answer", &q->answer, problems);
  }
}

}  // namespace

ParseResult parseJsonLines(Bank bank, std::string_view text) {
  ParseResult result;
  forEachLine(text, [&](int lineNumber, std::string_view line) {
    // This leaves only the callback for this line; blank lines still count, so reported numbers
    // match the file.
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;

    Json object = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    std::vector<std::string> problems;
    Question q;
    q.line = lineNumber;
    if (object.is_discarded()) {
      problems.push_back("not a valid JSON object");
    } else {
      readQuestion(bank, object, &q, &problems);
    }
    for (auto& p : problems) result.problems.push_back({lineNumber, std::move(p)});
    // Moving the strings out above did not change the size of the vector, so this test still sees
    // whether the line failed.
    if (problems.empty()) result.questions.push_back(std::move(q));
  });
  return result;
}

std::string writeJsonLines(Bank bank, const std::vector<Question>& questions) {
  std::string out;
  for (const Question& q : questions) {
    Json object;
    object["topic"] = q.topic;
    object["item"] = q.item;
    object["code"] = q.code;
    object["question"] = q.text;
    if (hasVariants(bank)) {
      Json variants = Json::array();
      for (const Variant& v : q.variants) {
        Json variant;
        variant["text"] = v.text;
        variant["right"] = v.right;
        variants.push_back(std::move(variant));
      }
      object["variants"] = std::move(variants);
    } else {
      object["answer"] = q.answer;
    }
    // Indent -1 keeps the object on one line, and line breaks inside texts come out escaped.
    // Non-ASCII letters stay as UTF-8, and the replace handler puts U+FFFD for invalid bytes where
    // the default would throw.
    out += object.dump(-1, ' ', false, Json::error_handler_t::replace);
    out += '\n';
  }
  return out;
}

}  // namespace kalvo::dataformats
