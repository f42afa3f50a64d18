#!/usr/bin/python3
"""Drives the burn page in headless chromium through Selenium, as a person would.

Usage: BurnPageDriver.py PORT LANGUAGE MODE FOLDER SCREENSHOT
MODE "write": go on anonymously, choose FOLDER, write it, follow the job to its end;
a screenshot of the page is taken while the bar stands between 1 and 99 %.
MODE "cancel": the same up to the job, which waits for a medium; then "Cancel".
Prints one JSON object: what the page showed (summary, the bar values seen, the
result and its class, the state). Exits 77 when Selenium or chromedriver is missing.
"""
import json
import os
import sys
import tempfile
import time

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions as ready
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    sys.exit(77)

CHROMEDRIVER = "/usr/bin/chromedriver"
CHROMIUM = "/usr/bin/chromium"
# The longest wait for one step of the page (a load, the upload, the job).
STEP_SECONDS = 120


def main():
    port, language, mode, folder, screenshot = sys.argv[1:6]
    if not os.access(CHROMEDRIVER, os.X_OK) or not os.access(CHROMIUM, os.X_OK):
        sys.exit(77)
    profile = tempfile.mkdtemp(prefix="pyx-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,1600", "--user-data-dir=" + profile, "--lang=" + language):
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    seen = {"percents": [], "states": []}
    try:
        wait = WebDriverWait(driver, STEP_SECONDS, poll_frequency=0.05)
        driver.get("http://127.0.0.1:%s/burn/" % port)
        seen["title"] = driver.find_element(By.TAG_NAME, "h1").text
        wait.until(ready.visibility_of_element_located((By.ID, "anonymous"))).click()
        wait.until(ready.visibility_of_element_located((By.ID, "folder")))
        driver.find_element(By.ID, "folder").send_keys(folder)
        wait.until(lambda d: not d.find_element(By.ID, "write").get_property("disabled"))
        seen["summary"] = driver.find_element(By.ID, "summary").text
        Select(driver.find_element(By.ID, "medium")).select_by_value("CD-R")
        driver.find_element(By.ID, "write").click()
        wait.until(ready.visibility_of_element_located((By.ID, "job")))
        seen["upload"] = driver.find_element(By.ID, "upload-text").text
        if mode == "cancel":
            wait.until(lambda d: d.find_element(By.ID, "job-state").text == "waiting")
            driver.find_element(By.ID, "cancel").click()

        def read_bars():
            values = [int(float(bar.get_property("value")))
                      for bar in driver.find_elements(By.CSS_SELECTOR, "#writers progress")]
            for value in values:
                if not seen["percents"] or seen["percents"][-1] != value:
                    seen["percents"].append(value)
            return values

        shot = False
        begun = time.time()
        deadline = time.time() + STEP_SECONDS
        while time.time() < deadline:
            # The result is read before the bars: the page sets the bars and then the
            # result in one update, so bars read after a result seen include their end.
            result = driver.find_element(By.ID, "result")
            classes = result.get_attribute("class") or ""
            state = driver.find_element(By.ID, "job-state").text
            if state and (not seen["states"] or seen["states"][-1] != state):
                seen["states"].append(state)
                seen.setdefault("stateTimes", []).append(round(time.time() - begun, 1))
            for value in read_bars():
                if not shot and 0 < value < 100:
                    driver.save_screenshot(screenshot)
                    shot = True
            if "good" in classes or "bad" in classes:
                break
            time.sleep(0.05)
        # The result may have come after the bars were last read: one reading after it.
        read_bars()
        seen["result"] = driver.find_element(By.ID, "result").text
        seen["resultClass"] = driver.find_element(By.ID, "result").get_attribute("class")
        seen["screenshot"] = shot
        seen["lines"] = driver.find_element(By.ID, "lines").text.count("\n")
        seen["jobsRows"] = len(driver.find_elements(By.CSS_SELECTOR, "#jobs tbody tr"))
    finally:
        driver.quit()
    print(json.dumps(seen))


if __name__ == "__main__":
    main()
