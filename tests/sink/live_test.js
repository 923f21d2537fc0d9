// webhook-sink's page, open in Debian's headless Chromium, shows each post as it arrives without
// a reload: the page is driven over the DevTools protocol on a pipe (no driver, no package), a
// mark is left in the page, webhook-send posts, and the drawn card must appear with the mark
// still there, the newest first.
// Usage: node live_test.js SINK SEND BROWSER (a path, or a name found on PATH)
"use strict";
const { execFileSync } = require("child_process");
const { startSink, removeScratch, startBrowser, openPage, waitFor } =
    require("../support/devtools.js");
const fs = require("fs");
const os = require("os");
const path = require("path");

const [sink, send, browser] = process.argv.slice(2);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "wk-live-"));
const children = [];
let failed = false;

let closeBrowser = async () => {};
// The browser is asked to close, so that its helpers end with it, and killed only if it does not
// in time; the scratch folder goes after it. What cannot be removed then is the test's leftover,
// not its verdict.
async function finish(code) {
    await Promise.race([closeBrowser().catch(() => {}),
                        new Promise((resolve) => setTimeout(resolve, 5000))]);
    await Promise.all(children.map((child) => new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null)
            return resolve();
        child.once("exit", resolve);
        child.kill("SIGKILL");
    })));
    removeScratch(scratch);
    process.exit(code);
}
// Nothing here may wait for ever.
setTimeout(() => {
    console.log("FAIL the test ran out of time");
    finish(1);
}, 90000).unref();

function check(what, ok) {
    console.log((ok ? "ok   " : "FAIL ") + what);
    failed = failed || !ok;
}

function post(url, title) {
    execFileSync(send, ["-q", "--title", title, "--text", "Arrived live."],
                 { env: { ...process.env, WEBHOOK_URL: url }, stdio: "ignore" });
}

(async () => {
    const urls = await startSink(sink);
    children.push(urls.child);
    const browserRun = startBrowser(browser, path.join(scratch, "profile"));
    children.push(browserRun.child);
    closeBrowser = browserRun.close;
    const { evaluate } = await openPage(browserRun.call, urls.page);

    check("the page loads and waits",
          await waitFor(evaluate, `document.getElementById("status")?.textContent ===
                                   "Waiting for the first post."`, 20));
    await evaluate("window.wkMark = 'not reloaded'; true");
    const drawn = (title) => `[...document.querySelectorAll(".arrival .ac-textBlock")]
                              .some((e) => e.textContent.includes(${JSON.stringify(title)}))`;

    post(urls.workflow, "First live post");
    check("the first post appears, drawn", await waitFor(evaluate, drawn("First live post"), 15));
    post(urls.workflow, "Second live post");
    check("the second post appears, drawn", await waitFor(evaluate, drawn("Second live post"), 15));
    const state = JSON.parse(await evaluate(`JSON.stringify({
        mark: window.wkMark,
        status: document.getElementById("status").textContent,
        order: [...document.querySelectorAll(".arrival")].map((e) => e.dataset.seq)})`));
    check("without a reload", state.mark === "not reloaded");
    check("the newest first", JSON.stringify(state.order) === '["2","1"]');
    check("the count said", state.status === "2 posts so far.");
    await finish(failed ? 1 : 0);
})().catch(async (error) => {
    console.log("FAIL " + error.message);
    await finish(1);
});
