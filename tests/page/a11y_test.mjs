// The sink's page and a --preview file for every user, in Debian's headless Chromium: axe-core's
// WCAG 2.1 A and AA rules and best practices find no violation, Lighthouse scores 100 for
// accessibility and best practices on a phone and a desktop, a keyboard meets each control once,
// a new post is announced without moving focus, the page reflows at 320 CSS px, an arrival does
// not move what the reader is reading, and the page holds no more than the sink keeps.
// Usage: node a11y_test.mjs SINK SEND BROWSER
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import lighthouse from "lighthouse";
import desktopConfig from "lighthouse/core/config/desktop-config.js";
import * as chromeLauncher from "chrome-launcher";
import devtools from "../support/devtools.js";

const [sink, send, browserName] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const browser = browserName.includes("/") ? browserName
                                          : execFileSync("which", [browserName]).toString().trim();
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "wk-a11y-"));
const stops = [];
let failed = false;

function check(what, ok, detail) {
    console.log((ok ? "ok   " : "FAIL ") + what + (ok || detail === undefined ? "" : ": " + detail));
    failed = failed || !ok;
}

async function finish(code) {
    for (const stop of stops.reverse())
        await Promise.race([Promise.resolve().then(stop).catch(() => {}),
                            new Promise((resolve) => setTimeout(resolve, 5000))]);
    devtools.removeScratch(scratch);
    process.exit(code);
}
setTimeout(() => {
    console.log("FAIL the test ran out of time");
    finish(1);
}, 240000).unref();

// The sink, stopped when the test ends.
async function startSink() {
    const started = await devtools.startSink(sink);
    stops.push(() => started.child.kill("SIGKILL"));
    return started;
}

const kDot = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk" +
             "+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const envelope = (card) => JSON.stringify({ type: "message", attachments: [{
    contentType: "application/vnd.microsoft.card.adaptive", contentUrl: null, content: card }] });
// A card of what the page must draw readably: a heading, coloured text on coloured containers,
// an image, inputs, a card shown under a button, and more buttons than fit a phone's line.
const kRichCard = {
    type: "AdaptiveCard", version: "1.4",
    body: [
        { type: "TextBlock", text: "Deploy of shop 2.14", size: "Large", weight: "Bolder",
          style: "heading", wrap: true },
        { type: "Image", url: kDot, altText: "The deploy's latency graph" },
        ...["default", "emphasis", "accent", "good", "attention", "warning"].map((style) => ({
            type: "Container", style, items: ["default", "accent", "good", "warning", "attention"]
                .flatMap((color) => [false, true].map((isSubtle) => ({
                    type: "TextBlock", text: color + (isSubtle ? ", subtle" : "") + " on " + style,
                    color, isSubtle })))})),
        { type: "TextBlock", text: "See [the log](https://ci.example.com/42) first.", wrap: true },
        { type: "Input.Text", id: "reason", label: "Reason" },
        { type: "Input.ChoiceSet", id: "stage", label: "Stage",
          choices: [{ title: "All", value: "all" }, { title: "Failed", value: "failed" }] },
    ],
    actions: [
        { type: "Action.ShowCard", title: "Comment",
          card: { type: "AdaptiveCard", body: [{ type: "Input.Text", id: "comment", label: "Comment" }] } },
        { type: "Action.OpenUrl", title: "Open the deploy's full report", url: "https://example.com/a" },
        { type: "Action.OpenUrl", title: "Open the dashboard", url: "https://example.com/b" },
        { type: "Action.OpenUrl", title: "Roll back", url: "https://example.com/c" },
    ],
};

function sendQuietly(args, input, url) {
    try {
        execFileSync(send, ["-q", ...args], { input, env: { ...process.env, WEBHOOK_URL: url },
                                              stdio: ["pipe", "ignore", "ignore"] });
    } catch (error) {
        // A post the checks stop or the service refuses is an arrival all the same.
    }
}

// Arrivals of every verdict: posted, not displayed, failed (and a MessageCard's conversion),
// and refused.
function postEveryKind(url) {
    sendQuietly(["--title", "Build 42 passed", "--text", "All **412** tests passed.",
                 "--image", kDot, "--image-alt", "Coverage graph", "--fact", "Branch=main",
                 "--link", "Open the build=https://ci.example.com/42"], "", url);
    sendQuietly(["--card", "-"], envelope(kRichCard), url);
    sendQuietly(["--force", "--card", "-"], envelope({ type: "AdaptiveCard", version: "1.5",
                                            body: [{ type: "TextBlock", text: "Too new" }] }), url);
    sendQuietly(["--force", "--card", "-"], envelope({
        type: "AdaptiveCard", version: "1.4", body: [{ type: "TextBlock", text: "Vote" }],
        actions: [{ type: "Action.OpenUrl", title: "Yes", url: "/vote" }] }), url);
    sendQuietly(["--force", "--card", "-"], JSON.stringify({
        "@type": "MessageCard", summary: "Deployed", title: "shop 2.14 deployed",
        themeColor: "2DC72D",
        sections: [{ activityTitle: "Release", facts: [{ name: "Version", value: "2.14" }] }],
        potentialAction: [{ "@type": "HttpPOST", name: "Roll back", target: "https://x.example/" }],
    }), url);
    sendQuietly(["--text", "hi"], "", url.replace(/sig=[^&]*/, "sig=wrong"));
}

// Posts straight to the sink, many at once: each a small card.
function postMany(url, count) {
    const target = new URL(url);
    const one = (i) => new Promise((resolve, reject) => {
        const request = http.request(target, { method: "POST",
                                               headers: { "Content-Type": "application/json" } },
                                     (answer) => { answer.resume(); answer.on("end", resolve); });
        request.on("error", reject);
        request.end(envelope({ type: "AdaptiveCard", version: "1.4",
                               body: [{ type: "TextBlock", text: "Bulk post " + i }] }));
    });
    return (async () => {
        for (let i = 0; i < count; i += 8)
            await Promise.all(Array.from({ length: Math.min(8, count - i) }, (_, k) => one(i + k)));
    })();
}

const axeSource = fs.readFileSync(path.join(here, "node_modules/axe-core/axe.min.js"), "utf8");
async function axeViolations(evaluate) {
    await evaluate(axeSource + "\n;true");
    return JSON.parse(await evaluate(`axe.run(document, { runOnly: { type: "tag", values:
        ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] } })
        .then((r) => JSON.stringify(r.violations.map((v) => v.id + " (" + v.nodes.length + "): " +
                                                        v.nodes[0].target.join(" ") + " " +
                                                        v.nodes[0].failureSummary)))`));
}

// What a keyboard and a screen reader meet: ids, the controls they name, card roots, headings.
const kStructure = `JSON.stringify((() => {
    const ids = [...document.querySelectorAll("[id]")].map((e) => e.id);
    const referenced = [...document.querySelectorAll("[aria-controls]")]
        .map((e) => e.getAttribute("aria-controls"));
    return {
        duplicateIds: ids.filter((id, i) => ids.indexOf(id) !== i).length,
        dangling: referenced.filter((id) => !document.getElementById(id)).length,
        cardStops: document.querySelectorAll(".ac-adaptiveCard[tabindex]").length,
        // The dark drawing repeats the light one for the eye alone.
        darkStops: [...document.querySelectorAll(".channel.dark a, .channel.dark button, " +
                                                  ".channel.dark input, .channel.dark select")]
            .filter((e) => e.tabIndex >= 0).length,
        cardHeadings: [...document.querySelectorAll(".ac-adaptiveCard [role=heading]")]
            .filter((e) => e.getAttribute("aria-level") !== "3").length,
    };
})())`;

async function lighthouseScores(url) {
    const scores = [];
    for (const [form, config] of [["phone", undefined], ["desktop", desktopConfig]]) {
        const profile = fs.mkdtempSync(path.join(scratch, "lighthouse-" + form + "-"));
        const chrome = await chromeLauncher.launch({
            chromePath: browser, userDataDir: profile,
            chromeFlags: ["--headless", "--disable-gpu", "--no-first-run",
                          ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])] });
        try {
            const { lhr } = await lighthouse(url, {
                port: chrome.port, logLevel: "error", output: "json",
                onlyCategories: ["accessibility", "best-practices"] }, config);
            for (const category of Object.values(lhr.categories)) {
                const below = Object.values(lhr.audits).filter((a) =>
                    a.score !== null && a.score < 1 &&
                    !["informative", "notApplicable", "manual"].includes(a.scoreDisplayMode));
                scores.push([form + " " + category.id, category.score,
                             below.map((a) => a.id).join(", ")]);
            }
        } finally {
            await chrome.kill();
        }
    }
    return scores;
}

(async () => {
    const urls = await startSink();
    postEveryKind(urls.workflow);
    const run = devtools.startBrowser(browser, path.join(scratch, "profile"));
    stops.push(run.close);
    const page = await devtools.openPage(run.call, urls.page);
    const { evaluate } = page;
    check("the arrivals are drawn", await devtools.waitFor(
        evaluate, `document.querySelectorAll("#arrivals > section").length === 6 &&
                   document.querySelectorAll(".conversion .ac-adaptiveCard").length === 2`, 30));

    const violations = await axeViolations(evaluate);
    check("axe: no violation on the page with arrivals of every verdict", violations.length === 0,
          violations.join("; "));
    await page.send("Emulation.setEmulatedMedia",
                    { features: [{ name: "prefers-color-scheme", value: "dark" }] });
    const darkViolations = await axeViolations(evaluate);
    check("axe: none either when the system asks for dark colours", darkViolations.length === 0,
          darkViolations.join("; "));
    await page.send("Emulation.setEmulatedMedia", { features: [] });
    const structure = JSON.parse(await evaluate(kStructure));
    check("every id is the page's once, and every control named exists",
          structure.duplicateIds === 0 && structure.dangling === 0, JSON.stringify(structure));
    check("a card is no tab stop of its own, its controls are met once, and its headings " +
          "stand below the arrival's", structure.cardStops === 0 && structure.darkStops === 0 &&
          structure.cardHeadings === 0, JSON.stringify(structure));

    // Reading an older arrival, a new one comes: what is read stays where it is, the new post is
    // said politely, and focus does not move.
    const reading = `document.querySelector("#arrivals > [data-seq='4']")`;
    await evaluate(`${reading}.querySelector("summary").focus();
                    ${reading}.scrollIntoView({ block: "start" }); true`);
    const where = `JSON.stringify({ top: ${reading}.getBoundingClientRect().top,
                                    focus: document.activeElement.outerHTML })`;
    const before = await evaluate(where);
    sendQuietly(["--title", "Live post"], "", urls.workflow);
    check("a new post is announced with its verdict", await devtools.waitFor(
        evaluate, `document.getElementById("announce").textContent.includes(": posted.")`, 15));
    const after = await evaluate(where);
    check("what was read did not move, and focus stayed",
          Math.abs(JSON.parse(after).top - JSON.parse(before).top) < 2 &&
          JSON.parse(after).focus === JSON.parse(before).focus, before + " -> " + after);

    // At the top of the page, in the newest arrival: a new one does not push it down either.
    await evaluate(`window.scrollTo(0, 0);
                    document.querySelector("#arrivals > section summary").focus(); true`);
    const first = `document.activeElement.closest("section").getBoundingClientRect().top`;
    const atTop = await evaluate(first);
    sendQuietly(["--title", "Another live post"], "", urls.workflow);
    await devtools.waitFor(evaluate, `document.getElementById("status").textContent ===
                                      "8 posts so far."`, 15);
    const stillAt = await evaluate(first);
    check("at the page's top, what was read did not move either", Math.abs(stillAt - atTop) < 2,
          atTop + " -> " + stillAt);

    // A phone's width: nothing wider than the screen, every card within its box.
    await page.send("Emulation.setDeviceMetricsOverride",
                    { width: 320, height: 640, deviceScaleFactor: 2, mobile: true });
    const overflow = await evaluate(`new Promise((resolve) => requestAnimationFrame(() =>
        resolve(JSON.stringify({ page: document.documentElement.scrollWidth,
            cards: [...document.querySelectorAll(".channel")]
                .filter((c) => c.scrollWidth > c.clientWidth + 1).length }))))`);
    check("at 320 CSS px the page does not scroll sideways and no card overflows its box",
          JSON.parse(overflow).page <= 320 && JSON.parse(overflow).cards === 0, overflow);
    await page.send("Emulation.clearDeviceMetricsOverride", {});

    // The page keeps what the sink keeps: past 200 posts the older ones go.
    await postMany(urls.workflow, 210);
    check("the page drops what the sink dropped", await devtools.waitFor(evaluate,
        `document.getElementById("status").textContent === "218 posts so far." &&
         document.querySelectorAll("#arrivals > section").length === 200 &&
         !document.querySelector("[data-seq='18']")`, 60));

    // The same file that --preview writes, with what a card can hold.
    const preview = path.join(scratch, "preview.html");
    sendQuietly(["--preview", preview, "--card", "-"], envelope(kRichCard), "");
    const previewPage = await devtools.openPage(run.call, "file://" + preview);
    check("the preview is drawn", await devtools.waitFor(
        previewPage.evaluate, `!!document.querySelector(".ac-adaptiveCard")`, 20));
    const previewViolations = await axeViolations(previewPage.evaluate);
    check("axe: no violation in a preview", previewViolations.length === 0,
          previewViolations.join("; "));

    // Lighthouse asks the page over HTTP: a fresh sink with the same arrivals, and the preview
    // from a server of the test's own on loopback.
    const fresh = await startSink();
    postEveryKind(fresh.workflow);
    const server = http.createServer((request, answer) => {
        answer.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        answer.end(fs.readFileSync(preview));
    }).listen(0, "127.0.0.1");
    stops.push(() => server.close());
    await new Promise((resolve) => server.once("listening", resolve));
    for (const [what, url] of [["the page", fresh.page],
                               ["a preview", "http://127.0.0.1:" + server.address().port + "/"]])
        for (const [name, score, below] of await lighthouseScores(url))
            check("Lighthouse, " + what + ", " + name + ": 100", score === 1,
                  Math.round(score * 100) + " (" + below + ")");
    await finish(failed ? 1 : 0);
})().catch(async (error) => {
    console.log("FAIL " + (error.stack || error.message));
    await finish(1);
});
