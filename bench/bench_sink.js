// webhook-sink beside nginx under the same hostile clients, in one run: for each attack, an
// ordinary post every 100 ms from a process of its own, and how many of them were answered, how
// fast (median and 99th percentile), and the sink's peak memory. nginx runs with Debian's
// defaults (worker_processes auto, worker_connections 768), answering every request with a fixed
// 202. The attacks come from another process, so that their work does not slow the measuring:
//   slowloris  1,000 connections that send a header line every 5 s, each reconnecting when cut
//   slow80     80 connections that send a byte of their head every second, reconnecting at once
//   posting    256 clients posting a small card as fast as they can, Connection: close
// Goal: every ordinary post answered in every row, the median within 3 times nginx's, and the
// sink's memory flat. Last, what the sink keeps: 200 posts of 1 MiB of the byte 0x01 (six times
// their size as the page's JSON), then the page's first fetch: its size and time, and the
// sink's peak memory.
//
// Usage: node bench/bench_sink.js SINK [seconds per row]   (needs nginx: Debian's nginx-light;
// 0 seconds measures what the sink keeps alone)
"use strict";
const { spawn, spawnSync } = require("child_process");
const fs = require("fs");
const http = require("http");
const net = require("net");
const os = require("os");
const path = require("path");

const kAttacks = ["none", "slowloris", "slow80", "posting"];
const kCard = JSON.stringify({
    type: "message",
    attachments: [{ contentType: "application/vnd.microsoft.card.adaptive", contentUrl: null,
                    content: { type: "AdaptiveCard", version: "1.4",
                               body: [{ type: "TextBlock", text: "Build passed" }] } }],
});

// --- the attacking process -----------------------------------------------------------------

function attack(kind, port, target, seconds) {
    const end = Date.now() + seconds * 1000;
    const sockets = new Set();
    const head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // A connection that trickles its head, and comes back when it is cut, until the end.
    function slow(every, piece) {
        if (Date.now() >= end)
            return;
        const socket = net.connect(port, "127.0.0.1");
        sockets.add(socket);
        let timer = null;
        socket.on("connect", () => {
            socket.write(head);
            timer = setInterval(() => socket.write(piece), every);
        });
        socket.on("data", () => {});
        socket.on("error", () => {});
        socket.on("close", () => {
            clearInterval(timer);
            sockets.delete(socket);
            setImmediate(() => slow(every, piece));
        });
    }
    function poster() {
        if (Date.now() >= end)
            return;
        const request = http.request({ host: "127.0.0.1", port, path: target, method: "POST",
                                       agent: false,
                                       headers: { "Content-Type": "application/json",
                                                  Connection: "close" } },
                                     (answer) => {
            answer.resume();
            answer.on("end", poster);
        });
        request.on("error", () => setImmediate(poster));
        request.end(kCard);
    }
    if (kind === "slowloris")
        for (let i = 0; i < 1000; ++i)
            setTimeout(() => slow(5000, "X-a: b\r\n"), i); // a connection a millisecond
    else if (kind === "slow80")
        for (let i = 0; i < 80; ++i)
            slow(1000, "X");
    else if (kind === "posting")
        for (let i = 0; i < 256; ++i)
            poster();
    setTimeout(() => {
        for (const socket of sockets)
            socket.destroy();
        process.exit(0);
    }, seconds * 1000 + 200);
}

// --- the measuring process -----------------------------------------------------------------

// One ordinary post on a new connection: its time in ms, or null when it was not answered.
function timedPost(port, target) {
    return new Promise((resolve) => {
        const start = process.hrtime.bigint();
        const request = http.request({ host: "127.0.0.1", port, path: target, method: "POST",
                                       agent: false, timeout: 10000,
                                       headers: { "Content-Type": "application/json" } },
                                     (answer) => {
            answer.resume();
            answer.on("end", () => resolve(answer.statusCode === 202
                                               ? Number(process.hrtime.bigint() - start) / 1e6
                                               : null));
        });
        request.on("timeout", () => request.destroy());
        request.on("error", () => resolve(null));
        request.end(kCard);
    });
}

function residentKiB(pid) {
    try {
        return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
    } catch {
        return 0;
    }
}

function percentile(sorted, share) {
    return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))]
                         : NaN;
}

async function row(server, attackKind, seconds) {
    const attacker = spawn(process.execPath, [__filename, "--attack", attackKind,
                                              String(server.port), server.target,
                                              String(seconds)], { stdio: "ignore" });
    await new Promise((resolve) => setTimeout(resolve, 1500)); // the attack under way
    let peak = 0;
    const sampler = setInterval(() => peak = Math.max(peak, residentKiB(server.pid)), 100);
    const times = [];
    let sent = 0;
    const end = Date.now() + (seconds - 2) * 1000;
    while (Date.now() < end) {
        const next = Date.now() + 100;
        ++sent;
        const took = await timedPost(server.port, server.target);
        if (took !== null)
            times.push(took);
        await new Promise((resolve) => setTimeout(resolve, Math.max(0, next - Date.now())));
    }
    clearInterval(sampler);
    await new Promise((resolve) => attacker.on("exit", resolve));
    times.sort((a, b) => a - b);
    return { sent, answered: times.length, median: percentile(times, 0.5),
             p99: percentile(times, 0.99), peakMiB: peak / 1024 };
}

function startSink(program) {
    const child = spawn(program, [], { stdio: ["ignore", "pipe", "ignore"] });
    return new Promise((resolve) => {
        let out = "";
        child.stdout.on("data", (chunk) => {
            out += chunk;
            const url = /^Workflow URL: (.*)$/m.exec(out);
            if (url) {
                // What the sink prints of each arrival is drained, as a terminal would.
                child.stdout.removeAllListeners("data");
                child.stdout.resume();
                const parsed = new URL(url[1]);
                resolve({ name: "webhook-sink", child, pid: child.pid, port: Number(parsed.port),
                          target: parsed.pathname + parsed.search });
            }
        });
    });
}

async function startNginx(folder) {
    const port = await new Promise((resolve) => {
        const probe = net.createServer().listen(0, "127.0.0.1", () => {
            const { port: free } = probe.address();
            probe.close(() => resolve(free));
        });
    });
    fs.writeFileSync(path.join(folder, "nginx.conf"), `
worker_processes auto;
pid ${folder}/nginx.pid;
error_log ${folder}/error.log;
events { worker_connections 768; }
http {
    access_log off;
    client_body_temp_path ${folder}/body;
    keepalive_timeout 65;
    server {
        listen 127.0.0.1:${port};
        location / { return 202; }
    }
}
`);
    const child = spawn("nginx", ["-p", folder, "-c", path.join(folder, "nginx.conf"), "-g",
                                  "daemon off;"], { stdio: "ignore" });
    await new Promise((resolve) => setTimeout(resolve, 500));
    return { name: "nginx", child, pid: child.pid, port, target: "/" };
}

// 200 posts of 1 MiB of control bytes, then /arrivals?after=0 as the page first asks for it.
async function kept(program) {
    const server = await startSink(program);
    const body = Buffer.alloc(1024 * 1024, 1);
    let peak = 0;
    const sampler = setInterval(() => peak = Math.max(peak, residentKiB(server.pid)), 50);
    for (let i = 0; i < 200; ++i)
        await new Promise((resolve) => {
            const request = http.request({ host: "127.0.0.1", port: server.port,
                                           path: server.target, method: "POST", agent: false,
                                           headers: { "Content-Type": "application/json" } },
                                         (answer) => answer.resume().on("end", resolve));
            request.on("error", resolve);
            request.end(body);
        });
    const start = process.hrtime.bigint();
    const size = await new Promise((resolve) => {
        http.get({ host: "127.0.0.1", port: server.port, path: "/arrivals?after=0", agent: false,
                   headers: { Host: "127.0.0.1:" + server.port } }, (answer) => {
            let bytes = 0;
            answer.on("data", (chunk) => bytes += chunk.length);
            answer.on("end", () => resolve(bytes));
        }).on("error", () => resolve(0));
    });
    const took = Number(process.hrtime.bigint() - start) / 1e6;
    clearInterval(sampler);
    server.child.kill("SIGTERM");
    await new Promise((resolve) => server.child.on("exit", resolve));
    return { size, took, peakMiB: peak / 1024 };
}

async function main() {
    const [program, secondsText] = process.argv.slice(2);
    if (!program) {
        console.error("usage: node bench_sink.js SINK [seconds per row]");
        process.exit(2);
    }
    if (spawnSync("nginx", ["-v"]).error) {
        console.error("nginx is not installed (Debian's nginx-light)");
        process.exit(2);
    }
    const seconds = secondsText === "0" ? 0 : Math.max(5, Number(secondsText || 12));
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), "wk-bench-sink-"));
    const results = {};
    try {
        for (const attackKind of seconds ? kAttacks : []) {
            // Each row on a fresh server, so that each peak is the row's own.
            for (const start of [() => startSink(program), () => startNginx(folder)]) {
                const server = await start();
                const before = residentKiB(server.pid) / 1024;
                const measured = await row(server, attackKind, seconds);
                measured.beforeMiB = before;
                results[attackKind + " " + server.name] = measured;
                server.child.kill("SIGTERM");
                await new Promise((resolve) => server.child.on("exit", resolve));
            }
        }
    } finally {
        fs.rmSync(folder, { recursive: true, force: true });
    }
    if (seconds) {
        console.log(`rows of ${seconds} s; an ordinary post every 100 ms during each attack`);
        console.log("attack     server        answered   median ms   p99 ms   x nginx" +
                    "   memory MiB");
        for (const attackKind of kAttacks) {
            const sink = results[attackKind + " webhook-sink"];
            const nginx = results[attackKind + " nginx"];
            for (const [name, r] of [["webhook-sink", sink], ["nginx", nginx]])
                console.log(attackKind.padEnd(10) + " " + name.padEnd(12) + " " +
                            `${r.answered}/${r.sent}`.padStart(9) + " " +
                            r.median.toFixed(2).padStart(11) + " " + r.p99.toFixed(2).padStart(8) +
                            " " + (name === "nginx" ? "" : (r.median / nginx.median).toFixed(2))
                                      .padStart(9) +
                            " " + (name === "nginx" ? "" : `${r.beforeMiB.toFixed(1)} -> ` +
                                                           `${r.peakMiB.toFixed(1)}`).padStart(12));
        }
        console.log("goal: every post answered, the median at most 3 times nginx's, " +
                    "memory flat");
    }
    const bytes = await kept(program);
    console.log(`200 posts of 1 MiB of 0x01: the page's first fetch ${(bytes.size / 1048576)
                    .toFixed(1)} MiB in ${bytes.took.toFixed(0)} ms; peak ${
                    bytes.peakMiB.toFixed(1)} MiB`);
}

if (process.argv[2] === "--attack")
    attack(process.argv[3], Number(process.argv[4]), process.argv[5], Number(process.argv[6]));
else
    main();
