// The card rules held against the vendored renderer, parsing as a host whose newest version is
// 1.4, as the channel: generated cards of every element and action type of versions 1.0 to 1.6
// and of types no version defines, with and without fallbacks of both kinds, nested, in every
// written form of a version, with more buttons than the channel draws; and the committed seeds.
// For each card the two must agree on whether the card is shown, every element or action the
// renderer leaves out or replaces by its fallback must have a finding, and every finding of a
// left-out type must match one the renderer left out.
// Usage: node differential_test.js PROBE RENDERER SEEDS [COUNT [SEED]]
"use strict";
const { spawnSync } = require("child_process");
const fs = require("fs");
const path = require("path");

const [probe, renderer, seeds, countText, seedText] = process.argv.slice(2);
const count = Number(countText || 100000);
global.window = global;
const AdaptiveCards = require(path.resolve(renderer));

// A small PRNG of our own, so that a run is the same from its seed.
let state = Number(seedText || 20261218) >>> 0;
function random() {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

// The types by the version that brought them, as the schema explorer lists them.
const kElements = {
    0: ["TextBlock", "Image", "Container", "ColumnSet", "FactSet", "ImageSet", "Input.Text",
        "Input.Number", "Input.Date", "Input.Time", "Input.Toggle", "Input.ChoiceSet"],
    1: ["Media"],
    2: ["RichTextBlock", "ActionSet"],
    5: ["Table"],
    6: ["Carousel"],
};
const kActions = { 0: ["Action.OpenUrl", "Action.ShowCard"], 2: ["Action.ToggleVisibility"],
                   4: ["Action.Execute"] };
const kUnknown = ["Chart.Pie", "Sparkline", "Paragraph", "Textblock", "Input.Slider"];
const kVersions = ["1.0", "1.2", "1.3", "1.4", "1.5", "1.6", 1.4, 1.5, "v1.4", "v1.5", "1.4.0",
                   "latest"];

function element(type, depth) {
    switch (type) {
    case "TextBlock": return { type, text: "Text " + depth, wrap: true };
    case "Image": return { type, url: "data:,", altText: "A dot" };
    case "Container": return { type, items: children(depth) };
    case "ColumnSet": return { type, columns: [{ type: "Column", items: children(depth) }] };
    case "FactSet": return { type, facts: [{ title: "A", value: "B" }] };
    case "ImageSet": return { type, images: [{ type: "Image", url: "data:,", altText: "A dot" }] };
    case "Input.Text": case "Input.Number": case "Input.Date": case "Input.Time": {
        // Now and then no id, or one used before.
        const roll = random();
        return roll < 0.05 ? { type } : { type, id: roll < 0.1 ? "same" : "i" + Math.floor(random() * 1e9) };
    }
    case "Input.Toggle": return { type, id: "t" + Math.floor(random() * 1e9), title: "On" };
    case "Input.ChoiceSet":
        return { type, id: "c" + Math.floor(random() * 1e9), choices: [{ title: "A", value: "a" }] };
    case "Media": return { type, sources: [{ mimeType: "video/mp4", url: "https://example.com/v.mp4" }] };
    case "RichTextBlock": return { type, inlines: [{ type: "TextRun", text: "Run" }] };
    case "ActionSet": return { type, actions: [action("Action.OpenUrl", depth)] };
    case "Table":
        return { type, columns: [{ width: 1 }],
                 rows: [{ type: "TableRow", cells: [{ type: "TableCell", items: children(depth) }] }] };
    case "Carousel":
        return { type, pages: [{ type: "CarouselPage", items: children(depth) }] };
    default: return { type, text: "?" };
    }
}

function action(type, depth) {
    switch (type) {
    case "Action.OpenUrl": return { type, title: "Open", url: "https://example.com/" };
    case "Action.ShowCard":
        return random() < 0.05 ? { type, title: "Show" }
                               : { type, title: "Show", card: { type: "AdaptiveCard", body: children(depth) } };
    case "Action.ToggleVisibility": return { type, title: "Toggle", targetElements: [] };
    case "Action.Execute": return { type, title: "Run", verb: "go" };
    default: return { type, title: "?" };
    }
}

// Properties by the version that brought them, with values right, wrong and of a later version.
const kProperties = {
    "*": { spacing: ["none", "small", "default", "Medium", "large", "extraLarge", "padding", "huge"],
           horizontalAlignment: ["left", "Center", "right", "justify"] },
    TextBlock: { color: ["default", "accent", "Good", "attention", "purple"],
                 size: ["small", "medium", "extraLarge", "huge"],
                 weight: ["lighter", "bolder", "heavy"], fontType: ["monospace", "serif"],
                 style: ["heading", "default"] },
    Container: { style: ["emphasis", "good", "accent", "fancy"],
                 verticalContentAlignment: ["top", "center", "middle"] },
    ColumnSet: { style: ["emphasis", "warning", "fancy"] },
    Image: { size: ["auto", "stretch", "small", "huge"], style: ["person", "round"] },
    ImageSet: { imageSize: ["small", "large", "huge"] },
    "Input.Text": { style: ["text", "email", "Password", "secret"] },
    "Input.ChoiceSet": { style: ["compact", "expanded", "filtered", "wide"] },
    action: { style: ["positive", "destructive", "loud"], tooltip: ["Tip"], isEnabled: [false],
              mode: ["secondary"] },
};
function withProperties(made, isAction) {
    const tables = isAction ? [kProperties.action] : [kProperties["*"], kProperties[made.type] || {}];
    for (const table of tables)
        for (const [property, values] of Object.entries(table))
            if (random() < 0.08)
                made[property] = pick(values);
    if (made.type === "ColumnSet" && random() < 0.2)
        made.columns[0].width = pick(["auto", "stretch", 2, "50px", "wide"]);
    return made;
}

// A type of some version, or none, and a fallback of either kind now and then.
function withFallback(made, depth, isAction) {
    withProperties(made, isAction);
    const roll = random();
    if (roll < 0.2)
        made.fallback = "drop";
    else if (roll < 0.4)
        made.fallback = isAction ? action("Action.OpenUrl", depth + 1)
                                 : element("TextBlock", depth + 1);
    return made;
}

function anyType(table) {
    const roll = random();
    if (roll < 0.12)
        return pick(kUnknown);
    const versions = Object.keys(table);
    return pick(table[pick(versions)]);
}

function children(depth) {
    if (depth >= 6)
        return [element("TextBlock", depth)];
    const list = [];
    const n = 1 + Math.floor(random() * 3);
    for (let i = 0; i < n; ++i)
        list.push(withFallback(element(anyType(kElements), depth + 1), depth, false));
    return list;
}

function generated() {
    const card = { type: "AdaptiveCard", version: pick(kVersions), body: children(0) };
    const n = Math.floor(random() * 9);
    if (n > 0) {
        card.actions = [];
        for (let i = 0; i < n; ++i)
            card.actions.push(withFallback(action(anyType(kActions), 1), 1, true));
    }
    return card;
}

function envelope(card) {
    return JSON.stringify({ type: "message", attachments: [{
        contentType: "application/vnd.microsoft.card.adaptive", contentUrl: null, content: card }] });
}

// What the renderer makes of a card: whether it is shown, and the types it left out or
// replaced, from its parse events.
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
// The renderer's other events, each with the finding that says the same.
const kEventFindings = [
    [/^All inputs must have a unique Id\.$/, /no "id"|is used twice/],
    [/^Duplicate Id /, /is used twice/],
    [/Action\.ShowCard must have its "card" property/, /Action\.ShowCard has no "card"/],
    [/^Invalid version string /, /is version/],
    [/^Maximum number of actions exceeded \(6\)\.$/, /actions: the channel draws the first 6/],
    [/^Invalid value "(.*)" for property "(.*)"\.$/,
     (m) => new RegExp(`"${m[2]}" "${escape(m[1])}" is no value`)],
    [/^Value "(.*)" for property "(.*)" is supported in version 1\.(\d)/,
     (m) => new RegExp(`"${m[2]}" "${escape(m[1])}" came in Adaptive Cards 1\\.${m[3]}`)],
    [/^Property "(.*)" is supported in version 1\.(\d)/,
     (m) => new RegExp(`"${m[1]}" came in Adaptive Cards 1\\.${m[2]}`)],
    [/^Invalid column width "([^"]*)"/, (m) => new RegExp(`"width" "${escape(m[1])}" is neither`)],
];
const kLeftOut = /^Unknown (element|action) type "(.*)"\. Fallback will be used if present\.$/;
function rendered(card) {
    const parsed = new AdaptiveCards.AdaptiveCard();
    // The channel's host draws this many buttons; the renderer's own default is 5.
    parsed.hostConfig = new AdaptiveCards.HostConfig({ actions: { maxActions: 6 } });
    const context = new AdaptiveCards.SerializationContext(AdaptiveCards.Versions.v1_4);
    parsed.parse(card, context);
    const leftOut = new Set();
    const others = [];
    const messages = [];
    for (let i = 0; i < context.eventCount; i++)
        messages.push(context.getEventAt(i).message);
    for (const event of parsed.validateProperties().validationEvents)
        messages.push(event.message);
    for (const message of messages) {
        const match = kLeftOut.exec(message);
        if (match)
            leftOut.add(match[2]);
        else
            others.push(message);
    }
    const version = parsed.version;
    const shown = !!version && version.isValid && version.major === 1 && version.minor <= 4;
    return { shown, leftOut, others };
}

const documents = fs.readFileSync(seeds, "utf8").split("\n").filter((line) => line.trim());
const seedCount = documents.length;
for (let i = 0; i < count; ++i)
    documents.push(envelope(generated()));
const started = Date.now();
const result = spawnSync(probe, [], { input: documents.join("\n") + "\n", encoding: "utf8",
                                      maxBuffer: 1 << 30 });
if (result.status !== 0) {
    console.log("FAIL the rules probe ended with " + result.status + ": " + result.stderr);
    process.exit(1);
}
const verdicts = result.stdout.split("\n").filter((line) => line).map((line) => JSON.parse(line));
let differences = 0;
const kLeftOutFinding = /^[^`]*`([^`]+)`.*; the channel (leaves it out|shows its fallback)/;
documents.forEach((document, index) => {
    const card = JSON.parse(document).attachments[0].content;
    const drawn = rendered(card);
    const rules = verdicts[index];
    const ours = new Set(rules.findings.map(([, text]) => kLeftOutFinding.exec(text))
                         .filter((m) => m).map((m) => m[1]));
    const problems = [];
    if (drawn.shown !== (rules.verdict !== "not_displayed"))
        problems.push("the renderer " + (drawn.shown ? "shows" : "does not show") +
                      " it; the rules say " + rules.verdict);
    // Below a card that is not shown at all, the elements no longer matter.
    if (drawn.shown)
        for (const type of drawn.leftOut)
            if (!ours.has(type))
                problems.push("the renderer leaves out " + type + "; no finding says so");
    for (const type of ours)
        if (drawn.shown && !drawn.leftOut.has(type))
            problems.push("the rules say " + type + " is left out; the renderer draws it");
    // Every other event the renderer reports of a card it shows has a finding of its kind.
    if (drawn.shown)
        for (const message of drawn.others) {
            const kind = kEventFindings.find(([event]) => event.test(message));
            const finding = kind && (typeof kind[1] === "function"
                                         ? kind[1](kind[0].exec(message)) : kind[1]);
            if (!kind)
                problems.push("the renderer reports \"" + message + "\", which no rule knows");
            else if (!rules.findings.some(([, text]) => finding.test(text)))
                problems.push("the renderer reports \"" + message + "\"; no finding says so");
        }
    if (problems.length && ++differences <= 10)
        console.log("FAIL " + (index < seedCount ? "seed " + (index + 1) : "card " +
                    (index - seedCount + 1)) + ": " + problems.join("; ") + "\n     " +
                    document.slice(0, 400));
});
console.log((differences === 0 ? "ok   " : "FAIL ") + documents.length + " cards (" + seedCount +
            " seeds) compared with the renderer in " + ((Date.now() - started) / 1000).toFixed(1) +
            " s: " + differences + " differing");
process.exit(differences === 0 ? 0 : 1);
