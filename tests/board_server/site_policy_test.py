#!/usr/bin/env python3
"""The page of the web build served by noknok-board --site plays under the board's
Content-Security-Policy: a run of the page in headless Chromium ends, and the browser reports
no refusal of the policy.

    site_policy_test.py --board BINARY --site DIR
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--board", required=True)
    parser.add_argument("--site", required=True)
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.site, "index.html")) or not any(
        name.endswith(".wasm") for name in os.listdir(args.site)
    ):
        print(f"no web build in {args.site} (scripts/web --build)", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory() as scratch:
        server = subprocess.Popen(
            [
                args.board,
                "serve",
                "--listen",
                "127.0.0.1:0",
                "--database",
                "sqlite:" + os.path.join(scratch, "board.db"),
                "--site",
                args.site,
            ],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        try:
            line = server.stdout.readline()
            match = re.match(r"listening on (http://127\.0\.0\.1:\d+/)", line)
            if not match:
                print(f"the board did not start: {line!r}", file=sys.stderr)
                return 1
            options = Options()
            options.binary_location = "/usr/bin/chromium"
            for flag in (
                "--headless=new",
                "--no-sandbox",
                "--disable-gpu",
                "--disable-dev-shm-usage",
            ):
                options.add_argument(flag)
            options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
            driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
            try:
                driver.get(match.group(1) + "?keys=x5q&count-us=0")
                end = None
                deadline = time.monotonic() + 120
                while end is None and time.monotonic() < deadline:
                    end = driver.execute_script(
                        "return document.documentElement.getAttribute('data-end')"
                    )
                    if end is None:
                        time.sleep(0.1)
                refusals = [
                    entry["message"]
                    for entry in driver.get_log("browser")
                    if "Content Security Policy" in entry["message"]
                    or "Content-Security-Policy" in entry["message"]
                ]
            finally:
                driver.quit()
        finally:
            server.terminate()
            server.wait(timeout=60)
    failures = 0
    if end != "quit":
        print(f"FAIL: the run ended as {end!r}, not 'quit'", file=sys.stderr)
        failures += 1
    for message in refusals:
        print(f"FAIL: the policy refused: {message}", file=sys.stderr)
        failures += 1
    if failures == 0:
        print("the page plays under the board's policy")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
