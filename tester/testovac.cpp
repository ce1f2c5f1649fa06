#include "tester/testovac.h"

#include <algorithm>
#include <clocale>
#include <exception>

#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>

namespace exprparser {

namespace {

// Where the window and its controls sit, in pixels.
constexpr QPoint FormPosition{196, 149};
constexpr QSize FormClientSize{691, 355};
constexpr QRect Edit1Geometry{16, 16, 513, 21};
constexpr QRect Button1Geometry{552, 16, 113, 25};
constexpr QRect Memo1Geometry{16, 56, 513, 257};
constexpr int FormFontPoints = 8;

const char *const UnknownErrorText = "Unknown error.";

// Text is bytes: only 'A'..'Z' change case.
QChar AsciiLower(QChar c) {
    return (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + (u'a' - u'A')) : c;
}

QString FromBytes(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The bytes a press hands to the parser: one for each UTF-16 unit of the input,
// as Latin-1, and '?' for a unit outside it (each half of a surrogate pair too).
// The log's bytes come back the same way.
std::string PressedBytes(const QString &input) {
    return input.toLatin1().toStdString();
}

// The index in input of the unit that byte offset of PressedBytes(input) came
// from: the offset itself, as every unit is one byte; the end past the last.
qsizetype InputIndex(const QString &input, std::size_t offset) {
    return static_cast<qsizetype>(std::min(offset, static_cast<std::size_t>(input.size())));
}

// A boundary between the halves of a surrogate pair moves one unit outward, so
// the character is taken whole: left for the start of a range, right for its end.
qsizetype WholeCharacterBoundary(const QString &text, qsizetype at, bool widenLeft) {
    if (at <= 0 || at >= text.size() || !text[at].isLowSurrogate() ||
        !text[at - 1].isHighSurrogate())
        return at;
    return widenLeft ? at - 1 : at + 1;
}

// While it lives, changes of the memo are the window's own, not the user's, and
// they leave no undo history (which would otherwise grow with every press).
class TMemoUpdate {
public:
    TMemoUpdate(bool &updating, QTextDocument &document) : Updating(updating), Document(document) {
        Updating = true;
        Document.setUndoRedoEnabled(false);
    }
    ~TMemoUpdate() {
        Document.setUndoRedoEnabled(true);
        Updating = false;
    }
    TMemoUpdate(const TMemoUpdate &) = delete;
    TMemoUpdate &operator=(const TMemoUpdate &) = delete;

private:
    bool &Updating;
    QTextDocument &Document;
};

} // namespace

QString ApplicationTitle(const QString &programPath) {
    QString title = QFileInfo(programPath).completeBaseName();
    for (qsizetype i = 1; i < title.size(); ++i)
        title[i] = AsciiLower(title[i]);
    return title;
}

QString ApplicationTitle() {
    return ApplicationTitle(QCoreApplication::applicationFilePath());
}

void ShowErrorBox(QWidget *parent, const QString &caption, const QString &text) {
    QMessageBox::critical(parent, caption, text, QMessageBox::Ok);
}

// --- The window ---------------------------------------------------------------

TForm1::TForm1(QWidget *parent) : QWidget(parent) {
    ShowError = [this](const QString &caption, const QString &text) {
        ShowErrorBox(this, caption, text);
    };
    CreateControls();
    FormCreate();
}

TForm1::~TForm1() = default;

// The controls keep their places and sizes when the window is resized: no layout.
void TForm1::CreateControls() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Testovaci ovladac"));
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(FormFontPoints);
    setFont(font);
    move(FormPosition);
    resize(FormClientSize);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(Edit1Geometry);

    Button1 = new QPushButton(QStringLiteral("Testuj!"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(Button1Geometry);
    Button1->setDefault(true);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(Memo1Geometry);
    Memo1->setReadOnly(false);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the wrap width never changes as the log grows past one screen.
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(true);

    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Memo1);
    Edit1->setFocus();

    // Enter in the input presses the button (a default button answers Enter only in a dialog).
    connect(Edit1, &QLineEdit::returnPressed, Button1, &QPushButton::click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Memo1->document(), &QTextDocument::contentsChanged, this, [this] {
        if (!UpdatingMemo)
            MemoEdited = true;
    });
}

void TForm1::FormCreate() {
    TestSession = std::make_unique<TTestSession>(false);
}

void TForm1::Button1Click() {
    try {
        const TTestSession::TPressResult result = TestSession->Press(PressedBytes(Edit1->text()));
        if (result.Failed) {
            SelectFault(result.Position, result.Token.size());
            return ShowErrorText(result.ErrorText);
        }
        ShowLog();
    } catch (const std::exception &error) {
        ShowErrorText(TTestSession::ErrorText(error));
    } catch (...) {
        ShowErrorText(UnknownErrorText);
    }
}

// Done before the error is shown: a line edit keeps its selection while another
// window is active, so the token stands selected behind the box and after it.
void TForm1::SelectFault(int position, std::size_t length) {
    if (position <= 0)
        return;
    const QString input = Edit1->text();
    const auto offset = static_cast<std::size_t>(position - 1);
    const qsizetype start = WholeCharacterBoundary(input, InputIndex(input, offset), true);
    const qsizetype end = WholeCharacterBoundary(input, InputIndex(input, offset + length), false);
    if (start >= end)
        return;
    Edit1->setFocus();
    Edit1->setSelection(start, end - start);
}

void TForm1::ShowErrorText(const std::string &text) {
    ShowError(ApplicationTitle(), FromBytes(text));
}

// The memo ends with the caret after the last line, scrolled to it, and with an
// empty undo history, whichever way it was brought up to date.
void TForm1::ShowLog() {
    const int count = TestSession->LogCount();
    const bool append = !MemoEdited && ShownLines <= count;
    MemoEdited = true; // until the update is complete
    {
        const TMemoUpdate update(UpdatingMemo, *Memo1->document());
        if (append)
            AppendLogLines(ShownLines, count);
        else
            ReplaceWithLogLines(count);
    }
    ShownLines = count;
    MemoEdited = false;
    Memo1->moveCursor(QTextCursor::End);
    Memo1->ensureCursorVisible();
}

// Needs the memo to hold exactly log lines [0, from).
void TForm1::AppendLogLines(int from, int to) {
    if (from == to)
        return;
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(from == 0 ? JoinedLogLines(from, to)
                                : QLatin1Char('\n') + JoinedLogLines(from, to));
}

void TForm1::ReplaceWithLogLines(int count) {
    Memo1->setPlainText(JoinedLogLines(0, count));
}

QString TForm1::JoinedLogLines(int from, int to) const {
    QString text;
    for (int i = from; i < to; ++i) {
        if (i > from)
            text += QLatin1Char('\n');
        text += FromBytes(TestSession->LogLine(i));
    }
    return text;
}

// --- The application ----------------------------------------------------------

TTestApplication::TTestApplication(int &argc, char **argv) : QApplication(argc, argv) {
    // QApplication takes the user's locale for everything; numbers printed by the
    // C library keep '.' as in the console driver.
    std::setlocale(LC_NUMERIC, "C");
}

// A backstop: handlers catch their own errors, anything else is shown here and
// the program goes on.
bool TTestApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        ShowErrorBox(activeWindow(), ApplicationTitle(), FromBytes(TTestSession::ErrorText(error)));
    } catch (...) {
        ShowErrorBox(activeWindow(), ApplicationTitle(), QString::fromLatin1(UnknownErrorText));
    }
    return false;
}

} // namespace exprparser
