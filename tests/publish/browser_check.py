#!/usr/bin/python3
"""Drives a published page in headless Chromium as a user would.

browser_check.py INDEX_HTML [--note ID] [--row ID] [--search TEXT] [--screenshot PNG]
Prints one line per step, "name=value", values separated by blanks:
  ready=1, after_note_rows=..., after_note_callouts=..., after_row_callouts=...,
  after_row_sheet=N, after_search_rows=..., first_click_ms=N (load until the
  first click is answered); with --view wheel_zoom=, key_zoom=, pan=, fit= (1 when
  the sheet answered); with --keys key_row_callouts=, key_note_rows=.
Exit 2 when Chromium, its driver or Selenium is missing (the caller skips).
"""
import argparse
import os
import shutil
import sys
import time

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("missing: python3-selenium")
    sys.exit(2)


def find(*names):
    for n in names:
        p = shutil.which(n) or (n if os.path.exists(n) else None)
        if p:
            return p
    return None


def ids(driver, selector, attr):
    return " ".join(e.get_attribute(attr) for e in driver.find_elements(By.CSS_SELECTOR, selector))


def stage(driver):
    """The shown sheet's scale and offset."""
    return driver.execute_script(
        "var s = document.querySelector('.sheet:not([hidden]) .stage');"
        "var m = new DOMMatrix(getComputedStyle(s).transform); return [m.a, m.e, m.f];")


def view(driver):
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    sheet = driver.find_element(By.CSS_SELECTOR, ".sheet:not([hidden])")
    fitted = stage(driver)
    webdriver.ActionChains(driver).scroll_from_origin(ScrollOrigin.from_element(sheet), 0, -120).perform()
    time.sleep(0.2)
    wheeled = stage(driver)
    print("wheel_zoom=%d" % (wheeled[0] > fitted[0] * 1.1))
    sheet.send_keys("+")
    keyed = stage(driver)
    print("key_zoom=%d" % (keyed[0] > wheeled[0] * 1.1))
    # A drag from a corner of the view, where no callout is.
    webdriver.ActionChains(driver).move_to_element_with_offset(sheet, -sheet.size["width"] // 2 + 5,
                                                               -sheet.size["height"] // 2 + 5) \
        .click_and_hold().move_by_offset(40, 10).move_by_offset(60, 20).release().perform()
    panned = stage(driver)
    print("pan=%d" % (abs(panned[1] - keyed[1] - 100) < 2 and abs(panned[2] - keyed[2] - 30) < 2))
    driver.find_element(By.ID, "fit").click()
    back = stage(driver)
    print("fit=%d" % all(abs(x - y) < 0.5 for x, y in zip(back, fitted)))


def keys(driver, row, note):
    from selenium.webdriver.common.keys import Keys
    r = driver.find_element(By.CSS_SELECTOR, 'tr[data-product="%s"]' % row)
    driver.execute_script("arguments[0].focus()", r)
    webdriver.ActionChains(driver).send_keys(Keys.ENTER).perform()
    print("key_row_callouts=" + ids(driver, ".callout.hl", "data-note"))
    c = driver.find_element(By.CSS_SELECTOR, '.callout[data-note="%s"]' % note)
    driver.execute_script("arguments[0].focus()", c)
    webdriver.ActionChains(driver).send_keys(Keys.ENTER).perform()
    print("key_note_rows=" + ids(driver, "tr.hl", "data-product"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("index")
    ap.add_argument("--note")
    ap.add_argument("--row")
    ap.add_argument("--search")
    ap.add_argument("--screenshot")
    ap.add_argument("--view", action="store_true", help="zoom with the wheel and the keys, pan, fit")
    ap.add_argument("--keys", nargs=2, metavar=("ROW", "NOTE"), help="Enter on a row, then on a callout")
    ap.add_argument("--size", default="1400,900")
    a = ap.parse_args()

    chromium = find("chromium", "/usr/lib/chromium/chromium")
    chromedriver = find("chromedriver", "/usr/lib/chromium/chromedriver")
    if not chromium or not chromedriver:
        print("missing: chromium and chromium-driver")
        sys.exit(2)
    opts = Options()
    opts.binary_location = chromium
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=" + a.size, "--hide-scrollbars", "--force-device-scale-factor=1"):
        opts.add_argument(arg)
    driver = webdriver.Chrome(service=Service(chromedriver), options=opts)
    try:
        start = time.monotonic()
        driver.get("file://" + os.path.abspath(a.index))
        WebDriverWait(driver, 60).until(
            lambda d: d.execute_script("return document.documentElement.getAttribute('data-ready')") == "1")
        print("ready=1")
        if a.note:
            c = driver.find_element(By.CSS_SELECTOR, '.callout[data-note="%s"]' % a.note)
            driver.execute_script("arguments[0].scrollIntoView()", c)
            # A real pointer click at the callout's centre.
            webdriver.ActionChains(driver).move_to_element(c.find_element(By.CSS_SELECTOR, ".hit")).click().perform()
            WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "tr.hl"))
            print("first_click_ms=%d" % int((time.monotonic() - start) * 1000))
            print("after_note_rows=" + ids(driver, "tr.hl", "data-product"))
            print("after_note_callouts=" + ids(driver, ".callout.hl", "data-note"))
        if a.row:
            r = driver.find_element(By.CSS_SELECTOR, 'tr[data-product="%s"]' % a.row)
            driver.execute_script("arguments[0].scrollIntoView({block:'center'})", r)
            r.find_elements(By.TAG_NAME, "td")[-1].click()
            print("after_row_rows=" + ids(driver, "tr.hl", "data-product"))
            print("after_row_callouts=" + ids(driver, ".callout.hl", "data-note"))
            shown = driver.execute_script(
                "return Array.prototype.findIndex.call(document.querySelectorAll('.sheet'), s => !s.hidden)")
            print("after_row_sheet=%d" % (shown + 1))
            visible = driver.execute_script(
                "var r = document.querySelector('.callout.hl'); if (!r) return 0;"
                "var b = r.getBoundingClientRect(), v = r.closest('.sheet').getBoundingClientRect();"
                "return b.right > v.left && b.left < v.right && b.bottom > v.top && b.top < v.bottom ? 1 : 0;")
            print("after_row_in_view=%d" % visible)
        if a.view:
            view(driver)
        if a.keys:
            keys(driver, *a.keys)
        if a.screenshot and not a.search:
            driver.save_screenshot(a.screenshot)
        if a.search is not None:
            box = driver.find_element(By.ID, "search")
            box.click()
            box.send_keys(a.search)
            print("after_search_rows=" + ids(driver, "tbody tr:not([hidden])", "data-product"))
            if a.screenshot:
                driver.save_screenshot(a.screenshot)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
