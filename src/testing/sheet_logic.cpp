/*
 * Runs one attempt in memory, from the draw of a turn to the copy into the result record.
 * drawTurn() picks the topic and one unused item per kind, loadTurn() looks the questions up and
 * keeps them in found_, and acceptTurn() marks the answers against found_, writes the slot and
 * empties found_ again. state_ decides which of these calls takes effect. turns_ ties the steps
 * together: it selects the topic before a draw and the slot to write after it.
 */
#include "testing/sheet_logic.h"

#include <algorithm>
#include <cstring>

#include "shell/globals.h"
#include "shell/random_source.h"

namespace kalvo::testing {

namespace {

std::string trimmed3(const char (&text)[3]) { return dictionary::trimmedText(text, 3); }

// Only the space character counts as blank, so a field of zero bytes would pass as filled in.
bool textBlank(const char* text, size_t width) {
  for (size_t i = 0; i < width; ++i)
    if (text[i] != ' ') return false;
  return true;
}

}  // namespace

SheetLogic::SheetLogic(RandomSource random) : random_(std::move(random)) {
  if (!random_) random_ = [](uint32_t low, uint32_t high) { return shell::randomInteger(low, high); };
}

void SheetLogic::open(uint8_t kv) {
  // A KV of 0 would make topicOfNextTurn() answer 5 from the first turn and let the first accept
  // meet the end test at 15 x 0, so the range is forced here.
  kv_ = std::clamp<uint8_t>(kv, 1, 10);
  state_ = State::kReady;
  turns_ = 0;
  topic_ = 0;
  drawn_ = {};
  drawnCount_ = {};
  code_ = {};
  requestedItem_ = {};
  verdict_ = {};
  shown_ = {};
  nn_ = 0;
  oo_ = 0;
  slots_ = {};
  clearTurn();
}

bool SheetLogic::headerComplete(const dictionary::Date& date, const char (&gruppa)[20],
                                const char (&fam)[60]) {
  return !date.empty() && !textBlank(gruppa, 20) && !textBlank(fam, 60);
}

// With KV = 3, turns_ of 0 to 2 gives topic 1, 3 to 5 gives topic 2, and 12 or more gives topic 5.
// Topic 5 has no upper bound here, so turns added because questions were not found all fall on it.
uint8_t SheetLogic::topicOfNextTurn() const {
  const int r = turns_;
  const int kv = kv_;
  if (r >= 4 * kv) return 5;
  if (r >= 3 * kv) return 4;
  if (r >= 2 * kv) return 3;
  if (r >= kv) return 2;
  return 1;
}

bool SheetLogic::nextTurnDrawable() const {
  if (turns_ >= kSlots) return false;
  const int topic = topicOfNextTurn();
  // The topic is read back from the code: 110 / 100 is 1, so item 10 stays within its topic. One
  // exhausted kind is enough to refuse, because a turn draws all three.
  for (int kind = 0; kind < kKinds; ++kind) {
    int ofTopic = 0;
    for (int i = 0; i < drawnCount_[kind]; ++i)
      if (drawn_[kind][i] / 100 == topic) ++ofTopic;
    if (ofTopic >= kItemsPerTopic) return false;
  }
  return true;
}

bool SheetLogic::drawTurn() {
  if (state_ != State::kReady && state_ != State::kTurnAccepted) return false;
  if (!nextTurnDrawable()) {
    state_ = State::kEnded;
    return false;
  }
  topic_ = topicOfNextTurn();
  for (int kind = 0; kind < kKinds; ++kind) {
    auto& list = drawn_[kind];
    // The end is fixed before the search, so the unused zeros behind it are not compared; the new
    // code is then written at exactly that place.
    const auto end = list.begin() + drawnCount_[kind];
    uint8_t item = 0;
    uint16_t code = 0;
    // Ends: nextTurnDrawable() saw an undrawn item of this topic.
    do {
      item = static_cast<uint8_t>(random_(1, kItemsPerTopic));
      code = static_cast<uint16_t>(topic_ * 100 + item);
    } while (std::find(list.begin(), end, code) != end);
    requestedItem_[kind] = item;
    code_[kind] = code;
    list[drawnCount_[kind]++] = code;
  }
  ++turns_;
  verdict_ = {};
  clearTurn();
  state_ = State::kTurnOpen;
  return true;
}

std::array<ShownQuestion, kKinds> SheetLogic::loadTurn() {
  std::array<ShownQuestion, kKinds> shown;
  if (state_ != State::kTurnOpen) return shown;
  for (int kind = 0; kind < kKinds; ++kind) {
    BankQuestion q = findQuestion(static_cast<Kind>(kind), topic_, requestedItem_[kind]);
    shown[kind].found = q.found;
    shown[kind].text = q.text;
    shown[kind].variants = q.variants;
    shown[kind].error = q.error;
    // The window's copies are taken before this move. found_ keeps the right answers, which the
    // window is not given.
    found_[kind] = std::move(q);
  }
  return shown;
}

bool SheetLogic::acceptTurn(const TurnAnswers& answers) {
  if (state_ != State::kTurnOpen) return ended();
  // 1. Shown counters.
  for (int kind = 0; kind < kKinds; ++kind)
    if (found_[kind].found && !blankText(found_[kind].text)) ++shown_[kind];
  nn_ = static_cast<uint8_t>(shown_[0] + shown_[1] + shown_[2]);
  // 2. Verdicts: found, and the answer equals the right answer exactly.
  auto isFound = [&](int kind) {
    // A question that was not found has cleared right flags, and an answer without ticks equals
    // them. This test keeps such a pair from scoring.
    return found_[kind].found && found_[kind].topic != 0 && found_[kind].item != 0;
  };
  verdict_[0] = isFound(0) && answers.probel == found_[0].right ? 1 : 0;
  const std::string given = trimmed3(answers.verno);
  verdict_[1] = isFound(1) && !given.empty() && given == found_[1].vernoAnswer ? 1 : 0;
  verdict_[2] = isFound(2) && answers.otvet == found_[2].right ? 1 : 0;
  // 3. Right answers so far.
  oo_ = static_cast<uint8_t>(oo_ + verdict_[0] + verdict_[1] + verdict_[2]);
  // 4. The slot of this turn.
  Slot& s = slots_[static_cast<size_t>(turns_ - 1)];
  // Topic and item come from the found question, not the request, so a missing question leaves 0
  // and 0 while the pupil's ticks are still kept. This has to run before clearTurn() empties
  // found_.
  s.probel = {found_[0].topic, found_[0].item, verdict_[0]};
  s.probelTicks = answers.probel;
  s.verno = {found_[1].topic, found_[1].item, verdict_[1]};
  std::memcpy(s.vernoAnswer, answers.verno, 3);
  s.otvet = {found_[2].topic, found_[2].item, verdict_[2]};
  s.otvetTicks = answers.otvet;
  // 5. Clear the turn.
  clearTurn();
  // 6. The end test; a next turn that cannot be drawn ends the attempt too.
  const bool end = nn_ >= 15 * kv_ || !nextTurnDrawable();
  // The limit of 15 x KV is three kinds times five topics times KV. With KV = 1 and complete
  // banks, five turns of three questions reach it.
  state_ = end ? State::kEnded : State::kTurnAccepted;
  return end;
}

void SheetLogic::clearTurn() {
  for (auto& q : found_) q = BankQuestion{};
}

void SheetLogic::fillRecord(dictionary::UchenikRecord& r) const {
  // Every slot is copied, including those of turns not taken, so older turns in the record are
  // overwritten with zeros and blank texts.
  for (int k = 0; k < kSlots; ++k) {
    const Slot& s = slots_[static_cast<size_t>(k)];
    r.probelNumgr[k] = s.probel.topic;
    r.probelNump[k] = s.probel.item;
    r.probelOtvet1[k] = s.probelTicks[0];
    r.probelOtvet2[k] = s.probelTicks[1];
    r.probelOtvet3[k] = s.probelTicks[2];
    r.probelOtvet4[k] = s.probelTicks[3];
    r.vernoNumgr[k] = s.verno.topic;
    r.vernoNump[k] = s.verno.item;
    std::memcpy(r.vernoOtvet1[k], s.vernoAnswer, 3);
    r.otvetNumgr[k] = s.otvet.topic;
    r.otvetNump[k] = s.otvet.item;
    r.otvetOtvet1[k] = s.otvetTicks[0];
    r.otvetOtvet2[k] = s.otvetTicks[1];
    r.otvetOtvet3[k] = s.otvetTicks[2];
    r.otvetOtvet4[k] = s.otvetTicks[3];
    r.o1[k] = s.probel.verdict;
    r.o2[k] = s.verno.verdict;
    r.o3[k] = s.otvet.verdict;
  }
  r.nn1 = shown_[0];
  r.nn2 = shown_[1];
  r.nn3 = shown_[2];
  r.nn = nn_;
  r.o = oo_;
}

bool SheetLogic::fillRecordForSave(uint8_t request, dictionary::UchenikRecord& record) const {
  // Opening a stored result and confirming at once must not wipe it.
  if (request == shell::kChangeRecord && !anyTurnDrawn()) return false;
  fillRecord(record);
  return true;
}

}  // namespace kalvo::testing
