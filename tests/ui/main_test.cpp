/*
 * Drives the main window with synthetic clicks and keys and checks what it shows and what it
 * sends. Sending tests put a loopback server's address in the URL box, press a button and compare
 * the bytes the server recorded. Tests about the choice of URL or the number of presses hook the
 * send gate instead, which sees the client and decides whether the send goes on. The others check
 * geometry, focus, accessible names and the sample card in the editor. One test also runs a
 * companion program and compares its requests with the window's.
 */
#include "main.h"

#include "classMSTeam.h"
#include "loopback_server.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

using wktest::LoopbackServer;
using wktest::ParsedRequest;

namespace {

// get<std::string> throws when the value is not a string, so a member of the wrong type cannot
// pass as text.
QString Str(const nlohmann::ordered_json& value) {
    return QString::fromStdString(value.get<std::string>());
}

// Everything the user can read in the window, to show that a press changes none of it.
QStringList VisibleTexts(const TForm11& form) {
    // The lookups are dereferenced unchecked; init has already verified that these children exist
    // under these names.
    return {form.windowTitle(),
            form.findChild<QLabel*>(QStringLiteral("Label1"))->text(),
            form.findChild<QLineEdit*>(QStringLiteral("Edit1"))->text(),
            form.findChild<QPushButton*>(QStringLiteral("Button1"))->text(),
            form.findChild<QPushButton*>(QStringLiteral("Button2"))->text(),
            form.findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->toPlainText()};
}

} // namespace

// Qt Test runs each private slot as a test, with init before it and cleanup after it, so every
// test gets a new form and no text, size or gate carries over.
class TForm11Test : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm11> form;
    // These point at children the form owns. They dangle once cleanup has destroyed the form,
    // until the next init looks them up again.
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;

    // Returns the body of the request on connection `index`, counted from 0. Waiting for index + 1
    // connections to end means the record is complete when it is read. The marker text for a
    // missing request keeps it from passing as an empty body, which one test expects.
    std::string Body(const LoopbackServer& server, std::size_t index) {
        if (!server.WaitForExchanges(index + 1))
            return "<no request>";
        return ParsedRequest::From(server.Exchanges().at(index).received).body;
    }

    // A press must leave the window as it was and open nothing.
    void PressAndExpectNoChange(QPushButton* button) {
        // The window is compared as soon as the click returns. A failed check here leaves only
        // this helper: the calling test is marked as failed but carries on.
        const QStringList before = VisibleTexts(*form);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(VisibleTexts(*form), before);
        // Hidden top-level widgets count too, so a message box that was created but not shown
        // would also fail this.
        QCOMPARE(QApplication::topLevelWidgets().size(), 1);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

private Q_SLOTS:
    void init() {
        form = std::make_unique<TForm11>();
        Label1 = form->findChild<QLabel*>(QStringLiteral("Label1"));
        Edit1 = form->findChild<QLineEdit*>(QStringLiteral("Edit1"));
        Button1 = form->findChild<QPushButton*>(QStringLiteral("Button1"));
        Button2 = form->findChild<QPushButton*>(QStringLiteral("Button2"));
        Memo1 = form->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
        // A failure in init makes Qt Test skip the test function, so no test runs with a null
        // widget.
        QVERIFY(Label1 && Edit1 && Button1 && Button2 && Memo1);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    // Runs after a failed test as well. Destroying the form here keeps the next test's count of
    // top-level widgets at one.
    void cleanup() { form.reset(); }

    void layoutCaptionAndLook() {
        QCOMPARE(form->windowTitle(), QStringLiteral("Form11"));
        QCOMPARE(form->size(), QSize(708, 522));
        QCOMPARE(Label1->pos(), QPoint(24, 13));
        QCOMPARE(Edit1->geometry(), QRect(24, 32, 609, 21));
        QCOMPARE(Button1->geometry(), QRect(24, 72, 169, 57));
        QCOMPARE(Button2->geometry(), QRect(232, 72, 169, 57));
        // The editor's top and height, 160 + 362, add up to the window's 522, so it reaches the
        // bottom edge.
        QCOMPARE(Memo1->geometry(), QRect(0, 160, 708, 362));
        QCOMPARE(Label1->text(), QStringLiteral("Webhook URL"));
        QCOMPARE(Edit1->text(), QString());
        QCOMPARE(Button1->text(), QStringLiteral("Send Message"));
        QCOMPARE(Button2->text(), QStringLiteral("Send Memo Content"));

        QCOMPARE(form->font().family(), QStringLiteral("Tahoma"));
        QCOMPARE(form->font().pointSize(), 8);
        // Holds at 96 dpi: 8 pt is 8 × 96 / 72 = 10.67 pixels, rounded to 11. At another logical
        // resolution the fixed pixel geometry above would no longer suit the text.
        QCOMPARE(QFontInfo(QFont(QStringLiteral("Tahoma"), 8)).pixelSize(), 11);
        QCOMPARE(form->backgroundRole(), QPalette::Button);
        QVERIFY(form->autoFillBackground());
        // A focused button answers Enter, as an auto-default one does; none is default beyond
        // that (keysPressTheFocusedButton shows Enter elsewhere presses nothing).
        QVERIFY(!Button2->isDefault());
    }

    // Whatever face stands in for the requested one, the label shows its whole text.
    void labelShowsItsWholeText() {
        // Measured with the font the label really uses, so the check holds for a substitute face
        // too.
        const QSize needed = Label1->fontMetrics().size(Qt::TextSingleLine, Label1->text());
        QVERIFY2(Label1->width() >= needed.width(), qPrintable(QString::number(Label1->width())));
        QVERIFY(Label1->height() >= needed.height());
        // bottom() is the last row inside the rectangle, so with the label at 13 and the box at 32
        // the label may be at most 19 pixels high.
        QVERIFY(Label1->geometry().bottom() < Edit1->geometry().top());
    }

    // Nor is any other text clipped by the substitute face.
    void nothingElseIsClipped() {
        // A button's size hint covers its margins and frame as well as its text.
        for (QPushButton* button : {Button1, Button2})
            QVERIFY2(button->sizeHint().width() <= button->width() &&
                         button->sizeHint().height() <= button->height(),
                     qPrintable(button->text()));
        QVERIFY(Edit1->fontMetrics().height() <= Edit1->contentsRect().height());
    }

    void memoStaysDockedToTheBottom() {
        const QRect label = Label1->geometry();
        // The editor keeps its height of 362 and follows the bottom edge: at 900 × 700 its top is
        // 338, at 400 × 380 it is 18, which lies above the buttons' top at 72. They still must not
        // move. The third size changes only the width, and the last returns to the start.
        for (const QSize size :
             {QSize(900, 700), QSize(400, 380), QSize(1200, 522), QSize(708, 522)}) {
            form->resize(size);
            // The window system may apply a resize later, so the size is polled before the
            // geometry is compared.
            QTRY_COMPARE(form->size(), size);
            QCOMPARE(Memo1->geometry(), QRect(0, size.height() - 362, size.width(), 362));
            QCOMPARE(Label1->geometry(), label);
            QCOMPARE(Edit1->geometry(), QRect(24, 32, 609, 21));
            QCOMPARE(Button1->geometry(), QRect(24, 72, 169, 57));
            QCOMPARE(Button2->geometry(), QRect(232, 72, 169, 57));
        }
    }

    void memoWrapsWithoutScrollBars() {
        QCOMPARE(Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // The policy is only a setting; this checks that no bar is showing in the window as
        // displayed.
        QVERIFY(!Memo1->horizontalScrollBar()->isVisible());
        QVERIFY(!Memo1->verticalScrollBar()->isVisible());
    }

    // Tab walks Button1, Memo1, Button2, Edit1 and round again; Shift+Tab walks back. Tab in
    // the editor moves on instead of typing a tab.
    void tabOrderBothWays() {
        // Keyboard focus needs an active window, and activation may arrive through the event loop,
        // hence the polling below.
        QApplication::setActiveWindow(form.get());
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Button1));
        const QString card = Memo1->toPlainText();
        // Button1 stands at both ends, so four Tabs close the circle.
        const QList<QWidget*> order = {Button1, Memo1, Button2, Edit1, Button1};
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
        // Focus is already on the last entry, so the way back starts one before it: indices 3, 2,
        // 1, 0.
        for (qsizetype i = order.size() - 2; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
        // The walk passed through the editor in both directions; unchanged text shows that neither
        // key typed anything there.
        QCOMPARE(Memo1->toPlainText(), card);
        QVERIFY(Label1->focusPolicy() == Qt::NoFocus);
    }

    // Space and Enter on a focused button press it; the gate stops the sends.
    void keysPressTheFocusedButton() {
        int presses = 0;
        // The gate is called once for a press, and returning false stops the send, so presses can
        // be counted without a server. It refers to a local variable and must not be called after
        // this function returns.
        form->SetSendGate([&](const TwkMSTeam&) {
            ++presses;
            return false;
        });
        for (QPushButton* button : {Button1, Button2}) {
            // Key_Return is the main Enter key and Key_Enter the one on the keypad.
            for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
                // Focus is set again for every key, so each press is tested on its own, whatever
                // the one before did to the focus.
                button->setFocus();
                const int before = presses;
                QTest::keyClick(button, key);
                QCOMPARE(presses, before + 1);
            }
        }
        // Enter in the URL box presses nothing: there is no default button.
        Edit1->setFocus();
        QTest::keyClick(Edit1, Qt::Key_Return);
        // Two buttons times three keys made 6; Return in the box must not add a seventh.
        QCOMPARE(presses, 6);
    }

    // A screen reader names each control, and ties the label to the box it names.
    void controlsHaveAccessibleNames() {
        const struct {
            QWidget* widget;
            QString name;
        } controls[] = {{Label1, QStringLiteral("Webhook URL")},
                        {Edit1, QStringLiteral("Webhook URL")},
                        {Button1, QStringLiteral("Send Message")},
                        {Button2, QStringLiteral("Send Memo Content")},
                        {Memo1, QStringLiteral("Memo content")}};
        for (const auto& control : controls) {
            QAccessibleInterface* const face =
                QAccessible::queryAccessibleInterface(control.widget);
            // The object name in the message tells which entry of the table failed.
            QVERIFY2(face != nullptr, qPrintable(control.widget->objectName()));
            QCOMPARE(face->text(QAccessible::Name), control.name);
        }
        using Relation = QPair<QAccessibleInterface*, QAccessible::Relation>;
        // Collects the objects at the other end of a relation; relations() returns pairs of
        // interface and relation, filtered by the kind asked for.
        const auto relatedWidgets = [](QWidget* widget, QAccessible::Relation relation) {
            QList<QObject*> objects;
            for (const Relation& related :
                 QAccessible::queryAccessibleInterface(widget)->relations(relation))
                objects.append(related.first->object());
            return objects;
        };
        // The tie is checked from both ends: the label reports the box it labels, and the box
        // reports its label.
        QCOMPARE(relatedWidgets(Label1, QAccessible::Labelled), QList<QObject*>{Edit1});
        QCOMPARE(relatedWidgets(Edit1, QAccessible::Label), QList<QObject*>{Label1});
    }

    // Valid JSON, members in the order the card format shows them, laid out one member a line
    // with four spaces a level.
    void sampleCardIsWellFormed() {
        const std::string card = Memo1->toPlainText().toStdString();
        // ordered_json keeps members in the order of the text. Plain json sorts them by key, and
        // the order checks below would then say nothing about the card.
        const auto json = nlohmann::ordered_json::parse(card);
        std::vector<std::string> keys;
        for (const auto& item : json.items())
            keys.push_back(item.key());
        // Checked before the lookups below, because operator[] on a const object requires the key
        // to exist.
        QCOMPARE(keys, (std::vector<std::string>{"@type", "@context", "summary", "themeColor",
                                                 "sections"}));
        QCOMPARE(Str(json["@type"]), QStringLiteral("MessageCard"));
        QCOMPARE(Str(json["@context"]), QStringLiteral("http://schema.org/extensions"));
        QCOMPARE(Str(json["summary"]), QStringLiteral("This is the summary property"));
        QCOMPARE(Str(json["themeColor"]), QStringLiteral("0075FF"));
        const auto& sections = json["sections"];
        QCOMPARE(sections.size(), std::size_t{4});
        QVERIFY(sections[0]["heroImage"]["image"].is_string());
        std::vector<std::string> second;
        for (const auto& item : sections[1].items())
            second.push_back(item.key());
        QCOMPARE(second, (std::vector<std::string>{"startGroup", "title", "activityImage",
                                                   "activityTitle", "activitySubtitle", "facts"}));
        QCOMPARE(Str(sections[1]["title"]), QStringLiteral("**Pending approval**"));
        QVERIFY(sections[1]["activityTitle"].get<std::string>().starts_with("Requested by **"));
        QCOMPARE(sections[1]["facts"].size(), std::size_t{3});
        QCOMPARE(Str(sections[1]["facts"][0]["value"]), QStringLiteral("06/27/2017, 2:44 PM"));
        QCOMPARE(Str(sections[1]["facts"][1]["value"]),
                 QStringLiteral(
                     "Please approve the awesome changes I made to this fantastic document."));
        QVERIFY(sections[1]["facts"][2]["value"].get<std::string>().starts_with(
            "[Link to the awesome document.pptx]("));
        // Both actions must start with this input. Objects of ordered_json compare equal only with
        // their members in the same order, so the order here matters while the white space does
        // not.
        const auto input = nlohmann::ordered_json::parse(
            R"json({"@type": "TextInput", "id": "comment", "isMultiline": true,
                    "title": "Reason (optional)"})json");
        const auto& actions = sections[2]["potentialAction"];
        QCOMPARE(actions.size(), std::size_t{2});
        for (std::size_t i = 0; i < 2; ++i) {
            QCOMPARE(Str(actions[i]["@type"]), QStringLiteral("ActionCard"));
            QCOMPARE(Str(actions[i]["name"]),
                     i == 0 ? QStringLiteral("Approve") : QStringLiteral("Reject"));
            QVERIFY(actions[i]["inputs"][0] == input);
            QCOMPARE(Str(actions[i]["actions"][0]["@type"]), QStringLiteral("HttpPOST"));
            QCOMPARE(Str(actions[i]["actions"][0]["name"]), QStringLiteral("Submit"));
        }
        QVERIFY(sections[3]["startGroup"] == true);
        QVERIFY(sections[3]["activitySubtitle"].get<std::string>().find("[Learn more](") !=
                std::string::npos);

        // Parsing discards white space, so the layout is checked on the raw text, line by line.
        const QStringList lines = Memo1->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.last(), QStringLiteral("}"));
        int factLines = 0;
        for (const QString& line : lines) {
            // trimmed() strips both ends, so trailing blanks count as well: eight spaces in front
            // and one stray at the end give 9, which fails the test for a multiple of four.
            const qsizetype indent = line.size() - line.trimmed().size();
            QVERIFY2(indent % 4 == 0 && !line.contains(QLatin1Char('\t')), qPrintable(line));
            // Adds 1 for a line holding both a name and a value. Each of the three facts sits on a
            // single line, so the total must be 3.
            factLines += line.contains(QStringLiteral("\"name\": ")) &&
                         line.contains(QStringLiteral("\"value\": "));
            // Looks for the escape sequences as written in the JSON, a backslash and an n twice,
            // not for real line breaks, at which the text has already been split.
            if (line.contains(QStringLiteral("[Learn more]")))
                QVERIFY(line.contains(QStringLiteral("\\n\\n")));
        }
        QCOMPARE(factLines, 3);
        // Sample addresses stay on the reserved example domains.
        const QString text = Memo1->toPlainText();
        // Every https address has to be one of the two kinds counted, or the sums differ. The
        // slash after the host rules out longer names that merely begin the same way.
        QCOMPARE(text.count(QStringLiteral("https://")),
                 text.count(QStringLiteral("https://example.com/")) +
                     text.count(QStringLiteral("https://example.org/")));
        QCOMPARE(text.count(QStringLiteral("http://")), 1); // the format's @context
    }

    void sendMessageDeliversTheMessageDocument() {
        LoopbackServer server;
        Edit1->setText(QString::fromStdString(server.Url()));
        PressAndExpectNoChange(Button1);
        QCOMPARE(Body(server, 0), std::string("{\"text\": \"Meine Nachricht\"}"));
        // 9 characters up to the value, 17 for the quoted text and 1 closing brace make 27, so no
        // byte order mark or line end has been added.
        QCOMPARE(Body(server, 0).size(), std::size_t{27});
    }

    // The editor's text goes out with CR LF between its lines, whatever it holds.
    void sendMemoContentDeliversTheEditorText() {
        LoopbackServer server;
        Edit1->setText(QString::fromStdString(server.Url()));
        const QString card = Memo1->toPlainText();
        std::string expected = card.toStdString();
        // Steps over the pair just written. In "a\nb" the break at 1 becomes CR LF with the LF at
        // 2, so the search goes on at 3; a step of 1 would find the same LF again without end.
        for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2)
            expected.replace(at, 1, "\r\n");

        PressAndExpectNoChange(Button2);
        QCOMPARE(Body(server, 0), expected);

        Memo1->setPlainText(card + QStringLiteral(",\n  oops \u00E4"));
        PressAndExpectNoChange(Button2);
        QCOMPARE(Body(server, 1), expected + ",\r\n  oops \xC3\xA4");

        // An empty editor still has to produce a request, with an empty body.
        Memo1->clear();
        PressAndExpectNoChange(Button2);
        QCOMPARE(Body(server, 2), std::string());
    }

    // A URL longer than a line edit keeps by default arrives whole.
    void longUrlsArriveWhole() {
        LoopbackServer server;
        // QLineEdit keeps 32767 characters by default, so without a raised limit this path of
        // 40009 would be cut.
        const std::string path = "/webhook/" + std::string(40000, 'u');
        Edit1->setText(QString::fromStdString(server.Url(path)));
        PressAndExpectNoChange(Button1);
        QVERIFY(server.WaitForExchanges(1));
        QCOMPARE(ParsedRequest::From(server.Exchanges().at(0).received).requestLine,
                 "POST " + path + " HTTP/1.0");
    }

    // A line break typed with Shift+Enter goes out as CR LF like any other, and a non-breaking
    // space stays what it is.
    void typedLineBreaksAndNonBreakingSpacesArriveAsTyped() {
        LoopbackServer server;
        Edit1->setText(QString::fromStdString(server.Url()));
        Memo1->clear();
        Memo1->setFocus();
        QTest::keyClicks(Memo1, QStringLiteral("a"));
        // Shift+Return puts a line separator, U+2028, inside the paragraph, while the plain Return
        // further down starts a new paragraph. Both must arrive as CR LF.
        QTest::keyClick(Memo1, Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(Memo1, QStringLiteral("b\u00A0c"));
        QTest::keyClick(Memo1, Qt::Key_Return);
        QTest::keyClicks(Memo1, QStringLiteral("d"));
        PressAndExpectNoChange(Button2);
        // toPlainText() would turn the non-breaking space into an ordinary one, so the bytes C2 A0
        // show that it was kept. The literal is split because a c straight after \xA0 would be
        // read as another hex digit.
        QCOMPARE(Body(server, 0), std::string("a\r\nb\xC2\xA0"
                                              "c\r\nd"));
    }

    // Soft wraps are display only: a narrow window posts the same document.
    void softWrapsNeverBecomeLineBreaks() {
        LoopbackServer server;
        Edit1->setText(QString::fromStdString(server.Url()));
        form->resize(200, 522);
        QTRY_COMPARE(Memo1->width(), 200);
        // The plain text layout measures its height in lines, not pixels. More lines than
        // paragraphs proves that some really wrap, without which the test would show nothing.
        QVERIFY(Memo1->document()->documentLayout()->documentSize().height() >
                Memo1->document()->blockCount());
        QTest::mouseClick(Button2, Qt::LeftButton);
        const std::string body = Body(server, 0);
        // A raw line break inside a string is invalid JSON, so a wrap sent as a break within a
        // value would be caught here.
        QVERIFY(nlohmann::json::accept(body));
        // N paragraphs have N - 1 breaks between them; a wrap sent as a break would raise the
        // count.
        QCOMPARE(static_cast<int>(std::count(body.begin(), body.end(), '\n')),
                 Memo1->document()->blockCount() - 1);
    }

    // The companion program posts the very bytes a press does, and prints the editor's card.
    void companionProgramSendsTheSameBytes() {
        LoopbackServer server;
        const QString url = QString::fromStdString(server.Url("/webhook/abc?x=1"));
        Edit1->setText(url);
        // Runs the program to its end, waiting up to 60 s, and returns its standard output.
        // Closing the write channel signals the end of input, without which a program reading
        // standard input would go on waiting.
        const auto runCompanion = [](const QStringList& args, const QByteArray& input = {}) {
            QProcess companion;
            companion.start(QStringLiteral(WK_SEND_PROGRAM), args);
            companion.write(input);
            companion.closeWriteChannel();
            companion.waitForFinished(60000);
            return companion.readAllStandardOutput();
        };
        // Returns the whole recorded request, so the comparisons below cover the request line and
        // headers as well as the body.
        const auto request = [&](std::size_t index) {
            return server.WaitForExchanges(index + 1) ? server.Exchanges().at(index).received
                                                      : std::string("<no request>");
        };

        QTest::mouseClick(Button1, Qt::LeftButton);
        runCompanion({url});
        QCOMPARE(request(1), request(0));

        QTest::mouseClick(Button2, Qt::LeftButton);
        // toRawText() keeps the separators and non-breaking spaces that toPlainText() replaces.
        // The converted card then reaches the program as UTF-8 through its standard input.
        const std::u16string card = TForm11::EditorDocument(Memo1->document()->toRawText());
        runCompanion({QStringLiteral("--card"), QStringLiteral("-"), url},
                     QString::fromStdU16String(card).toUtf8());
        QCOMPARE(request(3), request(2));

        // Windows writes text to standard output with CR LF line ends.
        QCOMPARE(runCompanion({QStringLiteral("--sample"), QStringLiteral("messagecard")})
                     .replace("\r\n", "\n"),
                 (Memo1->toPlainText() + QLatin1Char('\n')).toUtf8());
    }

    // A URL of spaces is used as typed, not replaced by the default, and fails quietly.
    void urlOfSpacesIsUsedAsTyped() {
        std::u16string chosen;
        // Returning true lets the send go on, so the press also runs into the failure, which must
        // leave the window unchanged.
        form->SetSendGate([&](const TwkMSTeam& client) {
            chosen = client.WebhookUrl();
            return true;
        });
        Edit1->setText(QStringLiteral("   "));
        PressAndExpectNoChange(Button1);
        QCOMPARE(QString::fromStdU16String(chosen), QStringLiteral("   "));
    }

    // With the box empty the press goes to the built-in default; the gate stops it before any
    // packet leaves the machine.
    void emptyBoxChoosesTheDefaultUrl() {
        // A list rather than a single value: it shows that each of the two presses asked the gate
        // exactly once.
        std::vector<std::u16string> chosen;
        form->SetSendGate([&](const TwkMSTeam& client) {
            chosen.push_back(client.WebhookUrl());
            return false;
        });
        PressAndExpectNoChange(Button1);
        PressAndExpectNoChange(Button2);
        const std::u16string expected =
            u"https://" WK_DEFAULT_WEBHOOK_HOST_U16 u"/webhook/XXXXXXXXXXXXXXXXXXX";
        QCOMPARE(chosen, (std::vector<std::u16string>{expected, expected}));
    }

    void failuresStayQuiet() {
        LoopbackServer server;
        // Two kinds of failure follow: a server that answers with an error status, and text that
        // is no URL at all. Neither may change the window or open a dialog.
        server.Enqueue(
            LoopbackServer::Reply("HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\n\r\nbad"));
        Edit1->setText(QString::fromStdString(server.Url()));
        PressAndExpectNoChange(Button1);
        Edit1->setText(QStringLiteral("not a url"));
        PressAndExpectNoChange(Button2);
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TForm11Test)
#include "main_test.moc"
