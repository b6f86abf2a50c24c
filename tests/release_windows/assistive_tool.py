"""An assistive tool that lives for one task: it connects to the accessibility bus, does the task
on the program of the given process id, prints what it found as JSON and ends. A program's
accessibility bridge listens to its widgets only while some tool is connected, so what happens
between two short-lived tools is what a tool that stays connected (the journeys' own process)
never shows.

  assistive_tool.py read-box PID [--press ID]
      presses the button of that control name by its action (when given), waits for a message
      box of the program, reads it as a screen reader does when a box appears (every node: role,
      name, states, relations, text) and prints {"title", "text", "nodes"}
  assistive_tool.py walk PID
      reads every node of every window of the program and prints {"titles", "nodes"}
"""
import argparse
import json
import sys

import driver
from driver import Atspi


def read(node, depth=0):
    """How many nodes a screen reader visits under `node` (itself included), asking each what
    it asks: role, name, description, states, attributes, relations and their targets, text."""
    if node is None or depth > 80:
        return 0
    node.get_role()
    node.get_name()
    node.get_description()
    node.get_state_set().get_states()
    node.get_attributes()
    for relation in node.get_relation_set() or []:
        for i in range(relation.get_n_targets()):
            target = relation.get_target(i)
            if target is not None:
                target.get_name()
    if driver.offers(node, "Text"):
        driver.text_of(node)
    return 1 + sum(read(node.get_child_at_index(i), depth + 1)
                   for i in range(node.get_child_count()))


def read_box(program, press):
    if press:
        driver.click(program.gadget(press))
    window, text = driver.wait_for(lambda: next(iter(program.boxes()), None),
                                   what="a message box of the program")
    return {"title": window.get_name(), "text": text, "nodes": read(window)}


def walk(program):
    application = driver.wait_for(program.application, what="the program on the bus")
    windows = [application.get_child_at_index(i) for i in range(application.get_child_count())]
    return {"titles": [w.get_name() for w in windows if w is not None],
            "nodes": sum(read(w) for w in windows)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("task", choices=("read-box", "walk"))
    parser.add_argument("pid", type=int)
    parser.add_argument("--press")
    arguments = parser.parse_args()
    program = driver.Program(arguments.pid)
    found = read_box(program, arguments.press) if arguments.task == "read-box" else walk(program)
    json.dump(found, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
