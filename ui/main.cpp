#include "main.h"

#include "classMSTeam.h"
#include "sample_card.h"
#include "ui_main.h"

#include <QResizeEvent>

namespace {

const std::u16string kDefaultWebhookUrl =
    u"https://" WK_DEFAULT_WEBHOOK_HOST_U16 u"/webhook/XXXXXXXXXXXXXXXXXXX";

} // namespace

TForm11::TForm11(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm11>()) {
    ui->setupUi(this);
    ui->Memo1->setPlainText(QString::fromUtf8(kSampleMessageCard.data(),
                                              static_cast<qsizetype>(kSampleMessageCard.size())));
    setBackgroundRole(QPalette::Button);
    // Where the requested face is missing, a substitute is often wider: the label grows to
    // its text instead of clipping it.
    ui->Label1->adjustSize();
    ui->Button1->setFocus(Qt::OtherFocusReason);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm11::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm11::Button2Click);
}

TForm11::~TForm11() = default;

std::u16string TForm11::ChooseWebhookUrl(const QString& typed) {
    return typed.isEmpty() ? kDefaultWebhookUrl : typed.toStdU16String();
}

std::u16string TForm11::EditorDocument(const QString& rawText) {
    QString text = rawText;
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return text.toStdU16String();
}

void TForm11::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    DockMemo();
}

// The editor keeps to the bottom edge at its own height and spans the full width.
void TForm11::DockMemo() {
    const int height = ui->Memo1->height();
    ui->Memo1->setGeometry(0, this->height() - height, width(), height);
}

bool TForm11::MaySend(const TwkMSTeam& client) const {
    return !FSendGate || FSendGate(client);
}

void TForm11::Button1Click() {
    const auto client = std::make_unique<TwkMSTeam>();
    client->SetWebhookUrl(ChooseWebhookUrl(ui->Edit1->text()));
    if (MaySend(*client))
        client->SendMessage(u"Meine Nachricht");
}

void TForm11::Button2Click() {
    const auto client = std::make_unique<TwkMSTeam>();
    client->SetWebhookUrl(ChooseWebhookUrl(ui->Edit1->text()));
    // The raw text, not toPlainText(), which would turn non-breaking spaces into spaces.
    if (MaySend(*client))
        client->SendCard(EditorDocument(ui->Memo1->document()->toRawText()));
}
