// bank-screenshots: fills the three banks of a temporary folder with a few
// sample questions, runs the program offscreen through the test driver,
// opens each list and each form as a teacher would and saves every window
// as a PNG in the folder given (scripts/screenshots.sh: docs/).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dictionary/data_access.h"
#include "platform/codepage.h"
#include "platform/gui/application.h"
#include "platform/gui/test_driver.h"
#include "frame/program.h"

namespace {

using kalvo::dictionary::FileId;
using kalvo::gui::TestDriver;

// The text is converted first, so size counts the bytes stored, not the UTF-8 bytes. A text longer
// than the field is cut at size; a shorter one is followed by blanks, so "24" in a 100-byte field
// leaves 98 of them.
void setText(char* field, size_t size, const std::string& utf8) {
  const std::string ansi = kalvo::platform::utf8ToAnsi(utf8);
  // The blanks go in before the text because the copy covers just the text's own bytes; the field
  // gets no terminating zero.
  std::memset(field, ' ', size);
  std::memcpy(field, ansi.data(), std::min(size, ansi.size()));
}

struct Question {
  int group, item;
  const char* text;
  std::vector<std::pair<const char*, int>> variants;  // text, right
};

// Serves both record types with four variants, which name these members alike. Missing variants
// leave their fields as clearRecordBuffer left them, so the caller has to clear the buffer first.
template <typename Record>
void setVariants(Record& r, const Question& q) {
  char* texts[] = {r.otvet1, r.otvet2, r.otvet3, r.otvet4};
  uint8_t* marks[] = {&r.otv1, &r.otv2, &r.otv3, &r.otv4};
  for (size_t i = 0; i < q.variants.size() && i < 4; ++i) {
    // The length is gone once the field is a char pointer, so 100 has to match the declared size
    // of otvet1 to otvet4.
    setText(texts[i], 100, q.variants[i].first);
    *marks[i] = static_cast<uint8_t>(q.variants[i].second);
  }
}

bool fill(const std::string& dir) {
  namespace d = kalvo::dictionary;
  d::initialiseManagers(d::DataOptions{dir, nullptr});
  // The number of questions is repeated as text in main's banks table, where the list must show
  // it: four here, three in otvet, five in verno. Change both together, or main reports missing
  // rows.
  const std::vector<Question> probel = {
      {1, 1, "Множество без элементов называется ___ множеством.",
       {{"пустым", 1}, {"нулевым", 0}, {"конечным", 0}, {"единичным", 0}}},
      {1, 2, "Мощность множества {a, b, c} равна ___.", {{"3", 1}, {"2", 0}, {"8", 0}, {"1", 0}}},
      {2, 1, "Связный граф без циклов называется ___.", {{"деревом", 1}, {"лесом", 0}, {"путём", 0}, {"кликой", 0}}},
      {3, 1, "Число перестановок из 4 элементов равно ___.", {{"24", 1}, {"16", 0}, {"12", 0}, {"4!", 1}}},
  };
  const std::vector<Question> otvet = {
      {1, 1, "Какие из отношений являются отношениями эквивалентности?",
       {{"равенство", 1}, {"параллельность прямых", 1}, {"меньше", 0}, {"делит", 0}}},
      {1, 2, "Сколько подмножеств у множества из трёх элементов?", {{"6", 0}, {"8", 1}, {"9", 0}, {"3", 0}}},
      {2, 1, "Какой граф является деревом?",
       {{"цикл C4", 0}, {"звезда K1,3", 1}, {"полный граф K4", 0}, {"путь P5", 1}}},
  };
  const std::vector<std::pair<Question, const char*>> verno = {
      {{1, 1, "Пустое множество есть подмножество любого множества.", {}}, "да"},
      {{1, 2, "Объединение множеств коммутативно.", {}}, "да"},
      {{2, 1, "Всякое дерево с n вершинами имеет n рёбер.", {}}, "нет"},
      {{2, 2, "Полный граф K5 планарен.", {}}, "нет"},
      {{3, 1, "C(5,2) = 10.", {}}, "да"},
  };
  bool ok = true;
  // Runs one bank's pass between open and close. The flag is shared by the three passes, so after
  // a failure the later banks are not even opened.
  auto add = [&](FileId file, auto&& set) {
    auto& fm = d::fileManager(file);
    ok = ok && fm.open() == kalvo::tablefile::Error::kOk;
    if (!ok) return;
    set(fm);
    // close() stands left of the && so that it runs even when an add has failed.
    ok = fm.close() == kalvo::tablefile::Error::kOk && ok;
  };
  add(FileId::kProbel, [&](d::FileManager& fm) {
    for (const Question& q : probel) {
      // The buffer is reused for the next question, and fields not set below would keep the
      // previous one's values.
      d::clearRecordBuffer(FileId::kProbel);
      auto& r = d::probelRecord();
      r.numgr = static_cast<uint8_t>(q.group);
      r.nump = static_cast<uint8_t>(q.item);
      setVariants(r, q);
      d::setMemoText(FileId::kProbel, kalvo::platform::utf8ToAnsi(q.text));
      ok = ok && fm.add() == d::Answer::kDone;
    }
  });
  add(FileId::kOtvet, [&](d::FileManager& fm) {
    for (const Question& q : otvet) {
      d::clearRecordBuffer(FileId::kOtvet);
      auto& r = d::otvetRecord();
      r.numgr = static_cast<uint8_t>(q.group);
      r.nump = static_cast<uint8_t>(q.item);
      setVariants(r, q);
      d::setMemoText(FileId::kOtvet, kalvo::platform::utf8ToAnsi(q.text));
      ok = ok && fm.add() == d::Answer::kDone;
    }
  });
  add(FileId::kVerno, [&](d::FileManager& fm) {
    for (const auto& [q, answer] : verno) {
      d::clearRecordBuffer(FileId::kVerno);
      auto& r = d::vernoRecord();
      r.numgr = static_cast<uint8_t>(q.group);
      r.nump = static_cast<uint8_t>(q.item);
      setText(r.otvet, sizeof r.otvet, answer);
      d::setMemoText(FileId::kVerno, kalvo::platform::utf8ToAnsi(q.text));
      ok = ok && fm.add() == d::Answer::kDone;
    }
  });
  d::disposeManagers();
  return ok;
}

struct Bank {
  const char* menu;
  const char* list;
  const char* form;
  const char* firstField;
  const char* count;
};

}  // namespace

// Exits with 2 for wrong usage, 1 when the banks cannot be written or a picture is missing, 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bank-screenshots DIR\n");
    return 2;
  }
  const std::string out = argv[1];
  kalvo::gui::GuiApplication app(argc, argv, kalvo::gui::GuiApplication::kOffscreen);
  TestDriver driver;
  if (!fill(driver.workDir())) {
    std::fprintf(stderr, "bank-screenshots: the sample banks could not be written\n");
    return 1;
  }
  const Bank banks[] = {
      {"?3", "Probel", "ProbelUp", "?PRO:NUMGR", "4"},
      {"?4", "Verno", "VernoUp", "?VER:NUMGR", "5"},
      {"?5", "Otvet", "OtvetUp", "?OTV:NUMGR", "3"},
  };
  int failures = 0;
  auto shot = [&](const std::string& proc, const std::string& name) {
    driver.processEvents();
    if (!driver.grab(proc, out + "/" + name + ".png")) {
      std::fprintf(stderr, "bank-screenshots: %s not saved\n", name.c_str());
      ++failures;
    }
  };
  driver.run([] { return kalvo::frame::runProgram(); }, [&](TestDriver& d) {
    for (const Bank& b : banks) {
      const std::string list = b.list;
      const std::string form = b.form;
      // The conditions run in order and stop at the first failure: the window, then the full
      // count, then an enabled delete button, which an empty list does not have.
      const bool listed = d.chooseMenu(b.menu) && d.waitForWindow(list) &&
                          d.waitFor([&] { return d.text(list, "?KK") == b.count; }) &&
                          d.waitFor([&] { return d.isEnabled(list, "?DELETE:3"); });
      if (!listed) {
        std::fprintf(stderr, "bank-screenshots: %s did not show its rows\n", b.list);
        ++failures;
        continue;
      }
      // Moves the highlight from the first row to the second, which exists because each bank has
      // at least three rows.
      d.key(list, "?BROWSE:1", "Down");
      d.waitFor([&] { return d.selectedRow(list, "?BROWSE:1") == 2; });
      // Called on the spot: turns the window name into the file name, "Probel" into "probel". The
      // cast matters because tolower is undefined for a negative char.
      shot(list, [&] {
        std::string s = list;
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
      }());
      // The title and the focus are the last signs that the form shows its record; a picture taken
      // earlier could catch it half filled.
      if (d.press(list, "?CHANGE:3") && d.waitForWindow(form) &&
          d.waitFor([&] { return d.windowTitle(form) == "Изменить запись" && d.hasFocus(form, b.firstField); })) {
        std::string name = form;
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        shot(form, name);
        d.press(form, "?CANCEL");
        d.waitForNoWindow(form);
      } else {
        ++failures;
      }
      d.press(list, "?CLOSE");
      d.waitForNoWindow(list);
    }
  });
  return failures == 0 ? 0 : 1;
}
