"""The statements list of the real program under a window manager, worked by
the keyboard and read through assistive technology: a statement added by
keys alone (Insert, typing, Tab, the answer chosen, Enter), seen as a row,
changed and deleted."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "desktop"))
from desktop_session import DesktopSession, ProgramTestCase, skip_unless_available, wait_for  # noqa: E402

# Keys this scenario types besides the session's own.
DesktopSession._KEYSYMS.update({"BackSpace": 0xFF08, "space": 0x20, "Right": 0xFF53})

CAPTION = "Верно или неверно ?"
STATEMENT = "Keys alone add this statement"


class StatementByKeyboard(ProgramTestCase):
    banks = ("verno",)
    prefix = "kalvo-verno-"

    @classmethod
    def prepare(cls):
        keys = [line.split("=")[1].strip() for line in cls.statements().splitlines()
                if "VER:NUMGR" in line or "VER:NUMP" in line]
        cls.last = max(([keys[i], keys[i + 1]] for i in range(0, len(keys), 2)),
                       key=lambda k: (int(k[0]), int(k[1])))

    def type(self, text):
        for c in text:
            self.s.key("space" if c == " " else c)

    def focused(self, acc, what):
        wait_for(lambda: self.s.has_state(acc, "focused"), what)

    def rows_with(self, table, group, item):
        return [r for r in self.s.table_rows(table) if r[:2] == [group, item]]

    def test_statement_added_changed_and_deleted_by_keyboard(self):
        s = self.s
        s.press(s.find(self.app, CAPTION, "menu item"))
        window = s.wait_find(self.app, CAPTION, "frame")
        table = s.wait_find(window, CAPTION, "table")
        count = s.wait_find(window, "50", "label")  # ?KK: 50 statements
        self.assertIsNotNone(count)
        wait_for(lambda: s.focus(table) or s.has_state(table, "focused"), "the list to have the focus")

        # Insert opens the form for a new statement, the focus in the group.
        s.key("Insert")
        form = s.wait_find(self.app, "Добавить запись", "frame")
        group = s.wait_find(form, "№ группы:", "text")
        self.focused(group, "the focus in the group number")
        s.key("BackSpace")
        self.type("7")
        s.key("Tab")
        item = s.find(form, "№ пункта:", "text")
        self.focused(item, "the focus in the item number")
        s.key("BackSpace")
        self.type("9")
        s.key("Tab")
        question = s.find(form, "Вопрос:", "text")
        self.focused(question, "the focus in the question text")
        self.type(STATEMENT)
        s.key("Tab")
        yes = s.find(form, "да", "radio button")
        self.focused(yes, "the focus on the answer")
        s.key("space")
        wait_for(lambda: s.has_state(yes, "checked"), "да chosen")
        s.key("Return")
        wait_for(lambda: not s.find(self.app, "Добавить запись", "frame"), "the form to close")

        # The new statement is a row of the list, highlighted; the count grew.
        wait_for(lambda: self.rows_with(table, "7", "9") == [["7", "9", "да", "0"]], "the new row")
        self.assertIsNotNone(s.wait_find(window, "51", "label"))

        # Enter on the list changes it: the answer moved to "нет" by the keys.
        wait_for(lambda: s.focus(table) or s.has_state(table, "focused"), "the list to have the focus again")
        s.key("Return")
        form = s.wait_find(self.app, "Изменить запись", "frame")
        group = s.wait_find(form, "№ группы:", "text")
        self.focused(group, "the focus in the group number")
        wait_for(lambda: s.text(s.find(form, "Вопрос:", "text")) == STATEMENT, "the statement in the form")
        for _ in range(3):
            s.key("Tab")
        yes = s.find(form, "да", "radio button")
        no = s.find(form, "нет", "radio button")
        self.focused(yes, "the focus on the chosen answer")
        s.key("Right")  # the two answers stand side by side
        self.focused(no, "the focus on the other answer")
        if not s.has_state(no, "checked"):
            s.key("space")
        wait_for(lambda: s.has_state(no, "checked") and not s.has_state(yes, "checked"), "нет chosen")
        s.key("Return")
        wait_for(lambda: not s.find(self.app, "Изменить запись", "frame"), "the form to close")
        wait_for(lambda: self.rows_with(table, "7", "9") == [["7", "9", "нет", "0"]], "the changed row")

        # Delete removes it at once, without a question.
        wait_for(lambda: s.focus(table) or s.has_state(table, "focused"), "the list to have the focus again")
        s.key("Delete")
        wait_for(lambda: not self.rows_with(table, "7", "9"), "the row to go")
        self.assertIsNotNone(s.wait_find(window, "50", "label"))

        # The scroll thumb set by assistive technology moves the list: at its
        # end the last statement, at its start the first.
        bar = s.find(window, "Прокрутка", "scroll bar")
        self.assertIsNotNone(bar)
        value = bar.queryValue()
        t = table.queryTable()
        highlighted = lambda: [s.table_rows(table)[r][:2] for r in t.getSelectedRows()]  # noqa: E731
        value.currentValue = value.maximumValue
        wait_for(lambda: highlighted() == [self.last], "the last statement highlighted")
        value.currentValue = value.minimumValue
        wait_for(lambda: highlighted() == [["1", "1"]], "the first statement highlighted")

        s.press(s.find(window, "Закрыть", "push button"))
        s.press(s.find(self.app, "Выход", "menu item"))
        self.assertEqual(s.wait_exit(self.prog), 0)
        # The file is as the course left it: the statement came and went.
        dump = self.statements()
        self.assertNotIn(STATEMENT, dump)
        self.assertEqual(dump.count("VER:NUMGR"), 50)

    @classmethod
    def statements(cls):
        """The bank as the data tool dumps it (after the program has ended)."""
        tool = DesktopSession.binary("KALVO_DATA_BINARY")
        return subprocess.run([tool, "-C", cls.data, "dump", "verno"], check=True, capture_output=True,
                              text=True).stdout


if __name__ == "__main__":
    skip_unless_available()
    unittest.main(verbosity=2)
