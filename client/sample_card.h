#pragma once

#include <string_view>

// The MessageCard the window's editor starts with, exactly as the editor shows it (lines end in
// LF there; a press sends them as CR LF). ASCII only, so that it reads the same as UTF-8 or
// UTF-16.
inline constexpr std::string_view kSampleMessageCard = R"json({
    "@type": "MessageCard",
    "@context": "http://schema.org/extensions",
    "summary": "This is the summary property",
    "themeColor": "0075FF",
    "sections": [
        {
            "heroImage": {
                "image": "https://example.com/images/logo.png"
            }
        },
        {
            "startGroup": true,
            "title": "**Pending approval**",
            "activityImage": "https://example.com/images/portrait.png",
            "activityTitle": "Requested by **Jamie Example**",
            "activitySubtitle": "jamie.example@example.org",
            "facts": [
                {"name": "Date submitted:", "value": "06/27/2017, 2:44 PM"},
                {"name": "Details:", "value": "Please approve the awesome changes I made to this fantastic document."},
                {"name": "Link:", "value": "[Link to the awesome document.pptx](https://example.org/documents/awesome-document.pptx)"}
            ]
        },
        {
            "potentialAction": [
                {
                    "@type": "ActionCard",
                    "name": "Approve",
                    "inputs": [
                        {
                            "@type": "TextInput",
                            "id": "comment",
                            "isMultiline": true,
                            "title": "Reason (optional)"
                        }
                    ],
                    "actions": [
                        {
                            "@type": "HttpPOST",
                            "name": "Submit",
                            "target": "https://example.com/approvals/submit"
                        }
                    ]
                },
                {
                    "@type": "ActionCard",
                    "name": "Reject",
                    "inputs": [
                        {
                            "@type": "TextInput",
                            "id": "comment",
                            "isMultiline": true,
                            "title": "Reason (optional)"
                        }
                    ],
                    "actions": [
                        {
                            "@type": "HttpPOST",
                            "name": "Submit",
                            "target": "https://example.com/approvals/submit"
                        }
                    ]
                }
            ]
        },
        {
            "startGroup": true,
            "activitySubtitle": "You can also grant approvals right from your phone with the workflow app. [Learn more](https://example.com/mobile-approvals)\n\nThis message was sent by an automated workflow, so please do not reply to it."
        }
    ]
})json";
