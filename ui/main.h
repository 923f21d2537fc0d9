#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class TwkMSTeam;

namespace Ui {
class TForm11;
}

// The program's one window: a URL box, two send buttons and the card editor. Each press sends
// once through a fresh webhook client and shows nothing of the outcome.
class TForm11 : public QWidget {
    Q_OBJECT

public:
    explicit TForm11(QWidget* parent = nullptr);
    ~TForm11() override;

    // The URL a press posts to: the box's text as typed, or the built-in default when empty.
    static std::u16string ChooseWebhookUrl(const QString& typed);
    // The editor's text as it goes on the wire: hard line breaks as CR LF; soft wraps are only
    // display and never become line breaks.
    static std::u16string EditorDocument(const QString& rawText);

    // Shows a test each client just before it sends; returning false stops that send, so that
    // a test can see where a press would post without any packet leaving the machine.
    using SendGate = std::function<bool(const TwkMSTeam&)>;
    void SetSendGate(SendGate gate) { FSendGate = std::move(gate); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Button1Click();
    void Button2Click();
    bool MaySend(const TwkMSTeam& client) const;
    void DockMemo();

    std::unique_ptr<Ui::TForm11> ui;
    SendGate FSendGate;
};
