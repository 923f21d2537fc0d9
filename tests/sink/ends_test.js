// How the webhook-sink program ends, each way with its code: stopped by SIGTERM (0), a usage
// error (2), and its output's reader gone, which ends the serving at the next arrival (3) rather
// than serving on unheard; that arrival still gets its answer. A reader that stops reading costs
// lines, never answers, and SIGTERM still ends the sink at once.
// Usage: node ends_test.js SINK SEND
"use strict";
const { spawn, spawnSync } = require("child_process");
const http = require("http");

const [sink, send] = process.argv.slice(2);
let failed = false;
function check(what, ok) {
    console.log((ok ? "ok   " : "FAIL ") + what);
    failed = failed || !ok;
}

// One post; resolves with its status, or the error's code.
function post(url, body) {
    return new Promise((resolve) => {
        const request = http.request(url, { method: "POST", agent: false, timeout: 10000,
                                            headers: { "Content-Type": "application/json" } },
                                     (answer) => {
            answer.resume();
            answer.on("end", () => resolve(answer.statusCode));
        });
        request.on("timeout", () => request.destroy(new Error("timed out")));
        request.on("error", (error) => resolve(error.message));
        request.end(body);
    });
}

// The sink started, once it has printed its URLs; its exit code at most `wait` ms after `then`.
function run(then, args = [], wait = 20000) {
    const child = spawn(sink, args, { stdio: ["ignore", "pipe", "ignore"] });
    const killer = setTimeout(() => child.kill("SIGKILL"), wait);
    const ended = new Promise((resolve) => child.on("exit", (code, signal) => {
        clearTimeout(killer);
        resolve(signal ? signal : code);
    }));
    let out = "";
    child.stdout.on("data", (chunk) => {
        out += chunk;
        const url = /^Workflow URL: (.*)$/m.exec(out) || /"workflow_url":"([^"]*)"/.exec(out);
        if (url && /^Page: |"page":/m.test(out)) {
            child.stdout.removeAllListeners("data");
            then(child, url[1]);
        }
    });
    return ended;
}

(async () => {
    check("a usage error ends it with 2",
          spawnSync(sink, ["--no-such-option"], { stdio: "ignore", timeout: 20000 }).status === 2);
    check("SIGTERM ends it with 0", await run((child) => child.kill("SIGTERM")) === 0);
    let posted = null;
    const gone = await run((child, url) => {
        child.stdout.destroy();
        posted = spawnSync(send, ["-q", "--text", "hi"], { env: { ...process.env, WEBHOOK_URL: url },
                                                          stdio: "ignore", timeout: 20000 }).status;
    });
    check("its reader gone, the next arrival ends it with 3", gone === 3);
    check("that arrival is still answered", posted === 0);

    // A reader that stopped: the pipe fills after a few arrivals of --json, each with its body,
    // and then the queue's 16 MiB.
    let statuses = [], page = null, stopped = 0;
    const stuck = await run(async (child, url) => {
        child.stdout.pause();
        const body = JSON.stringify({ text: "x".repeat(128 * 1024) });
        for (let i = 0; i < 200; ++i)
            statuses.push(await post(url, body));
        const base = new URL(url);
        page = await new Promise((resolve) => http.get(
            { host: base.hostname, port: base.port, path: "/arrivals?after=200", agent: false },
            (answer) => {
                let text = "";
                answer.on("data", (chunk) => text += chunk);
                answer.on("end", () => resolve(JSON.parse(text)));
            }));
        stopped = Date.now();
        child.kill("SIGTERM");
    }, ["--json"], 120000); // a sanitized build takes a while over 200 posts
    const took = Date.now() - stopped;
    check("a reader that stopped: all 200 posts answered",
          statuses.length === 200 && statuses.every((status) => status === 202));
    check("the page says how many were not printed", page !== null && page.unprinted > 50);
    check("SIGTERM ends it with 0 within 3 s (took " + took + " ms)", stuck === 0 && took < 3000);
    process.exit(failed ? 1 : 0);
})();
