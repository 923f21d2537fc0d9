// The page of webhook-sink and of webhook-send --preview: each arrival, newest first, with its
// card drawn as the channel draws it.
// Everything a poster sent is put in as text or handed to the card renderer, never as markup.
"use strict";

const kLimit = 28672; // the largest message the service takes, in bytes

// Host configurations like the channel's, light and dark. Every text colour reads at 4.5:1 at
// least on every container style of its theme; "dark" and "light" are the poster's choice for a
// background of their own, and drawn as named.
function hostConfig(dark) {
    const pair = (normal, subtle) => ({ default: normal, subtle: subtle });
    const colors = dark ? {
        default: pair("#FFFFFF", "#C8C6C4"),
        dark: pair("#252423", "#484644"),
        light: pair("#FFFFFF", "#C8C6C4"),
        accent: pair("#AFB0DF", "#B2B3DA"),
        good: pair("#92C353", "#92C353"),
        warning: pair("#F8D22A", "#F8D22A"),
        attention: pair("#FB97A6", "#FB97A6"),
    } : {
        default: pair("#242424", "#605E5C"),
        dark: pair("#252423", "#484644"),
        light: pair("#FFFFFF", "#C8C6C4"),
        accent: pair("#5F61A2", "#63648E"),
        good: pair("#227749", "#227749"),
        warning: pair("#835C00", "#835C00"),
        attention: pair("#BE3049", "#BE3049"),
    };
    const style = (background) => ({ backgroundColor: background, foregroundColors: colors });
    return {
        fontFamily: "'Segoe UI', system-ui, sans-serif",
        spacing: { small: 4, default: 8, medium: 16, large: 20, extraLarge: 24, padding: 16 },
        separator: { lineThickness: 1, lineColor: dark ? "#3D3D3D" : "#E1DFDD" },
        fontSizes: { small: 12, default: 14, medium: 14, large: 18, extraLarge: 24 },
        fontWeights: { lighter: 200, default: 400, bolder: 600 },
        // A card's headings stand below the arrival's own (h2).
        textBlock: { headingLevel: 3 },
        containerStyles: {
            default: style(dark ? "#292929" : "#FFFFFF"),
            emphasis: style(dark ? "#1F1F1F" : "#F5F5F5"),
            accent: style(dark ? "#3D3E78" : "#E8EBFA"),
            good: style(dark ? "#0D2E0D" : "#E7F2DA"),
            attention: style(dark ? "#3E1F25" : "#FCF4F6"),
            warning: style(dark ? "#433519" : "#FBF6D9"),
        },
        actions: { maxActions: 6, buttonSpacing: 8, showCard: { actionMode: "inline" },
                   actionsOrientation: "horizontal", actionAlignment: "left" },
        supportsInteractivity: true,
    };
}

// A drawn card is reached through its buttons and inputs, not as a tab stop of its own.
AdaptiveCards.GlobalSettings.setTabIndexAtCardRoot = false;

function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
}

// The Adaptive Cards of a document, as the flow posts them: each attachment's content.
function cardsOf(parsed) {
    if (!parsed || typeof parsed !== "object" || !Array.isArray(parsed.attachments))
        return [];
    return parsed.attachments
        .filter((a) => a && typeof a.contentType === "string" &&
                       a.contentType.toLowerCase() === "application/vnd.microsoft.card.adaptive" &&
                       a.content && typeof a.content === "object")
        .map((a) => a.content);
}

// Every id in a drawn card, and every reference to one, made the drawing's own: the same card
// is drawn in two themes, and many arrivals draw the same card.
const kIdReferences = ["aria-controls", "aria-labelledby", "aria-describedby", "for"];
function ownIds(drawn, prefix) {
    for (const node of [drawn, ...drawn.querySelectorAll("*")]) {
        if (node.id)
            node.id = prefix + node.id;
        for (const name of kIdReferences)
            if (node.hasAttribute(name))
                node.setAttribute(name, node.getAttribute(name).split(/\s+/)
                    .map((id) => prefix + id).join(" "));
        // An image the poster did not describe is said to be one.
        if (node.tagName === "IMG" && !node.getAttribute("alt"))
            node.setAttribute("alt", "An image the card does not describe");
    }
    return drawn;
}

function drawCard(content, dark, prefix) {
    const card = new AdaptiveCards.AdaptiveCard();
    card.hostConfig = new AdaptiveCards.HostConfig(hostConfig(dark));
    // A button opens only a web address, in a new tab; nothing else of the card runs.
    card.onExecuteAction = (action) => {
        if (action instanceof AdaptiveCards.OpenUrlAction && /^https?:\/\//i.test(action.url))
            window.open(action.url, "_blank", "noopener,noreferrer");
    };
    card.parse(content);
    const drawn = card.render();
    return drawn && ownIds(drawn, prefix);
}

// The dark drawing shows the same card again: the eye gets it, a screen reader and the keyboard
// meet the light one alone.
function presentation(drawn) {
    drawn.setAttribute("aria-hidden", "true");
    for (const control of drawn.querySelectorAll("a[href], button, input, select, textarea, [tabindex]"))
        control.tabIndex = -1;
}

function channelView(arrival, parsed, dark, prefix) {
    const view = element("div", "channel " + (dark ? "dark" : "light"));
    view.appendChild(element("div", "label", dark ? "Dark theme" : "Light theme"));
    if (arrival.verdict === "not_displayed") {
        view.appendChild(element("div", "notice", "We're sorry, this card couldn't be displayed"));
        return view;
    }
    const cards = cardsOf(parsed);
    if (cards.length === 0) {
        view.appendChild(element("div", "notice", "Nothing is posted: " +
                                 (arrival.reason || "the document holds no Adaptive Card")));
        return view;
    }
    // The channel shows nothing of a failed run; its card is drawn all the same, marked, so
    // that the poster sees what they sent.
    if (arrival.verdict === "failed")
        view.appendChild(element("div", "notice", "Nothing is posted: " + arrival.reason +
                                 ". The card, as it would be drawn:"));
    cards.forEach((content, index) => {
        try {
            const drawn = drawCard(content, dark, prefix + (dark ? "d" : "l") + index + "-");
            if (drawn && dark)
                presentation(drawn);
            view.appendChild(drawn || element("div", "notice", "The renderer drew nothing."));
        } catch (error) {
            view.appendChild(element("div", "notice", "The renderer failed: " + error));
        }
    });
    return view;
}

// The two themes' drawings of a document, side by side where there is room.
function channelViews(arrival, parsed, prefix) {
    const cards = element("div", "cards");
    cards.appendChild(channelView(arrival, parsed, false, prefix));
    cards.appendChild(channelView(arrival, parsed, true, prefix));
    return cards;
}

// What a MessageCard's conversion left out, one line each.
function conversionNotes(notes) {
    const list = element("ul", "notes");
    for (const note of notes)
        list.appendChild(element("li", null, note));
    return list;
}

function parsedOrNull(text) {
    try {
        return JSON.parse(text);
    } catch (error) {
        return null;
    }
}

// A MessageCard that arrived, drawn beside as the Adaptive Card that webhook-send --convert
// would post; or, where the arrival is itself the conversion, what it left out.
function conversionView(arrival) {
    const box = element("div", "conversion");
    const conversion = arrival.conversion;
    const notes = conversion.notes.length ? conversionNotes(conversion.notes) : null;
    if (conversion.document === null) {
        box.appendChild(element("p", "conversion-label",
                                "Converted from a MessageCard (--convert)" +
                                (notes ? "; left out or drawn otherwise:" : ".")));
        if (notes)
            box.appendChild(notes);
        return box;
    }
    box.appendChild(element("p", "conversion-label",
                            "As an Adaptive Card: the conversion that webhook-send --convert " +
                            "posts, which the default flow posts to the channel" +
                            (notes ? ". Left out or drawn otherwise:" : ".")));
    if (notes)
        box.appendChild(notes);
    const parsed = parsedOrNull(conversion.document);
    box.appendChild(channelViews({ verdict: "posted", reason: "" }, parsed,
                                 "a" + arrival.seq + "c-"));
    box.appendChild(details("The converted card, to copy",
                            parsed === null ? conversion.document : JSON.stringify(parsed, null, 2)));
    return box;
}

function details(summary, text) {
    const box = element("details");
    box.appendChild(element("summary", null, summary));
    box.appendChild(element("pre", null, text));
    return box;
}

const kVerdictWords = { none: "no run", posted: "posted", not_displayed: "not displayed",
                        failed: "failed" };

// Whom the post was for, in a few letters: the workflow's id, or the legacy hook's, begun.
function recipient(target) {
    const workflow = /\/workflows\/([^/?]+)/.exec(target);
    if (workflow)
        return "workflow " + workflow[1].slice(0, 8);
    const legacy = /\/webhookb2\/([^/@?]+)/.exec(target);
    if (legacy)
        return "legacy webhook " + legacy[1].slice(0, 8);
    return target.length > 24 ? target.slice(0, 24) + "..." : target;
}

function show(arrival, atTop) {
    const section = element("section", "arrival");
    section.dataset.seq = arrival.seq;
    const heading = element("h2", null, "#" + arrival.seq + " \u00b7 " + arrival.time + " \u00b7 " +
                            (kVerdictWords[arrival.verdict] || arrival.verdict) + " \u00b7 " +
                            recipient(arrival.target));
    heading.id = "a" + arrival.seq;
    section.setAttribute("aria-labelledby", heading.id);
    section.appendChild(heading);
    section.appendChild(element("p", "target", arrival.method + " " + arrival.target));
    section.appendChild(element("p", "verdict " + arrival.verdict,
                                arrival.verdict === "none"
                                    ? "No run: the trigger did not take the post."
                                    : "The run: " + kVerdictWords[arrival.verdict] +
                                      (arrival.reason ? " (" + arrival.reason + ")" : "")));
    if (arrival.flowError)
        section.appendChild(element("p", "flow-error", "The run history says: " +
                                    arrival.flowError));
    section.appendChild(element("p", "size" + (arrival.bytes > kLimit ? " over" : ""),
                                arrival.bytes + " of " + kLimit + " bytes"));
    section.appendChild(element("p", "answer", "Answer: " + arrival.answer));
    const parsed = parsedOrNull(arrival.body);
    if (arrival.verdict !== "none")
        section.appendChild(channelViews(arrival, parsed, "a" + arrival.seq + "-"));
    if (arrival.conversion)
        section.appendChild(conversionView(arrival));
    section.appendChild(details("Request", arrival.head));
    if (parsed !== null)
        section.appendChild(details("Body, pretty", JSON.stringify(parsed, null, 2)));
    section.appendChild(details("Body, as sent", arrival.body));
    if (arrival.answerBody)
        section.appendChild(details("Answer body", arrival.answerBody));
    const list = document.getElementById("arrivals");
    list.insertBefore(section, atTop ? list.firstChild : null);
}

// A first screen's worth is drawn at once; the rest, older, a few at a time, so that no one
// task holds the page.
const kDrawnAtOnce = 3;
function drawNewestFirst(arrivals) {
    const batch = arrivals.splice(-kDrawnAtOnce).reverse();
    for (const arrival of batch)
        show(arrival, false);
    if (arrivals.length)
        setTimeout(() => drawNewestFirst(arrivals), 0);
}

// Said politely to a screen reader, without moving focus.
function announce(text) {
    document.getElementById("announce").textContent = text;
}

function readArrival() {
    const list = document.getElementById("arrivals");
    return window.scrollY === 0 && list.contains(document.activeElement)
               ? document.activeElement.closest("section") : null;
}

let last = 0;
let unseen = 0;
let shownStatus = "";
function setStatus(text) {
    if (text !== shownStatus)
        document.getElementById("status").textContent = shownStatus = text;
}

document.addEventListener("visibilitychange", () => {
    if (!document.hidden) {
        unseen = 0;
        document.title = "webhook-sink";
    }
});

async function poll() {
    let more = false;
    try {
        const answer = await fetch("arrivals?after=" + last, { cache: "no-store" });
        const state = await answer.json();
        const arrivals = state.arrivals;
        if (arrivals.length) {
            const newest = arrivals[arrivals.length - 1];
            if (last === 0) {
                drawNewestFirst(arrivals.slice());
            } else {
                // What the user reads stays where it is: once the page is scrolled the browser
                // keeps it in place; at the top, the arrival the user is in is kept here. At the
                // top and in none, they watch the newest come in.
                const reading = readArrival();
                const before = reading && reading.getBoundingClientRect().top;
                for (const arrival of arrivals)
                    show(arrival, true);
                if (reading)
                    window.scrollBy(0, reading.getBoundingClientRect().top - before);
                announce((arrivals.length === 1 ? "New post at " + newest.time
                                                : arrivals.length + " new posts; the newest at " +
                                                  newest.time) +
                         ": " + kVerdictWords[newest.verdict] + ".");
            }
            last = newest.seq;
            if (document.hidden) {
                unseen += arrivals.length;
                document.title = "(" + unseen + ") webhook-sink";
            }
        }
        // The page holds what the sink keeps, and no more.
        for (const section of document.querySelectorAll("#arrivals > section"))
            if (Number(section.dataset.seq) <= state.dropped)
                section.remove();
        setStatus(last === 0 ? "Waiting for the first post." : last + " posts so far.");
        const dropped = document.getElementById("dropped");
        const lost = [];
        if (state.dropped > 0)
            lost.push(state.dropped + " older posts are no longer kept (the sink keeps the " +
                      state.kept + " newest, " + state.keptMiB + " MiB of them at most).");
        if (state.unprinted > 0)
            lost.push(state.unprinted + " posts were not printed: the sink's standard output " +
                      "did not take them as fast as they came.");
        dropped.hidden = lost.length === 0;
        dropped.textContent = lost.join(" ");
        // The sink hands its arrivals over a bounded page at a time: the rest come at once.
        more = state.more;
    } catch (error) {
        setStatus("The sink does not answer: " + error);
    }
    setTimeout(poll, more ? 0 : 1000);
}

// A preview (webhook-send --preview) carries its one document in the file; the sink's page asks
// the sink for its arrivals.
const embedded = document.getElementById("arrival");
if (embedded) {
    show(JSON.parse(embedded.textContent), true);
    setStatus("A preview: nothing was sent.");
} else {
    poll();
}
