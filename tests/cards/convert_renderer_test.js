// MessageCards converted by webhook-send --convert, held to the vendored Adaptive Cards renderer
// (parsed as a host whose newest version is 1.4, as the channel): it must report no event for
// any of them, the card rules must find no error, and every fact, image and link of the
// MessageCard must be in the converted card.
// Usage: node convert_renderer_test.js SEND RENDERER CARD...
"use strict";
const { spawnSync } = require("child_process");
const fs = require("fs");

const [send, renderer, ...cards] = process.argv.slice(2);
// The renderer's parsing needs no page: only its module's global.
global.window = global;
const AdaptiveCards = require(require("path").resolve(renderer));
let failed = false;

function check(what, ok, detail) {
    console.log((ok ? "ok   " : "FAIL ") + what + (ok || !detail ? "" : ": " + detail));
    failed = failed || !ok;
}

function run(args, input) {
    return spawnSync(send, args, { input, encoding: "utf8", timeout: 30000 });
}

// What the renderer reports of a card: while parsing, and when it validates what it parsed.
function rendererEvents(card) {
    const parsed = new AdaptiveCards.AdaptiveCard();
    const context = new AdaptiveCards.SerializationContext(AdaptiveCards.Versions.v1_4);
    parsed.parse(card, context);
    const events = [];
    for (let i = 0; i < context.eventCount; i++)
        events.push(context.getEventAt(i).message);
    for (const event of parsed.validateProperties().validationEvents)
        events.push(event.message);
    return events;
}

// The facts, images and buttons of a MessageCard, as texts the conversion must keep: all but the
// buttons that call HTTP endpoints or add-ins, and the cards of buttons that hold only those.
function kept(messageCard) {
    const texts = [];
    const walk = (value, key) => {
        if (Array.isArray(value))
            return value.forEach((item) => walk(item, key));
        if (value && typeof value === "object") {
            const lost = (action) => action && ["HttpPOST", "InvokeAddInCommand"].includes(
                action["@type"]);
            if (lost(value) || (value["@type"] === "ActionCard" &&
                                (value.actions || []).every(lost)))
                return;
            return Object.entries(value).forEach(([name, inner]) => walk(inner, name));
        }
        if (["image", "activityImage", "name", "value"].includes(key) &&
            (typeof value === "string" || typeof value === "number"))
            texts.push(String(value));
    };
    walk(messageCard, "");
    return texts;
}

const sample = run(["--sample", "messagecard", "--json"]);
const documents = [["the window's sample", JSON.parse(sample.stdout).document]];
for (const file of cards)
    documents.push([file.replace(/.*\//, ""), fs.readFileSync(file, "utf8")]);

for (const [name, messageCard] of documents) {
    const dry = run(["--convert", "--card", "-", "--dry-run"], messageCard);
    check(name + ": converted", dry.status === 0, dry.stderr);
    if (dry.status !== 0)
        continue;
    const checked = JSON.parse(run(["--convert", "--card", "-", "--check", "--json"],
                                   messageCard).stdout);
    const errors = checked.findings.filter((f) => f.level === "error").map((f) => f.text);
    check(name + ": the card rules find no error", errors.length === 0, errors.join("; "));
    check(name + ": what is left out is named as notes",
          checked.findings.every((f) => f.level !== "warning"),
          JSON.stringify(checked.findings));
    const document = JSON.parse(dry.stdout);
    const events = rendererEvents(document.attachments[0].content);
    check(name + ": the renderer reports nothing", events.length === 0, events.join("; "));
    const missing = kept(JSON.parse(messageCard)).filter((text) => !dry.stdout.includes(
        JSON.stringify(text).slice(1, -1)));
    check(name + ": every fact, image and link is kept", missing.length === 0, missing.join(", "));
}
process.exit(failed ? 1 : 0);
