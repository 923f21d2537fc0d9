// The page of webhook-sink and of webhook-send --preview: each arrival, newest first, with its
// card drawn as the channel draws it.
// Everything a poster sent is put in as text or handed to the card renderer, never as markup.
"use strict";

const kLimit = 28672; // the largest message the service takes, in bytes

// Host configurations like the channel's, light and dark.
function hostConfig(dark) {
    const text = dark ? "#FFFFFF" : "#242424";
    const subtle = dark ? "#C8C6C4" : "#605E5C";
    const colors = (base) => ({
        default: { default: base, subtle: subtle },
        dark: { default: "#252423", subtle: "#484644" },
        light: { default: "#FFFFFF", subtle: "#C8C6C4" },
        accent: { default: dark ? "#A6A7DC" : "#6264A7", subtle: dark ? "#8B8CC7" : "#8B8CC7" },
        good: { default: dark ? "#92C353" : "#237B4B", subtle: "#237B4B" },
        warning: { default: dark ? "#F8D22A" : "#835C00", subtle: "#835C00" },
        attention: { default: dark ? "#F9526B" : "#C4314B", subtle: "#C4314B" },
    });
    const style = (background) => ({ backgroundColor: background, foregroundColors: colors(text) });
    return {
        fontFamily: "'Segoe UI', system-ui, sans-serif",
        spacing: { small: 4, default: 8, medium: 16, large: 20, extraLarge: 24, padding: 16 },
        separator: { lineThickness: 1, lineColor: dark ? "#3D3D3D" : "#E1DFDD" },
        fontSizes: { small: 12, default: 14, medium: 14, large: 18, extraLarge: 24 },
        fontWeights: { lighter: 200, default: 400, bolder: 600 },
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
        .filter((a) => a && a.contentType === "application/vnd.microsoft.card.adaptive" &&
                       a.content && typeof a.content === "object")
        .map((a) => a.content);
}

function drawCard(content, dark) {
    const card = new AdaptiveCards.AdaptiveCard();
    card.hostConfig = new AdaptiveCards.HostConfig(hostConfig(dark));
    // A button opens only a web address, in a new tab; nothing else of the card runs.
    card.onExecuteAction = (action) => {
        if (action instanceof AdaptiveCards.OpenUrlAction && /^https?:\/\//i.test(action.url))
            window.open(action.url, "_blank", "noopener,noreferrer");
    };
    card.parse(content);
    return card.render();
}

function channelView(arrival, parsed, dark) {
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
    for (const content of cards) {
        try {
            const drawn = drawCard(content, dark);
            view.appendChild(drawn || element("div", "notice", "The renderer drew nothing."));
        } catch (error) {
            view.appendChild(element("div", "notice", "The renderer failed: " + error));
        }
    }
    return view;
}

// What a MessageCard's conversion left out, one line each.
function conversionNotes(notes) {
    const list = element("ul", "notes");
    for (const note of notes)
        list.appendChild(element("li", null, note));
    return list;
}

// A MessageCard that arrived, drawn beside as the Adaptive Card that webhook-send --convert
// would post; or, where the arrival is itself the conversion, what it left out.
function conversionView(arrival) {
    const box = element("div", "conversion");
    const conversion = arrival.conversion;
    if (conversion.document === null) {
        box.appendChild(element("p", "conversion-label",
                                "Converted from a MessageCard (--convert)" +
                                (conversion.notes.length ? "; left out or drawn otherwise:" : ".")));
        if (conversion.notes.length)
            box.appendChild(conversionNotes(conversion.notes));
        return box;
    }
    box.appendChild(element("p", "conversion-label",
                            "As an Adaptive Card: the conversion that webhook-send --convert " +
                            "posts, which the default flow posts to the channel" +
                            (conversion.notes.length ? ". Left out or drawn otherwise:" : ".")));
    if (conversion.notes.length)
        box.appendChild(conversionNotes(conversion.notes));
    let parsed = null;
    try {
        parsed = JSON.parse(conversion.document);
    } catch (error) {
        parsed = null;
    }
    const converted = { verdict: "posted", reason: "" };
    const cards = element("div", "cards");
    cards.appendChild(channelView(converted, parsed, false));
    cards.appendChild(channelView(converted, parsed, true));
    box.appendChild(cards);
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

function show(arrival) {
    const section = element("section", "arrival");
    section.dataset.seq = arrival.seq;
    section.appendChild(element("h2", null, arrival.time + "  " + arrival.method + " " +
                                arrival.target));
    const verdict = element("p", "verdict " + arrival.verdict,
                            arrival.verdict === "none"
                                ? "No run: the trigger did not take the post."
                                : "The run: " + arrival.verdict.replace("_", " ") +
                                  (arrival.reason ? " (" + arrival.reason + ")" : ""));
    section.appendChild(verdict);
    const size = element("p", "size" + (arrival.bytes > kLimit ? " over" : ""),
                         arrival.bytes + " of " + kLimit + " bytes");
    section.appendChild(size);
    section.appendChild(element("p", "answer", "Answer: " + arrival.answer));
    let parsed = null;
    try {
        parsed = JSON.parse(arrival.body);
    } catch (error) {
        parsed = null;
    }
    if (arrival.verdict !== "none") {
        const cards = element("div", "cards");
        cards.appendChild(channelView(arrival, parsed, false));
        cards.appendChild(channelView(arrival, parsed, true));
        section.appendChild(cards);
    }
    if (arrival.conversion)
        section.appendChild(conversionView(arrival));
    section.appendChild(details("Request", arrival.head));
    if (parsed !== null)
        section.appendChild(details("Body, pretty", JSON.stringify(parsed, null, 2)));
    section.appendChild(details("Body, as sent", arrival.body));
    if (arrival.answerBody)
        section.appendChild(details("Answer body", arrival.answerBody));
    const list = document.getElementById("arrivals");
    list.insertBefore(section, list.firstChild);
}

let last = 0;
async function poll() {
    try {
        const answer = await fetch("arrivals?after=" + last, { cache: "no-store" });
        const state = await answer.json();
        for (const arrival of state.arrivals) {
            show(arrival);
            last = arrival.seq;
        }
        document.getElementById("status").textContent =
            last === 0 ? "Waiting for the first post." : last + " posts so far.";
        const dropped = document.getElementById("dropped");
        dropped.hidden = state.dropped === 0;
        dropped.textContent = state.dropped + " older posts are no longer kept (the sink keeps the " +
                              state.kept + " newest).";
    } catch (error) {
        document.getElementById("status").textContent = "The sink does not answer: " + error;
    }
    setTimeout(poll, 1000);
}

// A preview (webhook-send --preview) carries its one document in the file; the sink's page asks
// the sink for its arrivals.
const embedded = document.getElementById("arrival");
if (embedded) {
    show(JSON.parse(embedded.textContent));
    document.getElementById("status").textContent = "A preview: nothing was sent.";
} else {
    poll();
}
