// What the sink's page costs a browser as posts pile up, for one build or two side by side: the
// longest task of a reload holding 200 arrivals, the page's DOM nodes and tab stops with 10 and
// after 400 posts, and the layout shift one arrival makes while an older one is read.
// Usage: node bench/bench_page.js SINK [BASELINE_SINK] (Debian's chromium on PATH)
"use strict";
const { execFileSync } = require("child_process");
const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const { startSink, removeScratch, startBrowser, openPage, waitFor } =
    require("../tests/support/devtools.js");

const sinks = process.argv.slice(2);
const browser = execFileSync("which", ["chromium"]).toString().trim();

async function post(url, from, count) {
    const card = (i) => JSON.stringify({ type: "message", attachments: [{
        contentType: "application/vnd.microsoft.card.adaptive", contentUrl: null,
        content: { type: "AdaptiveCard", version: "1.4", body: [
            { type: "TextBlock", text: "Build " + i + " passed", size: "Large", weight: "Bolder" },
            { type: "FactSet", facts: [{ title: "Branch", value: "main" }] }],
            actions: [{ type: "Action.OpenUrl", title: "Open", url: "https://example.com/" }] } }] });
    for (let i = from; i < from + count; ++i)
        await new Promise((resolve, reject) => {
            const request = http.request(new URL(url), { method: "POST",
                headers: { "Content-Type": "application/json" } },
                (answer) => { answer.resume(); answer.on("end", resolve); });
            request.on("error", reject);
            request.end(card(i));
        });
}

// Observers set before the page's own script runs.
const kObservers = `window.wkLongest = 0; window.wkShift = 0;
    new PerformanceObserver((list) => { for (const e of list.getEntries())
        wkLongest = Math.max(wkLongest, e.duration); }).observe({ type: "longtask", buffered: true });
    new PerformanceObserver((list) => { for (const e of list.getEntries())
        if (!e.hadRecentInput) wkShift += e.value; }).observe({ type: "layout-shift", buffered: true });`;
const kCounts = `JSON.stringify({ nodes: document.getElementsByTagName("*").length,
    stops: [...document.querySelectorAll("a[href], button, input, select, textarea, summary, [tabindex]")]
        .filter((e) => e.tabIndex >= 0 && !e.disabled && e.getClientRects().length).length })`;

async function measure(program) {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "wk-bench-page-"));
    const sink = await startSink(program, "ignore");
    const run = startBrowser(browser, path.join(scratch, "profile"));
    const result = {};
    try {
        await post(sink.workflow, 1, 10);
        let tab = await openPage(run.call, "about:blank");
        await tab.send("Page.enable", {});
        await tab.send("Page.addScriptToEvaluateOnNewDocument", { source: kObservers });
        await tab.send("Page.navigate", { url: sink.page });
        await waitFor(tab.evaluate, `document.querySelectorAll(".arrival").length === 10 &&
                                     document.querySelectorAll(".ac-adaptiveCard").length === 20`, 30);
        result.ten = JSON.parse(await tab.evaluate(kCounts));
        await post(sink.workflow, 11, 190);
        await tab.send("Page.reload", {});
        await waitFor(tab.evaluate, `document.querySelectorAll(".arrival").length === 200 &&
                                     document.querySelectorAll(".ac-adaptiveCard").length === 400`, 60);
        result.longestTask = await tab.evaluate("wkLongest");
        await tab.evaluate(`document.querySelectorAll(".arrival")[20].scrollIntoView(); wkShift = 0; true`);
        await post(sink.workflow, 201, 1);
        await waitFor(tab.evaluate, `document.querySelectorAll(".arrival").length >= 201 ||
                                     document.getElementById("status").textContent.startsWith("201")`, 20);
        await new Promise((resolve) => setTimeout(resolve, 500));
        result.shift = await tab.evaluate("wkShift");
        await post(sink.workflow, 202, 199);
        await waitFor(tab.evaluate, `document.getElementById("status").textContent === "400 posts so far."`, 60);
        await new Promise((resolve) => setTimeout(resolve, 1500));
        result.after400 = JSON.parse(await tab.evaluate(kCounts));
        result.sections = await tab.evaluate(`document.querySelectorAll(".arrival").length`);
    } finally {
        await run.close();
        sink.child.kill("SIGKILL");
        removeScratch(scratch);
    }
    return result;
}

(async () => {
    const rows = [];
    for (const program of sinks)
        rows.push([program, await measure(program)]);
    console.log("build | longest task, reload of 200 (ms) | nodes, 10 | tab stops, 10 | " +
                "layout shift, one arrival while reading | arrivals, nodes after 400 posts");
    for (const [program, r] of rows)
        console.log([program, r.longestTask.toFixed(0), r.ten.nodes, r.ten.stops, r.shift.toFixed(3),
                     r.sections + ", " + r.after400.nodes].join(" | "));
    if (rows.length === 2)
        console.log("ratio of the longest task, this build to the baseline: " +
                    (rows[0][1].longestTask / Math.max(1, rows[1][1].longestTask)).toFixed(2));
    process.exit(0);
})();
