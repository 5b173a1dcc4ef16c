"""The real program under a window manager, worked only through assistive
technology: the frame's menu, a question list, its record form, the pop-up
menu, check boxes and an option group, found by their accessible names."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_session import DesktopSession, ProgramTestCase, skip_unless_available, wait_for  # noqa: E402

MENU = ["Файл", "Установка принтера", "Выход", "Вопросы", "Заполнить пробелы", "Верно или неверно ?",
        "Выбрать правильный ответ", "Тест", "Тестирование", "Работа над ошибками", "Окно", "Часть", "Каскад",
        "Выровнить"]


class ProgramByAssistiveTechnology(ProgramTestCase):
    prefix = "kalvo-data-"

    def open_list(self, command, caption):
        s = self.s
        s.press(s.find(self.app, command, "menu item"))
        window = s.wait_find(self.app, caption, "frame")
        table = s.wait_find(window, caption, "table")
        wait_for(lambda: table.queryTable().nRows > 3, "the rows of " + caption)
        return window, table

    def close(self, window, button):
        s = self.s
        s.press(s.find(window, button, "push button"))
        wait_for(lambda: window.getState().contains(s.pyatspi.STATE_DEFUNCT) or
                 not s.find(self.app, window.name, "frame"), "the window to close")

    def test_1_menu_items_found_by_name(self):
        for name in MENU:
            with self.subTest(name):
                self.assertIsNotNone(self.s.find(self.app, name, "menu item"))
        self.assertEqual(self.frame.name, "Тест «Информатика», ред. 1 — авторы: кафедра информатики")

    def test_2_list_rows_columns_and_selection_by_assistive_technology(self):
        s = self.s
        window, table = self.open_list("Выбрать правильный ответ", "Выбрать правильный ответ")
        self.assertEqual(s.table_headers(table), ["группа", "пункт", "a)", "+", "b)", "+", "c)", "+", "d)", "+"])
        rows = s.table_rows(table)
        self.assertEqual(rows[0][:2], ["1", "1"])
        self.assertTrue(all(r[3] in ("0", "1") for r in rows))
        # The list, its tab page and the buttons sit in the tree as they sit on the window.
        page = s.find(window, "Главная", "filler")
        self.assertIsNotNone(page)
        self.assertIsNotNone(s.find(page, "Выбрать правильный ответ", "table"))
        for button in ("Добавить", "Изменить", "Удалить"):
            self.assertIsNotNone(s.find(page, button, "push button"))
        self.assertIsNotNone(s.find(window, "Закрыть", "push button"))
        # Selecting row 3 by assistive technology makes it the highlighted row:
        # "Изменить" then opens the form on row 3's record.
        t = table.queryTable()
        self.assertTrue(t.addRowSelection(2))
        wait_for(lambda: list(t.getSelectedRows()) == [2], "row 3 selected")
        s.press(s.find(window, "Изменить", "push button"))
        form = s.wait_find(self.app, "Изменить запись", "frame")
        group = s.wait_find(form, "Варианты ответа и правильные ответы", "panel")
        item = s.find(form, "№ пункта:", "text")
        wait_for(lambda: s.text(item).strip() == rows[2][1], "the form on row 3 (item %s)" % rows[2][1])
        # The check boxes are named by the prompt on their row, inside their group.
        boxes = [s.find(group, n, "check box") for n in ("a)", "b)", "c)", "d)")]
        self.assertTrue(all(boxes))
        for box, mark in zip(boxes, (rows[2][3], rows[2][5], rows[2][7], rows[2][9])):
            self.assertEqual(s.has_state(box, "checked"), mark == "1", box.name)
        # A check box set by assistive technology.
        before = s.has_state(boxes[1], "checked")
        s.press(boxes[1])
        wait_for(lambda: s.has_state(boxes[1], "checked") != before, "the check box to change")
        self.close(form, "Отмена")
        self.close(window, "Закрыть")

    def test_3_popup_from_the_keyboard_and_its_items(self):
        s = self.s
        window, table = self.open_list("Заполнить пробелы", "Заполнить пробелы")
        t = table.queryTable()
        self.assertTrue(t.addRowSelection(1))
        wait_for(lambda: list(t.getSelectedRows()) == [1], "row 2 selected")
        s.watch_popups()
        # A click on the list, as a user would, gives its window the keyboard.
        s.click(table)
        wait_for(lambda: s.focus(table) or s.has_state(table, "focused"), "the list to have the focus")
        # The Menu key: the pop-up, named after the list, with the three actions.
        s.key("Menu")
        popup = s.wait_popup("Заполнить пробелы")
        items = [popup.getChildAtIndex(i) for i in range(popup.childCount)]
        self.assertEqual([i.name for i in items], ["Добавить", "Изменить", "Удалить"])
        self.assertTrue(all(s.has_state(i, "enabled") for i in items))
        s.key("Escape")
        wait_for(lambda: not s.has_state(popup, "showing"), "the pop-up to close")
        # Shift+F10 opens it too, and its items press their buttons.
        s.key("F10", ("Shift",))
        popup = s.wait_popup("Заполнить пробелы")
        s.press(s.find(popup, "Добавить", "menu item"))
        form = s.wait_find(self.app, "Добавить запись", "frame")
        self.close(form, "Отмена")
        self.close(window, "Закрыть")

    def test_4_option_group_set_by_assistive_technology(self):
        s = self.s
        window, table = self.open_list("Верно или неверно ?", "Верно или неверно ?")
        s.press(s.find(window, "Изменить", "push button"))
        form = s.wait_find(self.app, "Изменить запись", "frame")
        option = s.wait_find(form, "Ответ", "panel")
        yes = s.find(option, "да", "radio button")
        no = s.find(option, "нет", "radio button")
        self.assertIsNotNone(yes)
        self.assertIsNotNone(no)
        # The form's thread shows the record after the window is up: one of
        # the two is chosen once it has.
        wait_for(lambda: s.has_state(yes, "checked") or s.has_state(no, "checked"), "the form to show its record")
        target, other = (no, yes) if s.has_state(yes, "checked") else (yes, no)
        s.press(target)
        wait_for(lambda: s.has_state(target, "checked") and not s.has_state(other, "checked"),
                 "the other radio button chosen")
        # Every field of the form has a spoken name.
        for name in ("№ группы:", "№ пункта:", "Вопрос:"):
            self.assertIsNotNone(s.find(form, name, "text"), name)
        self.close(form, "Отмена")
        self.close(window, "Закрыть")

    def test_9_exit_from_the_menu_ends_with_status_0(self):
        s = self.s
        s.press(s.find(self.app, "Выход", "menu item"))
        self.assertEqual(s.wait_exit(self.prog), 0)


if __name__ == "__main__":
    skip_unless_available()
    unittest.main(verbosity=2)
