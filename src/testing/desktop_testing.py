"""The real program under a window manager: one test attempt taken by
keyboard (the count dialog, the header entries, ticking variants, the select
and accept buttons, "Ввод"), then the review's tabs read back through the
accessibility bus by their accessible names. Controls are found by name
through assistive technology; every input is a key."""

import unittest

from desktop_session import DesktopSession, ProgramTestCase, skip_unless_available, wait_for

# Keys this scenario types besides the harness's own.
DesktopSession._KEYSYMS.setdefault("BackSpace", 0xFF08)
DesktopSession._KEYSYMS.setdefault("End", 0xFF57)


class TestingByKeyboard(ProgramTestCase):
    prefix = "kalvo-testing-"

    def type_text(self, text):
        for c in text:
            self.s.key(c)

    def focused(self, acc, what):
        """Gives acc the focus (asked again until it holds)."""
        s = self.s
        wait_for(lambda: s.focus(acc) or s.has_state(acc, "focused"), what + " to have the focus")

    def key_press(self, acc, what):
        """A button or check box worked from the keyboard: focus, then space."""
        wait_for(lambda: self.s.has_state(acc, "enabled"), what + " to be available")
        self.focused(acc, what)
        self.s.key(" ")

    def label_value(self, root, name_pred, what):
        return wait_for(lambda: self.s.find(root, role="label", pred=lambda c: name_pred(c.name)), what)

    def test_1_attempt_by_keyboard_then_review_by_names(self):
        s = self.s
        s.press(s.find(self.app, "Тестирование", "menu item"))
        dialog = s.wait_find(self.app, "Задайте количество вопросов")
        entry = s.wait_find(dialog, role="text")
        self.focused(entry, "the count entry")
        wait_for(lambda: s.text(entry).strip() == "0", "the entry to show 0")
        s.key("End")
        s.key("BackSpace")
        self.type_text("1")
        s.key("Return")
        results = s.wait_find(self.app, "Результаты тестов", "frame")
        table = s.wait_find(results, "Результаты тестов", "table")
        self.focused(table, "the results list")
        s.key("Insert")
        sheet = s.wait_find(self.app, "Добавить запись", "frame")
        date = s.wait_find(sheet, "Дата:", "text")
        self.focused(date, "the date entry")
        self.type_text("21.12.2026")
        s.key("Tab")
        self.type_text("G-1")
        s.key("Tab")
        self.type_text("Ivanov I.I.")
        s.key("Tab")
        select = s.wait_find(sheet, "Выбрать вопросы", "push button")
        for turn in range(1, 6):
            with self.subTest(turn=turn):
                if turn == 1:
                    self.key_press(select, "Выбрать вопросы")
                else:
                    self.key_press(s.wait_find(sheet, "Следующие", "push button"), "Следующие")
                accept = s.wait_find(sheet, "Принять ответы", "push button")
                wait_for(lambda: s.has_state(accept, "enabled"), "the accept button")
                # Tick every gap-fill variant of the first group, from the keyboard.
                group = s.wait_find(sheet, "Заполнить пробелы", "panel")
                boxes = s.find_all(group, role="check box")
                self.assertEqual(len(boxes), 4)
                for box in boxes:
                    self.key_press(box, "a variant")
                    wait_for(lambda: s.has_state(box, "checked"), "the variant ticked")
                self.key_press(accept, "Принять ответы")
                wait_for(lambda: not s.has_state(accept, "enabled"), "the turn accepted")
                self.label_value(sheet, lambda n: n == str(3 * turn), "the count %d" % (3 * turn))
        s.wait_find(sheet, "Конец задания", "push button")
        ok_button = s.find(sheet, "Ввод", "push button")
        self.key_press(ok_button, "Ввод")
        wait_for(lambda: not s.find(self.app, "Добавить запись", "frame"), "the sheet to close")
        wait_for(lambda: table.queryTable().nRows == 1, "the new result listed")
        row = s.table_rows(table)[0]
        self.assertEqual(row[2], "Ivanov I.I.")
        self.assertEqual(row[3], "15")
        score = int(row[4])
        s.press(s.find(results, "Закрыть", "push button"))
        wait_for(lambda: not s.find(self.app, "Результаты тестов", "frame"), "the list to close")

        # The review, read back by accessible names.
        s.press(s.find(self.app, "Работа над ошибками", "menu item"))
        picker = s.wait_find(self.app, "Работа над ошибками", "frame")
        ptable = s.wait_find(picker, "Работа над ошибками", "table")
        wait_for(lambda: ptable.queryTable().nRows == 1, "the result in the picker")
        # The list's own "&Выбрать" is hidden; the picker's button is the one shown.
        self.key_press(s.wait_find(picker, "Выбрать", "push button", showing=True), "Выбрать")
        # The review is the window of that caption with a tab for each kind.
        def review_window():
            for w in s.find_all(self.app, "Работа над ошибками", "frame"):
                if s.find(w, role="page tab", pred=lambda c: c.name.strip() == "Заполнить пробелы"):
                    return w
            return None
        review = wait_for(review_window, "the review")
        shown = {}
        for tab_name in ("Заполнить пробелы", "Верно или неверно ?", "Выбрать правильный ответ"):
            with self.subTest(tab=tab_name):
                tab = s.wait_find(review, role="page tab", pred=lambda c, n=tab_name: c.name.strip() == n)
                s.press(tab)
                forward = s.wait_find(review, "Вперёд", "push button", showing=True)
                self.key_press(forward, "Вперёд")

                def heading():
                    return s.find(review, "Правильные  ответы", "label", lambda c: s.has_state(c, "showing"))
                wait_for(lambda: heading() or not s.has_state(forward, "enabled"),
                         "the first wrong answer, or none")
                shown[tab_name] = heading() is not None
                if shown[tab_name]:
                    self.assertIsNotNone(
                        s.find(review, "Ваши  ответы", "label", lambda c: s.has_state(c, "showing")))
        # Nothing chosen on the true/false statements: all five are wrong.
        self.assertTrue(shown["Верно или неверно ?"])
        self.assertLess(score, 15)
        s.press(s.find(review, "Отмена", "push button"))
        wait_for(lambda: len(s.find_all(self.app, "Работа над ошибками", "frame")) == 1, "the review to close")
        s.press(s.find(picker, "Закрыть", "push button"))

    def test_9_exit_from_the_menu_ends_with_status_0(self):
        s = self.s
        s.press(s.find(self.app, "Выход", "menu item"))
        self.assertEqual(s.wait_exit(self.prog), 0)


if __name__ == "__main__":
    skip_unless_available()
    unittest.main(verbosity=2)
