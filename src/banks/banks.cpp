// The bank procedures: the three lists over their NUMGR keys and the three
// record forms bound to the thread's record buffers.
#include "banks/banks.h"

#include <algorithm>
#include <string>

#include "dictionary/data_access.h"
#include "windows/list_procedure.h"
#include "windows/record_form.h"

namespace kalvo::banks {

using dictionary::FileId;
using windows::CellDate;
using windows::ListCell;
using windows::ListRow;
using windows::ListSetup;
using windows::RowFormat;

namespace {

// Takes the full width of the field with its padding; the size is needed because the fields have
// no terminating zero.
std::string text(const char* field, size_t size) { return std::string(field, size); }

// The group digit typed at the locator: its value, 0 for anything else.
uint8_t typedDigit(const std::string& typed) {
  return (typed.size() == 1 && typed[0] >= '0' && typed[0] <= '9') ? static_cast<uint8_t>(typed[0] - '0') : 0;
}

// The key (group, item) as one number for the scroll thumb, and back.
double keyValue(uint8_t numgr, uint8_t nump) { return numgr * 256.0 + nump; }
// Group 2, item 13 is 2 * 256 + 13 = 525, which splits back into 2 and 13. A negative position
// counts as 0, a fraction is cut off, and the group is capped at 255 so that the byte cannot wrap.
void setKeyValue(double key, uint8_t& numgr, uint8_t& nump) {
  const int k = std::max(0, static_cast<int>(key));
  numgr = static_cast<uint8_t>(std::min(255, k / 256));
  nump = static_cast<uint8_t>(k % 256);
}

// The row format shared by the two lists with four variants: fields reached
// through accessors of the record type.
template <typename Record>
RowFormat variantRows(Record& (*record)()) {
  // The record function is kept and called anew in each callback: the buffer belongs to the
  // calling thread, while the setup holding these callbacks is shared by the threads that run the
  // same list.
  RowFormat f;
  f.read = [record](ListRow& row) {
    const Record& r = record();
    // The order of the cells is the order of the columns in the window's format string.
    row.cells = {int64_t{r.numgr}, int64_t{r.nump},
                 text(r.otvet1, sizeof r.otvet1), int64_t{r.otv1},
                 text(r.otvet2, sizeof r.otvet2), int64_t{r.otv2},
                 text(r.otvet3, sizeof r.otvet3), int64_t{r.otv3},
                 text(r.otvet4, sizeof r.otvet4), int64_t{r.otv4}};
    row.key = keyValue(r.numgr, r.nump);
    row.locator = std::to_string(r.numgr);
  };
  f.setLocator = [record](const std::string& typed) {
    // Item 0 sorts before the numbered items of the group, so the search lands on the group's
    // first row; for a digit without rows, on the next group that has some.
    record().numgr = typedDigit(typed);
    record().nump = 0;
  };
  f.setKey = [record](double key) { setKeyValue(key, record().numgr, record().nump); };
  return f;
}

RowFormat vernoRows() {
  RowFormat f;
  f.read = [](ListRow& row) {
    const auto& r = dictionary::vernoRecord();
    // The fourth column is kod, which the list shows but VernoUp has no control for.
    row.cells = {int64_t{r.numgr}, int64_t{r.nump}, text(r.otvet, sizeof r.otvet), int64_t{r.kod}};
    row.key = keyValue(r.numgr, r.nump);
    row.locator = std::to_string(r.numgr);
  };
  f.setLocator = [](const std::string& typed) {
    dictionary::vernoRecord().numgr = typedDigit(typed);
    dictionary::vernoRecord().nump = 0;
  };
  f.setKey = [](double key) { setKeyValue(key, dictionary::vernoRecord().numgr, dictionary::vernoRecord().nump); };
  return f;
}

ListSetup questionList(const char* procedure, gui::WindowDef window, FileId file, RowFormat rows,
                      void (*form)()) {
  ListSetup setup;
  setup.procedure = procedure;
  setup.window = std::move(window);
  setup.file = file;
  setup.key = dictionary::kNumgrKey;
  setup.rows = std::move(rows);
  setup.form = form;
  setup.countsRecords = true;
  return setup;
}

// The question text box's variable: the thread's memo of file.
std::string* questionText(FileId file) {
  // The element has to exist before its address is taken. The form keeps the pointer while it
  // runs, so the vector must not be resized in the meantime.
  auto& memos = dictionary::memoBuffers(file);
  if (memos.empty()) memos.resize(1);
  return &memos[0];
}

gui::FixedText fixed(char* field, size_t size) { return gui::FixedText{field, size}; }

}  // namespace

void Probel() {
  // Built on the first call and constant afterwards, so two threads showing this list can share
  // it; C++ makes a second thread wait while the first one initialises it.
  static const ListSetup setup =
      questionList("Probel", probelWindow(), FileId::kProbel, variantRows(&dictionary::probelRecord), &ProbelUp);
  windows::runList(setup);
}

void Verno() {
  static const ListSetup setup = questionList("Verno", vernoWindow(), FileId::kVerno, vernoRows(), &VernoUp);
  windows::runList(setup);
}

void Otvet() {
  static const ListSetup setup =
      questionList("Otvet", otvetWindow(), FileId::kOtvet, variantRows(&dictionary::otvetRecord), &OtvetUp);
  windows::runList(setup);
}

void ProbelUp() {
  auto& r = dictionary::probelRecord();
  // Unlike the list setups this one must not be static: it holds addresses inside the calling
  // thread's record buffer, and another thread's form would then edit the wrong record.
  windows::FormSetup setup;
  setup.procedure = "ProbelUp";
  setup.window = probelUpWindow();
  setup.file = FileId::kProbel;
  setup.fields = {
      {"?PRO:NUMGR", &r.numgr},
      {"?PRO:NUMP", &r.nump},
      {"?PRO:VOPROS", questionText(FileId::kProbel)},
      {"?PRO:OTVET1", fixed(r.otvet1, sizeof r.otvet1)},
      {"?PRO:OTV1", &r.otv1},
      {"?PRO:OTVET2", fixed(r.otvet2, sizeof r.otvet2)},
      {"?PRO:OTV2", &r.otv2},
      {"?PRO:OTVET3", fixed(r.otvet3, sizeof r.otvet3)},
      {"?PRO:OTV3", &r.otv3},
      {"?PRO:OTV4", &r.otv4},
      {"?PRO:OTVET4", fixed(r.otvet4, sizeof r.otvet4)},
  };
  setup.firstField = "?PRO:NUMGR";
  windows::runForm(setup);
}

void VernoUp() {
  auto& r = dictionary::vernoRecord();
  windows::FormSetup setup;
  setup.procedure = "VernoUp";
  setup.window = vernoUpWindow();
  setup.file = FileId::kVerno;
  // The answer is bound to the option group's label; the radio buttons need no entry of their own.
  setup.fields = {
      {"?VER:NUMGR", &r.numgr},
      {"?VER:NUMP", &r.nump},
      {"?VER:VOPROS", questionText(FileId::kVerno)},
      {"?VER:OTVET", fixed(r.otvet, sizeof r.otvet)},
  };
  setup.firstField = "?VER:NUMGR";
  windows::runForm(setup);
}

void OtvetUp() {
  auto& r = dictionary::otvetRecord();
  windows::FormSetup setup;
  setup.procedure = "OtvetUp";
  setup.window = otvetUpWindow();
  setup.file = FileId::kOtvet;
  // Marks and texts are paired with the record by label, so listing the marks first, as the window
  // does, does not change which variant they belong to.
  setup.fields = {
      {"?OTV:NUMGR", &r.numgr},
      {"?OTV:NUMP", &r.nump},
      {"?OTV:VOPROS", questionText(FileId::kOtvet)},
      {"?OTV:OTV1", &r.otv1},
      {"?OTV:OTV2", &r.otv2},
      {"?OTV:OTV3", &r.otv3},
      {"?OTV:OTV4", &r.otv4},
      {"?OTV:OTVET1", fixed(r.otvet1, sizeof r.otvet1)},
      {"?OTV:OTVET2", fixed(r.otvet2, sizeof r.otvet2)},
      {"?OTV:OTVET3", fixed(r.otvet3, sizeof r.otvet3)},
      {"?OTV:OTVET4", fixed(r.otvet4, sizeof r.otvet4)},
  };
  setup.firstField = "?OTV:NUMGR";
  windows::runForm(setup);
}

}  // namespace kalvo::banks
