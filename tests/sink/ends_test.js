// How the webhook-sink program ends, each way with its code: stopped by SIGTERM (0), a usage
// error (2), and its output's reader gone, which ends the serving at the next arrival (3) rather
// than serving on unheard; that arrival still gets its answer.
// Usage: node ends_test.js SINK SEND
"use strict";
const { spawn, spawnSync } = require("child_process");

const [sink, send] = process.argv.slice(2);
let failed = false;
function check(what, ok) {
    console.log((ok ? "ok   " : "FAIL ") + what);
    failed = failed || !ok;
}

// The sink started, once it has printed its URLs; its exit code at most 20 s after `then`.
function run(then) {
    const child = spawn(sink, [], { stdio: ["ignore", "pipe", "ignore"] });
    const killer = setTimeout(() => child.kill("SIGKILL"), 20000);
    const ended = new Promise((resolve) => child.on("exit", (code, signal) => {
        clearTimeout(killer);
        resolve(signal ? signal : code);
    }));
    let out = "";
    child.stdout.on("data", (chunk) => {
        out += chunk;
        const url = /^Workflow URL: (.*)$/m.exec(out);
        if (url && /^Page: /m.test(out)) {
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
    process.exit(failed ? 1 : 0);
})();
