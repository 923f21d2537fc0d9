/*
 * Supplies two example messages at two stages: a finished JSON text that needs no further
 * building, and a CardRequest that still has to be composed into a card. The JSON is a
 * compile-time constant, while the request is filled afresh on each call and returned by value, so
 * a caller may change its own copy freely.
 */
#pragma once

#include "compose.h"

#include <string_view>

namespace wkcards {

// An Adaptive Card at version 1.4, in the message envelope that a workflow's default flow
// expects, that renders in a channel.
inline constexpr std::string_view kSampleAdaptiveCard = R"json({
    "type": "message",
    "attachments": [
        {
            "contentType": "application/vnd.microsoft.card.adaptive",
            "contentUrl": null,
            "content": {
                "type": "AdaptiveCard",
                "version": "1.4",
                "body": [
                    {
                        "type": "TextBlock",
                        "text": "Pending approval",
                        "size": "Large",
                        "weight": "Bolder",
                        "wrap": true
                    },
                    {
                        "type": "FactSet",
                        "facts": [
                            { "title": "Requested by:", "value": "Jamie Example" },
                            { "title": "Date submitted:", "value": "06/27/2017, 2:44 PM" },
                            { "title": "Details:", "value": "Please approve the awesome changes I made to this fantastic document." }
                        ]
                    }
                ],
                "actions": [
                    {
                        "type": "Action.OpenUrl",
                        "title": "Open the document",
                        "url": "https://example.com/documents/awesome-document.pptx"
                    },
                    {
                        "type": "Action.OpenUrl",
                        "title": "Contact the requester",
                        "url": "https://example.org/people/jamie.example"
                    }
                ]
            }
        }
    ]
}
)json";

// A CI notification as the card options build it: a coloured heading, a text, facts and a
// button.
inline CardRequest NotificationSample() {
    CardRequest sample;
    sample.title = "Build 128 failed on main";
    // One of the four words that --style accepts: good, warning, attention and accent. The field
    // is set directly here, so the command line's check of that list does not run on it, and an
    // edit must keep to the list.
    sample.style = "attention";
    sample.text = "The **test** stage failed after 4 min 12 s: 3 of 412 tests did not pass.";
    // Entries have the NAME=VALUE form of --fact: "Branch=main" is a row named Branch with the
    // value main. The links below use TEXT=URL in the same way.
    sample.facts = {"Branch=main", "Commit=4f2c9e1", "Started by=Jamie Example"};
    sample.links = {"Open the build=https://example.com/builds/128"};
    return sample;
}

} // namespace wkcards
