#!/usr/bin/python3
"""The web build in real headless Chromium, beside the native program.

    web_test.py --site DIR --native NOKNOK [--board NOKNOK_BOARD] [unittest arguments]

DIR is the web preset's site (scripts/web --build), NOKNOK the native binary. The page is
served from 127.0.0.1 at a free port by a server this test starts; Chromium runs with a
fresh profile of its own. The tests are the test_*.py modules beside this file, by concern;
unittest's arguments pick some (test_offline, test_picture.PictureTest, ...).
NOKNOK_BOARD, the board's server, is what test_board plays against (without it, skipped).
"""
import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# the test modules beside this file, and the site's server, which scripts/web serves with
sys.path.insert(0, HERE)
sys.path.insert(1, os.path.join(HERE, "..", "..", "src", "hosts", "web"))

from native_runs import Config  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--board")
    args, rest = parser.parse_known_args()
    Config.site = os.path.abspath(args.site)
    Config.native = os.path.abspath(args.native)
    Config.board = os.path.abspath(args.board) if args.board else None
    if rest and not rest[0].startswith("-"):
        tests = unittest.defaultTestLoader.loadTestsFromNames(rest)
    else:
        tests = unittest.defaultTestLoader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    result = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
