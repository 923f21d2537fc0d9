// webhook-sink's page, open in Debian's headless Chromium, shows each post as it arrives without
// a reload: the page is driven over the DevTools protocol on a pipe (no driver, no package), a
// mark is left in the page, webhook-send posts, and the drawn card must appear with the mark
// still there, the newest first.
// Usage: node live_test.js SINK SEND BROWSER (a path, or a name found on PATH)
"use strict";
const { spawn, execFileSync } = require("child_process");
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
    try {
        fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (error) {
        console.log("note: " + error.message);
    }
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

// Resolves with the sink's URLs once it has printed them.
function startSink() {
    const child = spawn(sink, [], { stdio: ["ignore", "pipe", "inherit"] });
    children.push(child);
    return new Promise((resolve, reject) => {
        let out = "";
        child.stdout.on("data", (chunk) => {
            out += chunk;
            const workflow = /^Workflow URL: (.*)$/m.exec(out);
            const page = /^Page: (.*)$/m.exec(out);
            if (workflow && page)
                resolve({ workflow: workflow[1], page: page[1] });
        });
        child.on("exit", () => reject(new Error("the sink ended: " + out)));
    });
}

// The DevTools protocol over --remote-debugging-pipe: JSON messages ended by NUL, written to the
// browser's descriptor 3 and read from its descriptor 4.
function startBrowser() {
    const flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--remote-debugging-pipe",
                   "--user-data-dir=" + path.join(scratch, "profile"), "about:blank"];
    // Chromium will not start as root inside its sandbox; a user's run keeps the sandbox.
    if (process.getuid?.() === 0)
        flags.unshift("--no-sandbox");
    const child = spawn(browser, flags, { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });
    children.push(child);
    const exited = new Promise((resolve) => child.once("exit", resolve));
    const pending = new Map();
    let next = 1;
    let buffer = "";
    child.stdio[4].on("data", (chunk) => {
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf("\0")) >= 0) {
            const message = JSON.parse(buffer.slice(0, end));
            buffer = buffer.slice(end + 1);
            const waiting = pending.get(message.id);
            if (waiting) {
                pending.delete(message.id);
                message.error ? waiting.reject(new Error(JSON.stringify(message.error)))
                              : waiting.resolve(message.result);
            }
        }
    });
    const call = (method, params = {}, sessionId = undefined) => {
        const id = next++;
        child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + "\0");
        return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
    };
    closeBrowser = async () => {
        call("Browser.close").catch(() => {});
        await exited;
    };
    return call;
}

// Polls an expression in the page until it is true, at most `seconds`.
async function waitFor(evaluate, expression, seconds) {
    const end = Date.now() + seconds * 1000;
    while (Date.now() < end) {
        const { result } = await evaluate(expression);
        if (result.value === true)
            return true;
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return false;
}

function post(url, title) {
    execFileSync(send, ["-q", "--title", title, "--text", "Arrived live."],
                 { env: { ...process.env, WEBHOOK_URL: url }, stdio: "ignore" });
}

(async () => {
    const urls = await startSink();
    const call = startBrowser();
    const { targetId } = await call("Target.createTarget", { url: urls.page });
    const { sessionId } = await call("Target.attachToTarget", { targetId, flatten: true });
    const evaluate = (expression) =>
        call("Runtime.evaluate", { expression, returnByValue: true }, sessionId);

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
    const { result } = await evaluate(`JSON.stringify({
        mark: window.wkMark,
        status: document.getElementById("status").textContent,
        order: [...document.querySelectorAll(".arrival")].map((e) => e.dataset.seq)})`);
    const state = JSON.parse(result.value);
    check("without a reload", state.mark === "not reloaded");
    check("the newest first", JSON.stringify(state.order) === '["2","1"]');
    check("the count said", state.status === "2 posts so far.");
    await finish(failed ? 1 : 0);
})().catch(async (error) => {
    console.log("FAIL " + error.message);
    await finish(1);
});
