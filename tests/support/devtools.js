// Debian's headless Chromium driven over the DevTools protocol on a pipe (no driver, no package):
// JSON messages ended by NUL, written to the browser's descriptor 3 and read from its
// descriptor 4; and webhook-sink started for it. Used by the page's tests and its benchmark.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");

// Starts webhook-sink; resolves with it and its URLs once it has printed them, and fails if it
// ends first. Its standard error goes to `stderr` ("inherit" or "ignore").
function startSink(program, stderr = "inherit") {
    const child = spawn(program, [], { stdio: ["ignore", "pipe", stderr] });
    return new Promise((resolve, reject) => {
        let out = "";
        child.stdout.on("data", (chunk) => {
            out += chunk;
            const workflow = /^Workflow URL: (.*)$/m.exec(out);
            const page = /^Page: (.*)$/m.exec(out);
            if (workflow && page)
                resolve({ child, workflow: workflow[1], page: page[1] });
        });
        child.on("exit", () => reject(new Error("the sink ended: " + out)));
    });
}

// Removes a test's scratch folder; what a browser still writes there as it ends is the test's
// leftover, not its verdict.
function removeScratch(folder) {
    try {
        fs.rmSync(folder, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (error) {
        console.log("note: " + error.message);
    }
}

// Starts the browser with a profile of its own; `call(method, params, sessionId)` sends one
// command and resolves with its result. `close()` asks the browser to end and waits until it has.
function startBrowser(browser, profile) {
    const flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--remote-debugging-pipe", "--user-data-dir=" + profile,
                   "about:blank"];
    // Chromium will not start as root inside its sandbox; a user's run keeps the sandbox.
    if (process.getuid?.() === 0)
        flags.unshift("--no-sandbox");
    const child = spawn(browser, flags, { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });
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
    const close = async () => {
        call("Browser.close").catch(() => {});
        await exited;
    };
    return { child, call, close };
}

// A new tab at the URL; `evaluate(expression)` runs in it and resolves with the value.
async function openPage(call, url) {
    const { targetId } = await call("Target.createTarget", { url });
    const { sessionId } = await call("Target.attachToTarget", { targetId, flatten: true });
    const evaluate = async (expression) => {
        const { result, exceptionDetails } = await call(
            "Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true },
            sessionId);
        if (exceptionDetails)
            throw new Error(exceptionDetails.exception?.description || exceptionDetails.text);
        return result.value;
    };
    return { sessionId, evaluate, send: (method, params) => call(method, params, sessionId) };
}

// Polls an expression in the page until it is true, at most `seconds`.
async function waitFor(evaluate, expression, seconds) {
    const end = Date.now() + seconds * 1000;
    while (Date.now() < end) {
        if ((await evaluate(expression)) === true)
            return true;
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return false;
}

module.exports = { startSink, removeScratch, startBrowser, openPage, waitFor };
